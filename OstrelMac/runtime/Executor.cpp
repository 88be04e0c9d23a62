#include "runtime/Executor.h"

#include "runtime/Error.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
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
        auto exec = std::make_shared<ObjectExecutor>(app, app->thread());
        std::weak_ptr<ObjectExecutor> weak = exec;
        QObject::connect(app, &QObject::destroyed, [weak] {
            if (auto e = weak.lock()) e->close();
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

    // Another thread running a Qt event loop: deliver through a helper object living on it,
    // retired when the thread finishes.
    auto* holder = new QObject;
    auto exec = std::make_shared<ObjectExecutor>(holder, thread);
    QObject::connect(
        thread, &QThread::finished, holder,
        [exec, holder] {
            exec->close();
            holder->deleteLater();
        },
        Qt::DirectConnection);
    tlsExecutor = exec;
    return exec;
}

void Executor::setCurrent(std::shared_ptr<Executor> ex) { tlsExecutor = std::move(ex); }

ObjectExecutor::ObjectExecutor(QObject* target, QThread* thread) : target_(target), thread_(thread) {}

bool ObjectExecutor::post(std::function<void()> fn) {
    std::function<void()> refused;
    {
        std::lock_guard lock(mutex_);
        if (!closed_ && target_) {
            QMetaObject::invokeMethod(
                target_, [fn = std::move(fn)] { invokeGuarded(fn, "posted work"); }, Qt::QueuedConnection);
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

void invokeGuarded(const std::function<void()>& fn, const char* where) {
    try {
        fn();
    } catch (...) {
        qCritical("ostrel: uncaught exception in %s: %s", where, qUtf8Printable(describe(std::current_exception())));
    }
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
    if (!home->post([h] { h.resume(); }))
        qWarning("ostrel: a coroutine stays suspended: the executor it waits on has shut down");
}

void setCancelled(std::exception_ptr& error) { error = std::make_exception_ptr(CancellationError()); }

} // namespace detail

} // namespace ostrel
