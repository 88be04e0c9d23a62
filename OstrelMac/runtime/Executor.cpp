#include "runtime/Executor.h"

#include "runtime/Error.h"
#include "runtime/FailureLog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaObject>
#include <QtGlobal>

namespace ostrel {

namespace {

thread_local std::shared_ptr<Executor> tlsExecutor;

struct MainExecutorSlot {
    std::mutex mutex;
    QCoreApplication* app = nullptr;
    std::shared_ptr<ObjectExecutor> executor;
};

MainExecutorSlot& mainSlot() {
    static MainExecutorSlot slot;
    return slot;
}

// Set once an application object existed. Qt delivers no posted event to any thread without one,
// so from its end on, work posted to a thread's loop would wait for ever; it is refused instead.
std::atomic<bool> applicationMade{false};

bool applicationEnded() { return applicationMade.load(std::memory_order_acquire) && !QCoreApplication::instance(); }

// Fires `dropped` unless the job ran; the job's last copy dying unrun means it was discarded.
struct GuardedJob {
    std::function<void()> run;
    std::function<void()> dropped;
    bool ran = false;

    ~GuardedJob() {
        if (!ran && dropped) invokeGuarded(dropped, "dropped work");
    }
};

} // namespace

std::shared_ptr<Executor> Executor::main() {
    auto& slot = mainSlot();
    std::lock_guard lock(slot.mutex);
    auto* app = QCoreApplication::instance();
    if (!app) return nullptr;
    if (slot.app != app || !slot.executor || slot.executor->isClosed()) {
        auto* target = new ExecutorTarget;
        target->moveToThread(app->thread());
        auto exec = std::make_shared<ObjectExecutor>(target, app->thread());
        std::weak_ptr<ObjectExecutor> weak = exec;
        // The application's end closes the executor and drops what is still queued.
        QObject::connect(app, &QObject::destroyed, [weak, target] {
            if (auto e = weak.lock()) e->close();
            delete target;
        });
        slot.app = app;
        slot.executor = std::move(exec);
    }
    return slot.executor;
}

std::shared_ptr<Executor> Executor::current() {
    if (tlsExecutor) return tlsExecutor;
    auto* app = QCoreApplication::instance();
    QThread* thread = QThread::currentThread();
    if (app && thread == app->thread()) return main(); // not cached: the application may be replaced
    if (!detail::currentThreadRunsEventLoop()) return nullptr;

    // Another thread running a Qt event loop: deliver through a target living on it, retired
    // when the thread finishes.
    auto* target = new ExecutorTarget;
    auto exec = std::make_shared<ObjectExecutor>(target, thread);
    QObject::connect(
        thread, &QThread::finished, target,
        [exec, target] {
            exec->close();
            target->deleteLater();
        },
        Qt::DirectConnection);
    tlsExecutor = exec;
    return exec;
}

void Executor::setCurrent(std::shared_ptr<Executor> ex) { tlsExecutor = std::move(ex); }

namespace {
// Built on the main thread as the application starts, so no other thread is the first to make it.
void makeMainExecutor() {
    applicationMade.store(true, std::memory_order_release);
    (void)Executor::main();
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(makeMainExecutor)

// ---- ExecutorTarget

ExecutorTarget::~ExecutorTarget() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }
    // Destroyed unrun, outside the lock: a guarded job reports itself dropped.
}

void ExecutorTarget::enqueue(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    static const QMetaMethod runNextMethod =
        staticMetaObject.method(staticMetaObject.indexOfMethod(QMetaObject::normalizedSignature("runNext()")));
    runNextMethod.invoke(this, Qt::QueuedConnection);
}

void ExecutorTarget::runNext() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
    }
    invokeGuarded(fn, "posted work");
}

// ---- ObjectExecutor

ObjectExecutor::ObjectExecutor(ExecutorTarget* target, QThread* thread) : target_(target), thread_(thread) {}

bool ObjectExecutor::post(std::function<void()> fn) {
    std::function<void()> refused;
    {
        std::lock_guard lock(mutex_);
        if (!closed_ && target_ && !applicationEnded()) {
            target_->enqueue(std::move(fn));
            return true;
        }
        refused = std::move(fn);
    }
    return false; // `refused` dies here, outside the lock
}

bool ObjectExecutor::isCurrent() const { return QThread::currentThread() == thread_; }

void ObjectExecutor::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

bool ObjectExecutor::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void postGuarded(const std::shared_ptr<Executor>& ex, std::function<void()> run, std::function<void()> dropped) {
    auto job = std::make_shared<GuardedJob>();
    job->run = std::move(run);
    job->dropped = std::move(dropped);
    if (!ex) return; // `job` dies unrun: dropped
    ex->post([job] {
        job->ran = true;
        job->run();
    });
}

namespace detail {

bool currentThreadRunsEventLoop() {
    QThread* thread = QThread::currentThread();
    if (!thread->eventDispatcher()) return false;
    auto* app = QCoreApplication::instance();
    if (app && thread == app->thread()) return true;
    return thread->loopLevel() > 0;
}

void Resumer::fire() {
    if (phase_.exchange(Fired, std::memory_order_acq_rel) != Suspended) return;
    // Copies: once resumed, the coroutine may destroy this object.
    auto home = home_;
    auto h = handle_;
    if (!home) {
        h.resume();
        return;
    }
    postGuarded(
        home, [h] { h.resume(); },
        [this, h] {
            // Still suspended, so this object is alive.
            homeLost_.store(true, std::memory_order_release);
            h.resume();
        });
}

void Resumer::checkHome() const {
    if (homeLost_.load(std::memory_order_acquire)) throw CancellationError();
}

bool ResumeOnAwaiter::await_suspend(std::coroutine_handle<> h) {
    // Arming -> Committed (the hop is on its way) or Dropped (the target discarded it). Whoever
    // comes second decides: a drop after the commit resumes the coroutine where it is dropped.
    enum : int { Arming, Committed, Dropped };
    auto phase = std::make_shared<std::atomic<int>>(Arming);
    bool* lost = &lost_;
    postGuarded(
        target_, [h] { h.resume(); },
        [phase, lost, h] {
            if (phase->exchange(Dropped, std::memory_order_acq_rel) == Committed) {
                *lost = true;
                h.resume();
            }
        });
    // From here the hop may already have resumed the coroutine elsewhere: touch only locals.
    if (phase->exchange(Committed, std::memory_order_acq_rel) == Dropped) {
        *lost = true;
        return false; // refused at once: go on here and throw
    }
    return true;
}

void ResumeOnAwaiter::await_resume() const {
    if (!target_ || lost_) throw CancellationError();
}

void setCancelled(std::exception_ptr& error) { error = std::make_exception_ptr(CancellationError()); }

} // namespace detail

} // namespace ostrel
