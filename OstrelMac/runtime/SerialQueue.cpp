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
    // The timers of asyncAfter() are the worker's children: they go on their own thread however
    // the loop ended, also when it was stopped from outside after the application object.
    ExecutorTarget* worker = worker_;
    QObject::connect(
        thread_.get(), &QThread::finished, thread_.get(), [worker] { qDeleteAll(worker->children()); },
        Qt::DirectConnection);
    thread_->start();
}

SerialQueue::~SerialQueue() {
    finish();
    delete worker_;
}

void SerialQueue::finish() const {
    Q_ASSERT_X(!isCurrent(), "SerialQueue", "finished from its own thread");
    executor_->close(); // from here on every submission is dropped
    if (thread_->isFinished()) return;
    if (!QCoreApplication::instance()) {
        // After the application object: posted events are no longer delivered, so stop the loop
        // directly; queued work is dropped with the worker.
        thread_->quit();
        thread_->wait();
        return;
    }
    QThread* thread = thread_.get();
    // Queued behind everything submitted so far (straight to the target: the executor refuses
    // now).
    worker_->enqueue([thread] { thread->quit(); });
    thread_->wait();
}

bool SerialQueue::isCurrent() const { return executor_->isCurrent(); }

void SerialQueue::async(std::function<void()> fn) const { executor_->post(std::move(fn)); }

TimerHandle SerialQueue::asyncAfter(Clock::Duration d, std::function<void()> fn) const {
    Clock& clock = clock_ ? *clock_ : Clock::shared();
    auto exec = executor_;
    return clock.after(d, worker_, [exec, fn = std::move(fn)] { exec->post(fn); });
}

} // namespace ostrel
