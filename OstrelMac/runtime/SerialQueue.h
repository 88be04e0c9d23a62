#pragma once
// A named serial dispatch queue: one thread (named after the label, cut to 15 bytes) running a
// Qt event loop, so work runs one item at a time in submission order, and timers and coroutines
// started on it stay on it.
//
//   SerialQueue queue("com.ostrel.applogger");
//   queue.async([] { writeLine(); });
//   int n = queue.sync([] { return pending(); });
//   auto job = queue.run([] { return readFile(); });   // keep the job in a named local (GCC 12)
//   QString text = co_await std::move(job);             // back on the caller's thread
//
// Shutdown: the destructor runs every item submitted before it was called, then stops the
// thread. Anything submitted from then on (including by the items still draining) is dropped; a
// dropped sync() or run() fails with CancellationError, a pending asyncAfter() never fires.
// finish() does the same ahead of the destructor, from another thread than the queue's own. A
// queue destroyed by a job of its own ends the same way, from a thread of its own, once that job
// has returned: nothing waits for it then.

#include "runtime/Clock.h"
#include "runtime/Executor.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

class QObject;
class QThread;

namespace ostrel {

class SerialQueue {
public:
    // Timers of asyncAfter() use `clock` when given (it must outlive the queue), else
    // Clock::shared() at the time of each call.
    explicit SerialQueue(const QString& label, Clock* clock = nullptr);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }

    // True on this queue's thread.
    bool isCurrent() const;

    // Runs what was submitted so far, then ends the thread; from here on every submission is
    // dropped. Thread-safe and idempotent; never from the queue's own thread.
    void finish() const;

    // Thread-safe. What fn throws is logged.
    void async(std::function<void()> fn) const;

    // Runs fn on the queue and blocks until it returns, giving its value or rethrowing its
    // exception. Called from the queue's own thread it runs fn inline.
    template <typename F>
    std::decay_t<std::invoke_result_t<F&>> sync(F fn) const;

    // Submits fn after d as measured by the clock (so a ManualClock drives it in tests).
    TimerHandle asyncAfter(Clock::Duration d, std::function<void()> fn) const;

    // Runs fn (or the coroutine it returns) on the queue; the awaiting coroutine resumes on its
    // own thread with its value or exception. See runOn().
    template <typename F>
    Job<detail::RunValue<F>> run(F fn) const {
        return runOn(executor_, std::move(fn));
    }

    std::shared_ptr<Executor> executor() const { return executor_; }

private:
    struct Ending;

    QString label_;
    Clock* clock_;
    std::unique_ptr<QThread> thread_;
    ExecutorTarget* worker_; // lives on thread_; deleted once the thread has stopped
    std::shared_ptr<ObjectExecutor> executor_;
    std::shared_ptr<Ending> ending_;
};

template <typename F>
std::decay_t<std::invoke_result_t<F&>> SerialQueue::sync(F fn) const {
    using R = std::decay_t<std::invoke_result_t<F&>>;
    if (isCurrent()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    auto body = std::make_shared<F>(std::move(fn));
    postGuarded(
        executor_,
        [promise, body] {
            try {
                if constexpr (std::is_void_v<R>) {
                    (*body)();
                    promise->set_value();
                } else {
                    promise->set_value((*body)());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        },
        [promise] {
            std::exception_ptr error;
            detail::setCancelled(error);
            promise->set_exception(error);
        });
    return future.get();
}

} // namespace ostrel
