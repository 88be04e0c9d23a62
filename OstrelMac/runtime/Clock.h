#pragma once
// All time goes through a Clock: uptime() for deadlines, time-outs, debounces and ages; now() for
// stored and logged times; after/every/sleep for waiting. Production uses SystemClock; tests
// install a ManualClock and move time by hand:
//
//   auto clock = std::make_shared<ManualClock>();
//   ServiceRegistry::instance().install<Clock>(clock);
//   ...
//   clock->advance(std::chrono::seconds(2));   // fires what falls due, in time order

#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

namespace ostrel {

namespace detail {
struct TimerControl {
    virtual ~TimerControl() = default;
    virtual void cancel() = 0;
};
} // namespace detail

// A scheduled after/every callback. Copies share the timer. Dropping the handle does NOT cancel
// the timer: call cancel(), or give the timer a context object that dies with its owner.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerControl> control) : control_(std::move(control)) {}

    // Thread-safe and idempotent. On the timer's own thread no call follows it; from another
    // thread a call that is already starting may still run. Nothing happens on an empty handle.
    void cancel() const {
        if (control_) control_->cancel();
    }

private:
    std::shared_ptr<detail::TimerControl> control_;
};

class Clock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;

    // Monotonic time since an arbitrary origin.
    virtual Duration uptime() const = 0;
    double uptimeSeconds() const { return std::chrono::duration<double>(uptime()).count(); }

    // Wall-clock time, UTC.
    virtual QDateTime now() const = 0;

    // Calls fn once after d. With a context, fn is never called once the context is destroyed.
    // What fn throws is logged, never propagated.
    virtual TimerHandle after(Duration d, QObject* context, std::function<void()> fn) = 0;

    // Calls fn every d (at least 1 ms) until cancelled or the context is destroyed.
    virtual TimerHandle every(Duration d, QObject* context, std::function<void()> fn) = 0;

    // Suspends for d. Throws CancellationError at once when the token is (or becomes) cancelled.
    // A zero or negative d does not suspend. Resumes on the suspending thread's event loop.
    QCoro::Task<void> sleep(Duration d, CancellationToken token = {});

    // Blocks the calling thread for d (work that must wait in place on its own thread, or a queue
    // whose caller waits on it synchronously). On a ManualClock, the main thread advances the
    // clock by d itself; another thread returns once the clock was advanced past d.
    virtual void blockFor(Duration d) = 0;

    // The process-wide clock (SystemClock unless a test installed one in the ServiceRegistry).
    static Clock& shared();
    // The shared clock, kept alive by the caller: for work that may outlive the services.
    static std::shared_ptr<Clock> sharedOwned();

    // Seconds as a Duration, for intervals written as fractions (0.8 s).
    static Duration fromSeconds(double s) {
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
    }

protected:
    static constexpr Duration kMinimumInterval = std::chrono::milliseconds(1);
};

// Steady clock and Qt timers. A timer runs on its context's thread; without a context, on the
// calling thread's event loop, or the main loop when the calling thread runs none (a pool thread).
class SystemClock final : public Clock {
public:
    Duration uptime() const override;
    QDateTime now() const override;
    TimerHandle after(Duration d, QObject* context, std::function<void()> fn) override;
    TimerHandle every(Duration d, QObject* context, std::function<void()> fn) override;
    void blockFor(Duration d) override;

private:
    TimerHandle schedule(Duration d, QObject* context, std::function<void()> fn, bool repeat);
};

// Virtual time for tests. Nothing fires until advance(); callbacks run on the thread calling
// advance() (the main thread in tests).
class ManualClock final : public Clock {
public:
    // uptime() starts at 1000 s so no test mistakes a real time for "never".
    explicit ManualClock(QDateTime wallStart = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));

    Duration uptime() const override;
    QDateTime now() const override; // wall start plus the virtual time elapsed
    TimerHandle after(Duration d, QObject* context, std::function<void()> fn) override;
    TimerHandle every(Duration d, QObject* context, std::function<void()> fn) override;
    void blockFor(Duration d) override;

    // Moves time forward by d, firing every timer that falls due on the way in time order (ties
    // in scheduling order; an `every` timer is rescheduled one interval after its due time),
    // with time standing at each timer's due time while it runs. The main event queue is
    // drained before the first step, between steps and at the end, so work a callback posts
    // (such as a woken sleeper) runs before the next timer. advance(0) fires what is due now.
    void advance(Duration d);

    // Timers still waiting to fire (cancelled ones and those whose context died excluded).
    std::size_t pendingTimerCount() const;
    // Threads waiting in blockFor() now, so a test can move time only once a worker sleeps.
    std::size_t sleeperCount() const;

private:
    struct Entry;
    TimerHandle schedule(Duration d, QObject* context, std::function<void()> fn, Duration interval);
    void prune();

    mutable std::mutex mutex_;
    std::condition_variable advanced_;
    QDateTime wallStart_;
    Duration origin_;
    Duration now_;
    std::uint64_t nextSeq_ = 0;
    std::size_t sleepers_ = 0;
    std::vector<std::shared_ptr<Entry>> timers_;
};

} // namespace ostrel
