#pragma once
// Unstructured tasks and cooperative cancellation.
//
//   auto handle = spawn([this](CancellationToken token) -> QCoro::Task<int> {
//       co_await Clock::shared().sleep(std::chrono::seconds(1), token);
//       token.checkCancelled();
//       co_return 42;
//   });
//   int v = co_await handle.value();   // any number of awaiters; rethrows the body's error
//
// spawn() posts the start to its executor (the main loop unless given another): the body begins
// on a later turn than the call, so code right after spawn() always runs first, and it runs on
// that executor. The body checks its token after every suspension.
// Tests wait without blocking: test::waitUntil([&] { return handle.isFinished(); }).

#include "runtime/Error.h"
#include "runtime/Executor.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel {

// Shared, thread-safe cancellation flag. Copies share one state; a default-constructed token is a
// fresh one that nobody else can cancel.
class CancellationToken {
    struct State;

public:
    // Keeps a cancellation callback registered; dropping it unregisters. The callback may still
    // be running on the cancelling thread at that moment, so it should hold shared state (a
    // shared_ptr), never raw pointers into the waiter.
    class [[nodiscard]] Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        friend class CancellationToken;
        Registration(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        void release();
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    CancellationToken();

    // Idempotent. Runs the registered callbacks on the calling thread, in registration order.
    void cancel() const;
    bool isCancelled() const;
    // Throws CancellationError when cancelled.
    void checkCancelled() const;

    // Calls fn once when the token is cancelled, at once (on this thread) if it already is.
    // fn must not throw (what it throws is logged) and should be quick: typically it posts.
    Registration onCancel(std::function<void()> fn) const;

private:
    std::shared_ptr<State> state_;
};

namespace detail {

struct TaskStateBase {
    CancellationToken token;
    std::mutex mutex;
    std::atomic<bool> finished{false};
    std::exception_ptr error;
    std::vector<std::shared_ptr<Resumer>> waiters;

    // Marks the task finished and resumes every waiter on its own thread.
    void complete();
};

template <typename T>
struct TaskState : TaskStateBase {
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
};

// Suspends until the task has finished.
class TaskFinishAwaiter {
public:
    explicit TaskFinishAwaiter(TaskStateBase* state) : state_(state) {}
    bool await_ready() const noexcept { return state_->finished.load(std::memory_order_acquire); }
    bool await_suspend(std::coroutine_handle<> h);
    void await_resume() const {
        if (resumer_) resumer_->checkHome();
    }

private:
    TaskStateBase* state_;
    std::shared_ptr<Resumer> resumer_;
};

template <typename T>
QCoro::Task<T> awaitTask(std::shared_ptr<TaskState<T>> st) {
    TaskFinishAwaiter finished(st.get());
    co_await std::move(finished);
    if (st->error) std::rethrow_exception(st->error);
    // A prvalue: QCoro moves from an lvalue given to co_return, and other awaiters need the value.
    if constexpr (!std::is_void_v<T>) co_return T(*st->value);
}

template <typename R>
struct TaskValueOf;
template <typename T>
struct TaskValueOf<QCoro::Task<T>> {
    using type = T;
};

template <typename Fn>
auto invokeBody(Fn& fn, const CancellationToken& token) {
    if constexpr (std::is_invocable_v<Fn&, CancellationToken>)
        return fn(token);
    else
        return fn();
}

template <typename Fn>
using SpawnValue = typename TaskValueOf<
    std::decay_t<decltype(invokeBody(std::declval<Fn&>(), std::declval<const CancellationToken&>()))>>::type;

template <typename T, typename Fn>
QCoro::Task<void> runSpawned(std::shared_ptr<TaskState<T>> st, std::shared_ptr<Fn> fn) {
    // `fn` lives in this frame until the body ends: a capturing lambda coroutine needs that.
    try {
        auto body = invokeBody(*fn, st->token);
        if constexpr (std::is_void_v<T>) {
            co_await body;
        } else {
            T v = co_await body;
            st->value.emplace(std::move(v));
        }
    } catch (...) {
        st->error = std::current_exception();
    }
    st->complete();
}

void postTaskStart(const std::shared_ptr<Executor>& executor, std::function<void()> start,
                   std::shared_ptr<TaskStateBase> st);

} // namespace detail

// A spawned task. Copies refer to the same task. Dropping every handle does not cancel it.
template <typename T>
class TaskHandle {
public:
    void cancel() const { state_->token.cancel(); }
    bool isCancelled() const { return state_->token.isCancelled(); }
    bool isFinished() const { return state_->finished.load(std::memory_order_acquire); }
    CancellationToken token() const { return state_->token; }

    // The body's result (a copy for each awaiter) or its exception, rethrown to every awaiter.
    // Awaiters resume on their own thread.
    QCoro::Task<T> value() const { return detail::awaitTask<T>(state_); }

private:
    template <typename Fn>
    friend auto spawn(std::shared_ptr<Executor> executor, Fn fn) -> TaskHandle<detail::SpawnValue<Fn>>;
    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts fn (taking a CancellationToken, or nothing, and returning QCoro::Task<T>) on a later turn
// of `executor`: fn is called there and its coroutine starts there. The coroutine is kept alive
// until it ends; what it throws goes to the handle. When the executor is null or has shut down,
// the task never starts and finishes with CancellationError.
template <typename Fn>
auto spawn(std::shared_ptr<Executor> executor, Fn fn) -> TaskHandle<detail::SpawnValue<Fn>> {
    using T = detail::SpawnValue<Fn>;
    auto st = std::make_shared<detail::TaskState<T>>();
    auto body = std::make_shared<Fn>(std::move(fn));
    detail::postTaskStart(
        executor, [st, body] { detail::runSpawned<T, Fn>(st, body); }, st);
    return TaskHandle<T>(st);
}

// On the main loop; without a running application the task finishes with CancellationError.
template <typename Fn>
auto spawn(Fn fn) -> TaskHandle<detail::SpawnValue<Fn>> {
    return spawn(Executor::main(), std::move(fn));
}

} // namespace ostrel
