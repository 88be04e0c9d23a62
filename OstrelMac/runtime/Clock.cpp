#include "runtime/Clock.h"

#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <thread>

namespace ostrel {

namespace {

class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Clock::Duration d, CancellationToken token)
        : clock_(clock), duration_(d), token_(std::move(token)) {}

    bool await_ready() const noexcept { return token_.isCancelled(); }

    bool await_suspend(std::coroutine_handle<> h) {
        state_ = std::make_shared<State>();
        state_->resumer.begin(h);
        auto st = state_;
        timer_ = clock_.after(duration_, nullptr, [st] { st->finish(Elapsed); });
        registration_ = token_.onCancel([st] { st->finish(Cancelled); });
        return st->resumer.commit();
    }

    void await_resume() {
        timer_.cancel();
        registration_ = {};
        if (state_) state_->resumer.checkHome();
        if (!state_ || state_->outcome.load(std::memory_order_acquire) == Cancelled) throw CancellationError();
    }

private:
    enum : int { Pending, Elapsed, Cancelled };
    struct State {
        detail::Resumer resumer;
        std::atomic<int> outcome{Pending};
        void finish(int how) {
            int expected = Pending;
            if (outcome.compare_exchange_strong(expected, how, std::memory_order_acq_rel)) resumer.fire();
        }
    };

    Clock& clock_;
    Clock::Duration duration_;
    CancellationToken token_;
    std::shared_ptr<State> state_;
    TimerHandle timer_;
    CancellationToken::Registration registration_;
};

// Runs posted work on the main thread until nothing is left (bounded, in case work re-posts itself).
void drainMainQueue() {
    if (!isMainThread()) return;
    auto* dispatcher = QThread::currentThread()->eventDispatcher();
    for (int i = 0; i < 1000; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents)) break;
    }
}

int timerMilliseconds(Clock::Duration d) {
    if (d <= Clock::Duration::zero()) return 0;
    // Rounded up: a timer must never fire before its deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
}

struct SystemTimerControl final : detail::TimerControl {
    std::mutex mutex;
    bool cancelled = false;
    QTimer* timer = nullptr; // set on the timer's thread once armed, cleared when it dies

    void cancel() override {
        std::lock_guard lock(mutex);
        cancelled = true;
        if (timer) {
            timer->deleteLater(); // thread-safe; the timeout slot checks `cancelled` meanwhile
            timer = nullptr;
        }
    }
};

} // namespace

QCoro::Task<void> Clock::sleep(Duration d, CancellationToken token) {
    token.checkCancelled();
    if (d <= Duration::zero()) co_return;
    SleepAwaiter sleeping(*this, d, std::move(token));
    co_await std::move(sleeping);
}

Clock& Clock::shared() { return *sharedOwned(); }

std::shared_ptr<Clock> Clock::sharedOwned() {
    return ServiceRegistry::instance().resolveShared<Clock>(
        [] { return std::shared_ptr<Clock>(std::make_shared<SystemClock>()); });
}

// ---- SystemClock

Clock::Duration SystemClock::uptime() const {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

void SystemClock::blockFor(Duration d) {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

TimerHandle SystemClock::after(Duration d, QObject* context, std::function<void()> fn) {
    return schedule(d, context, std::move(fn), false);
}

TimerHandle SystemClock::every(Duration d, QObject* context, std::function<void()> fn) {
    return schedule(std::max(d, kMinimumInterval), context, std::move(fn), true);
}

TimerHandle SystemClock::schedule(Duration d, QObject* context, std::function<void()> fn, bool repeat) {
    auto control = std::make_shared<SystemTimerControl>();
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    const int ms = timerMilliseconds(d);

    // Runs on the thread that will own the timer. The timer is the context's child, so it dies
    // with it and never calls fn afterwards.
    auto arm = [control, guard, hasContext, ms, repeat, fn = std::move(fn)] {
        if (hasContext && !guard) return;
        std::lock_guard lock(control->mutex);
        if (control->cancelled) return;
        auto* timer = new QTimer(guard.data());
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(!repeat);
        timer->setInterval(ms);
        control->timer = timer;
        QObject::connect(timer, &QObject::destroyed, [control] {
            std::lock_guard destroyedLock(control->mutex);
            control->timer = nullptr;
        });
        QObject::connect(timer, &QTimer::timeout, timer, [control, timer, repeat, fn] {
            {
                std::lock_guard timeoutLock(control->mutex);
                if (control->cancelled) return;
                if (!repeat) {
                    control->cancelled = true;
                    control->timer = nullptr;
                }
            }
            if (!repeat) timer->deleteLater();
            invokeGuarded(fn, "timer callback");
        });
        timer->start();
    };

    QThread* here = QThread::currentThread();
    if (hasContext && context->thread() != here) {
        // Armed on the context's own thread.
        QMetaObject::invokeMethod(context, std::move(arm), Qt::QueuedConnection);
    } else if (!hasContext && !detail::currentThreadRunsEventLoop()) {
        // No loop here (a pool thread): the main loop keeps the timer. No loop anywhere: it never fires.
        if (const auto main = Executor::main()) main->post(std::move(arm));
    } else {
        arm();
    }
    return TimerHandle(control);
}

// ---- ManualClock

struct ManualClock::Entry final : detail::TimerControl {
    Duration due{};
    std::uint64_t seq = 0;
    Duration interval{}; // zero: fires once
    QPointer<QObject> context;
    bool hasContext = false;
    std::function<void()> fn;
    std::atomic<bool> cancelled{false};

    void cancel() override { cancelled.store(true); }
    bool live() const { return !cancelled.load() && (!hasContext || context); }
};

ManualClock::ManualClock(QDateTime wallStart)
    : wallStart_(std::move(wallStart)), origin_(std::chrono::seconds(1000)), now_(origin_) {}

Clock::Duration ManualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::blockFor(Duration d) {
    if (d <= Duration::zero()) return;
    // Nobody else moves time on the thread that advances it: the sleeper does.
    if (isMainThread()) return advance(d);
    std::unique_lock lock(mutex_);
    const Duration target = now_ + std::max(d, Duration::zero());
    ++sleepers_;
    advanced_.wait(lock, [&] { return now_ >= target; });
    --sleepers_;
}

std::size_t ManualClock::sleeperCount() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

QDateTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wallStart_.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(now_ - origin_).count());
}

TimerHandle ManualClock::after(Duration d, QObject* context, std::function<void()> fn) {
    return schedule(std::max(d, Duration::zero()), context, std::move(fn), Duration::zero());
}

TimerHandle ManualClock::every(Duration d, QObject* context, std::function<void()> fn) {
    const auto interval = std::max(d, kMinimumInterval);
    return schedule(interval, context, std::move(fn), interval);
}

TimerHandle ManualClock::schedule(Duration d, QObject* context, std::function<void()> fn, Duration interval) {
    auto e = std::make_shared<Entry>();
    e->interval = interval;
    e->context = context;
    e->hasContext = context != nullptr;
    e->fn = std::move(fn);
    std::lock_guard lock(mutex_);
    e->due = now_ + d;
    e->seq = nextSeq_++;
    timers_.push_back(e);
    return TimerHandle(e);
}

void ManualClock::prune() {
    std::erase_if(timers_, [](const std::shared_ptr<Entry>& e) { return !e->live(); });
}

std::size_t ManualClock::pendingTimerCount() const {
    std::lock_guard lock(mutex_);
    return std::count_if(timers_.begin(), timers_.end(), [](const std::shared_ptr<Entry>& e) { return e->live(); });
}

void ManualClock::advance(Duration d) {
    Duration target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + std::max(d, Duration::zero());
    }
    drainMainQueue();
    for (;;) {
        std::shared_ptr<Entry> next;
        {
            std::lock_guard lock(mutex_);
            prune();
            for (const auto& e : timers_) {
                if (e->due > target) continue;
                if (!next || e->due < next->due || (e->due == next->due && e->seq < next->seq)) next = e;
            }
            if (!next) break;
            now_ = std::max(now_, next->due);
            advanced_.notify_all();
            if (next->interval > Duration::zero()) {
                next->due += next->interval;
                next->seq = nextSeq_++;
            } else {
                std::erase(timers_, next);
            }
        }
        if (next->live()) invokeGuarded(next->fn, "timer callback");
        drainMainQueue();
    }
    {
        std::lock_guard lock(mutex_);
        now_ = std::max(now_, target);
        advanced_.notify_all();
    }
    drainMainQueue();
}

} // namespace ostrel
