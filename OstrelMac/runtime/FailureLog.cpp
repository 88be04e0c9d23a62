#include "runtime/FailureLog.h"

#include "runtime/Error.h"

#include <QtGlobal>

#include <memory>
#include <mutex>

namespace ostrel {

namespace {

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<const FailureSink> sink;
};

SinkSlot& sinkSlot() {
    static SinkSlot slot;
    return slot;
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        // Anything else is a failure.
    }
    return false;
}

} // namespace

void logFailure(const char* where, std::exception_ptr error) {
    if (!error || isCancellation(error)) return;
    const QString description = describe(error);
    std::shared_ptr<const FailureSink> sink;
    {
        auto& slot = sinkSlot();
        std::lock_guard lock(slot.mutex);
        sink = slot.sink;
    }
    if (sink && *sink) {
        try {
            (*sink)(where, description);
            return;
        } catch (...) {
            // A sink that fails falls back to the warning output below.
        }
    }
    qWarning("ostrel: %s failed: %s", where, qUtf8Printable(description));
}

void invokeGuarded(const std::function<void()>& fn, const char* where) {
    try {
        fn();
    } catch (...) {
        logFailure(where);
    }
}

void setFailureSink(FailureSink sink) {
    auto next = sink ? std::make_shared<const FailureSink>(std::move(sink)) : nullptr;
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    slot.sink = std::move(next);
}

} // namespace ostrel
