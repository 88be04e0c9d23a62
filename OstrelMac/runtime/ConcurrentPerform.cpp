#include "runtime/ConcurrentPerform.h"

#include "runtime/GlobalQueues.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace ostrel {

namespace {

struct Shared {
    std::function<void(qsizetype)> body; // called only for claimed iterations, while the caller waits
    qsizetype iterations = 0;
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable allDone;
    qsizetype done = 0;
    std::exception_ptr error;

    // Claims and runs iterations until none is left.
    void drain() {
        for (;;) {
            const qsizetype i = next.fetch_add(1);
            if (i >= iterations) return;
            if (!failed.load()) {
                try {
                    body(i);
                } catch (...) {
                    const std::lock_guard lock(mutex);
                    if (!error) error = std::current_exception();
                    failed = true;
                }
            }
            const std::lock_guard lock(mutex);
            if (++done == iterations) allDone.notify_all();
        }
    }
};

} // namespace

void concurrentPerform(qsizetype iterations, const std::function<void(qsizetype)>& body) {
    if (iterations <= 0) return;
    auto shared = std::make_shared<Shared>();
    shared->body = body;
    shared->iterations = iterations;
    const qsizetype helpers = std::min<qsizetype>(iterations - 1, std::max(1, QThread::idealThreadCount()) - 1);
    // A helper that starts after the work is done finds nothing to claim and touches only `shared`.
    for (qsizetype h = 0; h < helpers; ++h) GlobalQueues::userInitiated().async([shared] { shared->drain(); });
    shared->drain();
    std::unique_lock lock(shared->mutex);
    shared->allDone.wait(lock, [&] { return shared->done == iterations; });
    if (shared->error) std::rethrow_exception(shared->error);
}

} // namespace ostrel
