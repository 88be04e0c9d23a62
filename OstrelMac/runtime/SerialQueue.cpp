#include "runtime/SerialQueue.h"

#include <QCoreApplication>

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <pthread.h>

namespace ostrel {

namespace {

// Linux keeps 15 bytes of a thread name; cut there without splitting a UTF-8 sequence.
QByteArray threadName(const QString& label) {
    QByteArray name = label.toUtf8();
    if (name.size() <= 15) return name;
    qsizetype end = 15;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.left(end);
}

} // namespace

SerialQueue::SerialQueue(const QString& label, Clock* clock)
    : label_(label), clock_(clock), thread_(std::make_unique<QThread>()), worker_(new ExecutorTarget) {
    thread_->setObjectName(label);
    worker_->moveToThread(thread_.get());
    executor_ = std::make_shared<ObjectExecutor>(worker_, thread_.get());
    auto exec = executor_;
    QObject::connect(
        thread_.get(), &QThread::started, thread_.get(),
        [exec, name = threadName(label)] {
            pthread_setname_np(pthread_self(), name.constData());
            Executor::setCurrent(exec);
        },
        Qt::DirectConnection);
    thread_->start();
}

SerialQueue::~SerialQueue() {
    Q_ASSERT_X(!isCurrent(), "SerialQueue", "destroyed from its own thread");
    executor_->close(); // from here on every submission is dropped
    if (!QCoreApplication::instance()) {
        // Destroyed after the application object (a shared service at process exit): posted
        // events are no longer delivered, so stop the loop directly; queued work is dropped.
        thread_->quit();
        thread_->wait();
        delete worker_;
        return;
    }
    QThread* thread = thread_.get();
    ExecutorTarget* worker = worker_;
    // Queued behind everything submitted so far (straight to the target: the executor refuses
    // now). The timers of asyncAfter() are the worker's children: they go now, on their own thread.
    worker_->enqueue([thread, worker] {
        qDeleteAll(worker->children());
        thread->quit();
    });
    thread_->wait();
    delete worker_;
}

bool SerialQueue::isCurrent() const { return executor_->isCurrent(); }

void SerialQueue::async(std::function<void()> fn) const { executor_->post(std::move(fn)); }

TimerHandle SerialQueue::asyncAfter(Clock::Duration d, std::function<void()> fn) const {
    Clock& clock = clock_ ? *clock_ : Clock::shared();
    auto exec = executor_;
    return clock.after(d, worker_, [exec, fn = std::move(fn)] { exec->post(fn); });
}

} // namespace ostrel
