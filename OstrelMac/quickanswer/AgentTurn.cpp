#include "quickanswer/AgentTurn.h"

namespace ostrel {

AgentEventStream::AgentEventStream(AsyncChannel<AgentEvent> channel, std::function<void()> onStop)
    : channel_(channel), stopper_(std::make_shared<Stopper>()) {
    stopper_->channel = std::move(channel);
    stopper_->onStop = std::move(onStop);
}

AgentEventStream AgentEventStream::failing(std::exception_ptr error) {
    AsyncChannel<AgentEvent> channel;
    channel.finish(std::move(error));
    return AgentEventStream(channel, nullptr);
}

void AgentEventStream::cancel() const { stopper_->stop(); }

void AgentEventStream::Stopper::stop() {
    if (stopped.exchange(true)) return;
    // A run that has ended has nothing left to stop.
    if (channel.isFinished()) return;
    if (onStop) onStop();
}

} // namespace ostrel
