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
// has returned: nothing waits for it then. No queue thread enters its loop once the application
// object has ended: a queue made then starts no thread and refuses everything, as a finished one.

#include "runtime/Clock.h"
#include "runtime/Executor.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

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

    // Refuses every later submission; what was submitted before still runs. Thread-safe.
    void close() const;

    // Runs what was submitted so far, then ends the thread; from here on every submission is
    // dropped. Thread-safe and idempotent; never from the queue's own thread.
    void finish() const;
    // The same, waiting no later than `deadline` for what was submitted: false when it came first,
    // the thread then left to the job it runs (it refuses all work all the same).
    bool finish(std::chrono::steady_clock::time_point deadline) const;

    // Thread-safe. What fn throws is logged.
    void async(std::function<void()> fn) const;

    // Runs fn on the queue and blocks until it returns, giving its value or rethrowing its
    // exception (CancellationError when the queue dropped it). Called from the queue's own thread
    // it runs fn inline.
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

    bool finishUntil(std::optional<std::chrono::steady_clock::time_point> deadline) const;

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
    // The outcome is handed over under a lock of our own, not through std::promise: the count of
    // a shared exception lives in the uninstrumented C++ library, so a thread checker would see
    // the error released on this thread race its making on the queue's.
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
        std::exception_ptr error;
    };
    auto slot = std::make_shared<Slot>();
    const auto finish = [slot](auto&& value, std::exception_ptr error) {
        const std::lock_guard lock(slot->mutex);
        slot->value = std::move(value);
        slot->error = std::move(error);
        slot->finished = true;
        slot->done.notify_all();
    };
    auto body = std::make_shared<F>(std::move(fn));
    postGuarded(
        executor_,
        [body, finish] {
            std::exception_ptr error;
            decltype(Slot::value) value{};
            try {
                if constexpr (std::is_void_v<R>)
                    (*body)();
                else
                    value.emplace((*body)());
            } catch (...) {
                error = std::current_exception();
            }
            finish(std::move(value), std::move(error));
        },
        [finish] {
            std::exception_ptr error;
            detail::setCancelled(error);
            finish(decltype(Slot::value){}, std::move(error));
        });
    std::unique_lock lock(slot->mutex);
    slot->done.wait(lock, [&] { return slot->finished; });
    if (slot->error) {
        const std::exception_ptr error = std::exchange(slot->error, nullptr);
        lock.unlock();
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<R>) return std::move(*slot->value);
}

} // namespace ostrel
