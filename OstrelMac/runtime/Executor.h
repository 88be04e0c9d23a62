#pragma once
// Executors: where posted work and resumed coroutines run. Every thread that can resume a
// coroutine has one: the main (GUI) loop, each SerialQueue, each global pool, and any other
// thread running a Qt event loop. Awaitables in runtime/ record the executor of the thread that
// suspends and resume there, never on the thread that completed the wait. A coroutine that
// suspends on a thread without an event loop (a bare std::thread) resumes on the completing one.

#include <QCoro/QCoroTask>

#include <QThread>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

class QObject;

namespace ostrel {

class Executor {
public:
    virtual ~Executor() = default;

    // Queues fn; a single-thread executor runs its work one at a time in posting order.
    // Thread-safe. Returns false, having destroyed fn unrun, once the executor has shut down.
    // An exception escaping fn is caught and logged (it never reaches Qt).
    virtual bool post(std::function<void()> fn) = 0;

    // True on the thread (or a thread of the pool) this executor runs on.
    virtual bool isCurrent() const = 0;

    // The main loop's executor; null while no QCoreApplication exists.
    static std::shared_ptr<Executor> main();

    // The calling thread's executor, or null on a thread running no event loop (a bare std::thread, or a
    // QThread whose run() has none).
    static std::shared_ptr<Executor> current();

    // Makes ex the calling thread's executor (queue and pool threads do this for themselves).
    static void setCurrent(std::shared_ptr<Executor> ex);
};

// An executor that delivers work as queued calls to a QObject living on the target thread.
class ObjectExecutor final : public Executor {
public:
    // `target` must live on `thread` (or be moved there before the thread starts).
    ObjectExecutor(QObject* target, QThread* thread);

    bool post(std::function<void()> fn) override;
    bool isCurrent() const override;

    // Refuses all later posts. Work already queued still runs unless its target is deleted.
    void close();
    bool isClosed() const;

private:
    mutable std::mutex mutex_;
    QObject* target_;
    QThread* thread_;
    bool closed_ = false;
};

// Runs fn, logging instead of propagating what it throws.
void invokeGuarded(const std::function<void()>& fn, const char* where);

// Posts `run` to ex; when ex is null, has shut down, or discards the work unrun, `dropped` is
// called instead (on whichever thread discards it). Exactly one of the two runs.
void postGuarded(const std::shared_ptr<Executor>& ex, std::function<void()> run, std::function<void()> dropped);

namespace detail {

// True when the calling thread dispatches Qt events: the application's thread, or a thread inside
// its own event loop (a queue's). A pool thread, or a QThread whose run() has no loop, has an event
// dispatcher too, but nothing posted to it ever runs.
bool currentThreadRunsEventLoop();

// One suspended coroutine, resumed once on the executor of the thread it suspended on (or
// inline on the completing thread when that thread had none).
//
// Protocol: begin(h), register with whatever will complete the wait, then `return commit();`
// from await_suspend without touching the awaiter again. fire() may come at any time from any
// thread, even during registration: commit() then returns false and the coroutine goes on
// without suspending. fire() is idempotent.
class Resumer {
public:
    void begin(std::coroutine_handle<> h) {
        handle_ = h;
        home_ = Executor::current();
    }
    bool commit() {
        int expected = Arming;
        return phase_.compare_exchange_strong(expected, Suspended, std::memory_order_acq_rel);
    }
    void fire();

private:
    enum : int { Arming, Suspended, Fired };
    std::atomic<int> phase_{Arming};
    std::coroutine_handle<> handle_;
    std::shared_ptr<Executor> home_;
};

// Result slot shared between a job and the coroutine waiting for it.
template <typename R>
struct Outcome {
    std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>> value;
    std::exception_ptr error;

    R take() {
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>) return std::move(*value);
    }
};

template <typename R, typename F>
void runInto(Outcome<R>& out, F& fn) {
    try {
        if constexpr (std::is_void_v<R>)
            fn();
        else
            out.value.emplace(fn());
    } catch (...) {
        out.error = std::current_exception();
    }
}

void setCancelled(std::exception_ptr& error);

// Awaiter behind runOn(): runs fn on `target`, resumes the awaiting coroutine at home.
template <typename R, typename F>
class RunOnAwaiter {
public:
    RunOnAwaiter(std::shared_ptr<Executor> target, std::shared_ptr<F> fn)
        : target_(std::move(target)), fn_(std::move(fn)), state_(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> h) {
        state_->resumer.begin(h);
        auto st = state_;
        auto fn = fn_;
        postGuarded(
            target_,
            [st, fn] {
                runInto<R>(st->outcome, *fn);
                st->resumer.fire();
            },
            [st] {
                setCancelled(st->outcome.error);
                st->resumer.fire();
            });
        return st->resumer.commit();
    }

    R await_resume() { return state_->outcome.take(); }

private:
    struct State {
        Resumer resumer;
        Outcome<R> outcome;
    };
    std::shared_ptr<Executor> target_;
    std::shared_ptr<F> fn_;
    std::shared_ptr<State> state_;
};

template <typename F>
using RunResult = std::decay_t<std::invoke_result_t<F&>>;

} // namespace detail

// Runs fn on `target` and resumes the awaiting coroutine on its own thread with fn's value or
// exception. Work the target drops (it shut down) ends the wait with CancellationError.
template <typename F, typename R = detail::RunResult<F>>
QCoro::Task<R> runOn(std::shared_ptr<Executor> target, F fn) {
    auto body = std::make_shared<F>(std::move(fn));
    if constexpr (std::is_void_v<R>)
        co_await detail::RunOnAwaiter<R, F>(std::move(target), std::move(body));
    else
        co_return co_await detail::RunOnAwaiter<R, F>(std::move(target), std::move(body));
}

} // namespace ostrel
