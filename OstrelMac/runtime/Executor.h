#pragma once
// Executors: where posted work and resumed coroutines run. Every thread that can resume a
// coroutine has one: the main (GUI) loop, each SerialQueue, each global pool, and any other
// thread running a Qt event loop.
//
// Three rules keep coroutines on their threads and keep QCoro's tasks (which start at once and
// keep their waiters in an unlocked list) from being awaited on one thread while they finish on
// another:
// - Every awaiter in runtime/ resumes the coroutine on the executor of the thread it suspended
//   on, never on the thread that completed the wait, and only after the work item that suspended
//   it has returned (a pool defers the resumption until then). A coroutine that suspends on a
//   thread without an executor (a bare std::thread, or a QThread whose run() has no loop)
//   resumes on the completing thread; there, await only the runtime's awaiters (runOn's job,
//   sleep, channels, locks), never a task that leaves the thread.
// - `co_await resumeOn(ex)` is the one hop. It throws CancellationError when `ex` is null or has
//   shut down (at once, or where the executor discards the hop). A coroutine that hops ends on
//   the thread it started on: it hops back before it returns.
// - Work that must run elsewhere, plain or a coroutine, goes through runOn(ex, fn): fn is called
//   on `ex` (a coroutine is created there, after the hop, so it never races its caller) and its
//   outcome comes back through the caller's executor.
// When the executor a wait must resume on has shut down, the wait ends with CancellationError on
// the thread that completed it: the coroutine unwinds there instead of staying suspended forever.

#include <QCoro/QCoroTask>

#include <QObject>
#include <QThread>

#include <atomic>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace ostrel {

class Executor {
public:
    virtual ~Executor() = default;

    // Queues fn; a single-thread executor runs its work one at a time in posting order.
    // Thread-safe. Returns false, having destroyed fn unrun, once the executor has shut down.
    // An exception escaping fn is logged (it never reaches Qt).
    virtual bool post(std::function<void()> fn) = 0;

    // True on the thread (or a thread of the pool) this executor runs on.
    virtual bool isCurrent() const = 0;

    // The main loop's executor; null while no QCoreApplication exists.
    static std::shared_ptr<Executor> main();

    // The calling thread's executor, or null on a thread running no event loop (a bare std::thread, or a
    // QThread whose run() has none). On a pool thread it is bound to the work item running now: what
    // is posted to it waits until that item has returned.
    static std::shared_ptr<Executor> current();

    // Makes ex the calling thread's executor (queue and pool threads do this for themselves).
    static void setCurrent(std::shared_ptr<Executor> ex);
};

// The object an ObjectExecutor delivers to: it keeps the posted work in its own locked queue and
// asks its thread's loop to run one item per post, so the hand-over is visible to thread checkers
// (Qt's own event queue is not). Work still queued when it is deleted is destroyed unrun.
class ExecutorTarget final : public QObject {
    Q_OBJECT

public:
    ExecutorTarget() = default;
    ~ExecutorTarget() override;

    // Any thread.
    void enqueue(std::function<void()> fn);

private:
    Q_INVOKABLE void runNext();

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// An executor that delivers work to an ExecutorTarget living on the target thread.
class ObjectExecutor final : public Executor {
public:
    // `target` must live on `thread` (or be moved there before the thread starts), and must stay
    // alive until close() (then work still queued is dropped with it).
    ObjectExecutor(ExecutorTarget* target, QThread* thread);

    // Refused also once the application object has ended: no thread's loop is delivered to then.
    bool post(std::function<void()> fn) override;
    bool isCurrent() const override;

    // Refuses all later posts. Work already queued still runs unless its target is deleted.
    void close();
    bool isClosed() const;

private:
    mutable std::mutex mutex_;
    ExecutorTarget* target_;
    QThread* thread_;
    bool closed_ = false;
};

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
// from await_suspend without touching the awaiter again; await_resume calls checkHome() first.
// fire() may come at any time from any thread, even during registration: commit() then returns
// false and the coroutine goes on without suspending. fire() is idempotent. When the home
// executor refuses the resumption, the coroutine resumes where it is refused and checkHome()
// throws CancellationError.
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
    void checkHome() const;

private:
    enum : int { Arming, Suspended, Fired };
    std::atomic<int> phase_{Arming};
    std::atomic<bool> homeLost_{false};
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

// The hop behind resumeOn().
class ResumeOnAwaiter {
public:
    explicit ResumeOnAwaiter(std::shared_ptr<Executor> target) : target_(std::move(target)) {}
    bool await_ready() const noexcept { return !target_ || target_->isCurrent(); }
    bool await_suspend(std::coroutine_handle<> h);
    void await_resume() const;

private:
    std::shared_ptr<Executor> target_;
    bool lost_ = false;
};

template <typename T>
struct IsTask : std::false_type {};
template <typename T>
struct IsTask<QCoro::Task<T>> : std::true_type {};
template <typename T>
struct TaskValue;
template <typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};

// What runOn(ex, fn) hands back: fn's value, or the value of the task fn returns.
template <typename F, typename Returned = std::decay_t<std::invoke_result_t<F&>>>
using RunValue =
    typename std::conditional_t<IsTask<Returned>::value, TaskValue<Returned>, std::type_identity<Returned>>::type;

template <typename R>
struct JobState {
    std::mutex mutex;
    bool done = false;
    std::shared_ptr<Resumer> waiter;
    Outcome<R> outcome;

    // Publishes the outcome (already stored) and resumes the waiter, if any.
    void finish() {
        std::shared_ptr<Resumer> w;
        {
            std::lock_guard lock(mutex);
            done = true;
            w = std::move(waiter);
        }
        if (w) w->fire();
    }
};

// Created on the target after the hop, so the task and its awaiter share one thread.
template <typename R, typename F>
QCoro::Task<void> driveOnTarget(std::shared_ptr<JobState<R>> st, std::shared_ptr<F> fn) {
    try {
        auto task = (*fn)();
        if constexpr (std::is_void_v<R>) {
            co_await std::move(task);
        } else {
            R v = co_await std::move(task);
            st->outcome.value.emplace(std::move(v));
        }
    } catch (...) {
        st->outcome.error = std::current_exception();
    }
    st->finish();
}

} // namespace detail

// co_await resumeOn(ex): goes on on `ex` (at once when already there). Throws CancellationError
// when `ex` is null or shut down.
inline detail::ResumeOnAwaiter resumeOn(std::shared_ptr<Executor> ex) { return detail::ResumeOnAwaiter(std::move(ex)); }

// The pending result of runOn(): started at once, awaited once (`co_await std::move(job)`), from
// any thread. Dropping it unawaited leaves the work running and discards its outcome.
template <typename R>
class [[nodiscard]] Job {
public:
    bool await_ready() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }
    bool await_suspend(std::coroutine_handle<> h) {
        auto r = std::make_shared<detail::Resumer>();
        r->begin(h);
        {
            std::lock_guard lock(state_->mutex);
            if (state_->done) return false;
            state_->waiter = r;
        }
        resumer_ = r;
        return r->commit();
    }
    R await_resume() {
        if (resumer_) resumer_->checkHome();
        std::lock_guard lock(state_->mutex); // pairs with finish() when no suspension happened
        return state_->outcome.take();
    }

private:
    template <typename F>
    friend Job<detail::RunValue<F>> runOn(std::shared_ptr<Executor> target, F fn);
    explicit Job(std::shared_ptr<detail::JobState<R>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::JobState<R>> state_;
    std::shared_ptr<detail::Resumer> resumer_;
};

// Runs fn on `target` and hands its value or exception back to the awaiting coroutine, on the
// caller's executor. A plain fn always runs on a later turn of the target. fn may return a
// QCoro::Task: it is then called on the target (the coroutine is created there, at once when the
// caller is already on it) and its outcome is handed back once it ends; such a coroutine must end
// on the target. Work the target drops (it shut down) ends the wait with CancellationError.
template <typename F>
Job<detail::RunValue<F>> runOn(std::shared_ptr<Executor> target, F fn) {
    using R = detail::RunValue<F>;
    using Returned = std::decay_t<std::invoke_result_t<F&>>;
    auto st = std::make_shared<detail::JobState<R>>();
    auto body = std::make_shared<F>(std::move(fn));
    if constexpr (detail::IsTask<Returned>::value) {
        if (target && target->isCurrent()) {
            detail::driveOnTarget<R, F>(st, body);
            return Job<R>(std::move(st));
        }
    }
    postGuarded(
        target,
        [st, body] {
            if constexpr (detail::IsTask<Returned>::value) {
                detail::driveOnTarget<R, F>(st, body);
            } else {
                detail::runInto<R>(st->outcome, *body);
                st->finish();
            }
        },
        [st] {
            detail::setCancelled(st->outcome.error);
            st->finish();
        });
    return Job<R>(std::move(st));
}

// A job awaited as a task, for interfaces that hand out QCoro::Task. The task ends on the
// caller's executor.
template <typename R>
QCoro::Task<R> awaitJob(Job<R> job) {
    if constexpr (std::is_void_v<R>) {
        co_await std::move(job);
    } else {
        R v = co_await std::move(job);
        co_return v;
    }
}

} // namespace ostrel
