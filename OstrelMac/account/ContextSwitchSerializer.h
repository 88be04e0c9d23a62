#pragma once
// Runs namespace switches one at a time, in the order they are asked for, each under a time
// limit (10 s on the injected clock). A request for the same namespace as the most recent
// pending one joins it instead of running again. A request chained behind one that fails fails
// with the same error without running. The serializer knows nothing about contexts.
//
// When the limit passes, the operation's token is cancelled, but the time-out is reported only
// once the operation has returned, even when it then succeeded. Main thread only.
//
// cancel() is for the program's end: the running operation's token is cancelled and its time
// limit stops, and every request waiting behind it or made later fails with CancellationError
// without running.

#include "account/Namespace.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class ContextSwitchError : public Error {
public:
    enum class Case { teardownTimedOut };
    explicit ContextSwitchError(Case c = Case::teardownTimedOut)
        : Error(QStringLiteral("ContextSwitchError.teardownTimedOut")), case_(c) {}
    Case errorCase() const { return case_; }

private:
    Case case_;
};

class ContextSwitchSerializer {
public:
    using Operation = std::function<QCoro::Task<void>(CancellationToken)>;

    static constexpr Clock::Duration defaultTimeout = std::chrono::seconds(10);

    explicit ContextSwitchSerializer(Clock* clock = nullptr, Clock::Duration timeout = defaultTimeout);
    ~ContextSwitchSerializer();
    ContextSwitchSerializer(const ContextSwitchSerializer&) = delete;
    ContextSwitchSerializer& operator=(const ContextSwitchSerializer&) = delete;

    Clock::Duration timeout() const;

    // Returns when the operation (or the pending one this request joined) has finished, and
    // rethrows its error. Cancelling the caller does not cancel the operation.
    QCoro::Task<void> enqueue(Namespace target, Operation operation);

    void cancel();
    bool isCancelled() const;

    // The most recently accepted request, while one is pending.
    std::optional<Namespace> tailTarget() const;
    std::optional<QUuid> tailRequestID() const;
    bool hasTailTask() const;

private:
    struct State;
    static QCoro::Task<void> withTimeout(std::shared_ptr<State> state, Operation operation);
    std::shared_ptr<State> state_;
};

} // namespace ostrel
