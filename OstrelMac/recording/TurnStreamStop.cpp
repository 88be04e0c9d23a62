#include "recording/TurnStreamStop.h"

namespace ostrel {

namespace {

// Waits for the stream's end only: the cancel is passed on as it happens, started or not.
TaskHandle<void> standIn(AsyncChannel<bool> ended) {
    return spawn([ended]() -> QCoro::Task<void> {
        const std::optional<bool> finished = co_await ended.next();
        Q_UNUSED(finished);
    });
}

} // namespace

TurnStreamStop::TurnStreamStop(CancellationToken stream)
    : task_(standIn(ended_)), relay_(task_.token().onCancel([stream] { stream.cancel(); })) {}

TurnStreamStop::~TurnStreamStop() {
    relay_ = {};
    ended_.finish();
}

} // namespace ostrel
