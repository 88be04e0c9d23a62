#include "account/ContextSwitchSerializer.h"

#include "runtime/AsyncChannel.h"
#include "runtime/FailureLog.h"

#include <exception>
#include <utility>

namespace ostrel {

struct ContextSwitchSerializer::State {
    Clock* clock = nullptr;
    Clock::Duration timeout{};
    std::optional<TaskHandle<void>> tailTask;
    std::optional<Namespace> tailTarget;
    std::optional<QUuid> tailRequestID;
    CancellationToken ending;

    Clock& theClock() const { return clock ? *clock : Clock::shared(); }
};

ContextSwitchSerializer::ContextSwitchSerializer(Clock* clock, Clock::Duration timeout)
    : state_(std::make_shared<State>()) {
    state_->clock = clock;
    state_->timeout = timeout;
}

ContextSwitchSerializer::~ContextSwitchSerializer() = default;

Clock::Duration ContextSwitchSerializer::timeout() const { return state_->timeout; }
std::optional<Namespace> ContextSwitchSerializer::tailTarget() const { return state_->tailTarget; }
std::optional<QUuid> ContextSwitchSerializer::tailRequestID() const { return state_->tailRequestID; }
bool ContextSwitchSerializer::hasTailTask() const { return state_->tailTask.has_value(); }
void ContextSwitchSerializer::cancel() { state_->ending.cancel(); }
bool ContextSwitchSerializer::isCancelled() const { return state_->ending.isCancelled(); }

QCoro::Task<void> ContextSwitchSerializer::enqueue(Namespace target, Operation operation) {
    const std::shared_ptr<State> state = state_;
    state->ending.checkCancelled();

    if (state->tailTask && state->tailTarget == target) {
        const TaskHandle<void> joined = *state->tailTask;
        auto wait = joined.value();
        co_await std::move(wait);
        co_return;
    }

    std::optional<TaskHandle<void>> previous = state->tailTask;
    const QUuid requestID = QUuid::createUuid();
    TaskHandle<void> task = spawn([state, previous, operation = std::move(operation)]() -> QCoro::Task<void> {
        if (previous) {
            // A failure ahead of us ends this request with the same error, unrun.
            auto ahead = previous->value();
            co_await std::move(ahead);
        }
        state->ending.checkCancelled();
        auto run = withTimeout(state, operation);
        co_await std::move(run);
    });
    state->tailTask = task;
    state->tailTarget = target;
    state->tailRequestID = requestID;

    std::exception_ptr error;
    try {
        auto wait = task.value();
        co_await std::move(wait);
    } catch (...) {
        error = std::current_exception();
    }
    if (state->tailRequestID == requestID) {
        state->tailTask.reset();
        state->tailTarget.reset();
        state->tailRequestID.reset();
    }
    if (error) std::rethrow_exception(error);
}

QCoro::Task<void> ContextSwitchSerializer::withTimeout(std::shared_ptr<State> state, Operation operation) {
    // The first of the two children to end decides; its index and error arrive here.
    using Finish = std::pair<int, std::exception_ptr>;
    AsyncChannel<Finish> first;

    TaskHandle<void> work = spawn([operation, first](CancellationToken token) -> QCoro::Task<void> {
        std::exception_ptr error;
        try {
            auto run = operation(token);
            co_await std::move(run);
        } catch (...) {
            error = std::current_exception();
        }
        first.send({0, error});
    });
    TaskHandle<void> limit = spawn([state, first](CancellationToken token) -> QCoro::Task<void> {
        try {
            auto sleep = state->theClock().sleep(state->timeout, token);
            co_await std::move(sleep);
        } catch (const CancellationError&) {
            co_return; // the operation ended first
        }
        first.send({1, std::make_exception_ptr(ContextSwitchError(ContextSwitchError::Case::teardownTimedOut))});
    });
    const CancellationToken::Registration ending = state->ending.onCancel([work, limit] {
        work.cancel();
        limit.cancel();
    });

    auto next = first.next();
    const std::optional<Finish> winner = co_await std::move(next);
    const std::exception_ptr error = winner ? winner->second : std::make_exception_ptr(CancellationError());

    (winner && winner->first == 0 ? limit : work).cancel();
    for (const TaskHandle<void>& child : {work, limit}) {
        try {
            auto end = child.value();
            co_await std::move(end);
        } catch (...) {
            logFailure("context switch child"); // the winner's outcome decides, reported below
        }
    }
    if (error) std::rethrow_exception(error);
}

} // namespace ostrel
