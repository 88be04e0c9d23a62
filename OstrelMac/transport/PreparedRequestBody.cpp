#include "transport/PreparedRequestBody.h"

namespace ostrel {

QCoro::Task<QByteArray> PreparedRequestBody::bytes() {
    if (job_) {
        Job<QByteArray> job = std::move(*job_);
        job_.reset();
        try {
            bytes_ = co_await std::move(job);
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    if (error_) std::rethrow_exception(error_);
    co_return bytes_.value_or(QByteArray());
}

} // namespace ostrel
