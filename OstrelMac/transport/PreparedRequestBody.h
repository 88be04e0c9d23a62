#pragma once
// A request body encoded on a pool thread ahead of its request, so the encoding runs while the
// caller still records the turn; every attempt of the request sends the same bytes. One awaiting
// caller at a time (the attempts of one request come one after another).

#include "runtime/GlobalQueues.h"
#include "transport/BackendRequest.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace ostrel {

class PreparedRequestBody {
public:
    template <json::EncodableRecord Record>
    static std::shared_ptr<PreparedRequestBody> encode(Record record) {
        auto body = std::shared_ptr<PreparedRequestBody>(new PreparedRequestBody);
        auto encoding = [record = std::move(record)] { return encodeBackendBody(record); };
        body->job_.emplace(GlobalQueues::userInitiated().run(std::move(encoding)));
        return body;
    }

    // The encoded bytes; what the encoder threw is thrown to every attempt.
    QCoro::Task<QByteArray> bytes();

private:
    PreparedRequestBody() = default;

    std::optional<Job<QByteArray>> job_;
    std::optional<QByteArray> bytes_;
    std::exception_ptr error_;
};

} // namespace ostrel
