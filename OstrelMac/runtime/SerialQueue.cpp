#include "runtime/SerialQueue.h"

#include <QCoreApplication>

#include <QByteArray>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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

// Whether the application object has ended. Qt runs no event loop without it (a loop made then
// only warns), so from its end on no queue thread enters one. The flag is set in the application
// object's last round of post routines, after what the others did, such as the registry's end,
// which still uses queues; a thread takes the lock to make its loop, so none is made after.
struct ApplicationGate {
    std::mutex mutex;
    bool ended = false;
};

ApplicationGate& applicationGate() {
    static auto* gate = new ApplicationGate; // never destroyed: queue threads may outlive exit()
    return *gate;
}

void closeTheGate() {
    std::lock_guard lock(applicationGate().mutex);
    applicationGate().ended = true;
}
// Added while the post routines run: called in the round after theirs.
void closeTheGateLast() { qAddPostRoutine(closeTheGate); }
void openTheGate() {
    {
        std::lock_guard lock(applicationGate().mutex);
        applicationGate().ended = false;
    }
    qAddPostRoutine(closeTheGateLast);
}

bool applicationHasEnded() {
    std::lock_guard lock(applicationGate().mutex);
    return applicationGate().ended;
}

// A queue's thread: its loop is made only while the application object exists. A thread that
// starts too late refuses work at once and ends.
class QueueThread final : public QThread {
public:
    // Before start().
    void setExecutor(std::shared_ptr<ObjectExecutor> executor) { executor_ = std::move(executor); }

private:
    void run() override {
        std::unique_lock lock(applicationGate().mutex);
        if (applicationGate().ended) {
            executor_->close();
            return;
        }
        QEventLoop loop;
        lock.unlock();
        loop.exec(); // returns at once when quit() came first
    }

    std::shared_ptr<ObjectExecutor> executor_;
};

} // namespace

Q_COREAPP_STARTUP_FUNCTION(openTheGate)

// How far the end has got, shared with the queue's thread.
struct SerialQueue::Ending {
    std::mutex finishing; // one finish() at a time
    std::mutex mutex;
    std::condition_variable changed;
    bool drained = false; // everything submitted before the end has run
    bool stopped = false; // the thread has ended, however it was stopped

    void mark(bool Ending::*what) {
        std::lock_guard lock(mutex);
        this->*what = true;
        changed.notify_all();
    }
};

SerialQueue::SerialQueue(const QString& label, Clock* clock)
    : label_(label), clock_(clock), worker_(new ExecutorTarget), ending_(std::make_shared<Ending>()) {
    auto* thread = new QueueThread;
    thread_.reset(thread);
    thread_->setObjectName(label);
    worker_->moveToThread(thread_.get());
    executor_ = std::make_shared<ObjectExecutor>(worker_, thread_.get());
    thread->setExecutor(executor_);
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
        thread_.get(), &QThread::finished, thread_.get(),
        [worker, ending = ending_] {
            qDeleteAll(worker->children());
            ending->mark(&Ending::stopped);
        },
        Qt::DirectConnection);
    if (applicationHasEnded()) {
        // Made after the application object: no thread, and every submission is refused.
        executor_->close();
        ending_->mark(&Ending::stopped);
        return;
    }
    thread_->start();
}

SerialQueue::~SerialQueue() {
    if (isCurrent()) {
        // Let go of by a job of its own: a thread cannot wait for itself. It is ended from a
        // thread of its own, after the job and what was queued behind it.
        executor_->close();
        std::thread([thread = thread_.release(), worker = worker_, ending = ending_] {
            if (QCoreApplication::instance()) {
                worker->enqueue([ending] { ending->mark(&Ending::drained); });
                std::unique_lock lock(ending->mutex);
                ending->changed.wait(lock, [&] { return ending->drained || ending->stopped; });
            }
            thread->quit();
            thread->wait();
            delete worker;
            delete thread;
        }).detach();
        return;
    }
    finish();
    delete worker_;
}

void SerialQueue::finish() const { (void)finishUntil(std::nullopt); }

bool SerialQueue::finish(std::chrono::steady_clock::time_point deadline) const { return finishUntil(deadline); }

bool SerialQueue::finishUntil(std::optional<std::chrono::steady_clock::time_point> deadline) const {
    Q_ASSERT_X(!isCurrent(), "SerialQueue", "finished from its own thread");
    executor_->close(); // from here on every submission is dropped
    std::lock_guard one(ending_->finishing);
    if (thread_->isFinished()) return true;
    // Without the application object posted events are no longer delivered: the loop is stopped
    // at once, and queued work is dropped with the worker.
    if (QCoreApplication::instance()) {
        // Queued behind everything submitted so far (straight to the target: the executor refuses
        // now). The loop is stopped from here, never by a job of its own: Qt wakes a loop only
        // after handing it the event, so a thread that ended on that job could free its loop while
        // this thread is still waking it.
        worker_->enqueue([ending = ending_] { ending->mark(&Ending::drained); });
        std::unique_lock lock(ending_->mutex);
        const auto ended = [this] { return ending_->drained || ending_->stopped; };
        if (!deadline)
            ending_->changed.wait(lock, ended);
        else if (!ending_->changed.wait_until(lock, *deadline, ended))
            return false; // still running a job: left to it
    }
    thread_->quit(); // guarded by the thread's own lock against its end
    thread_->wait();
    return true;
}

void SerialQueue::close() const { executor_->close(); }

bool SerialQueue::isCurrent() const { return executor_->isCurrent(); }

void SerialQueue::async(std::function<void()> fn) const { executor_->post(std::move(fn)); }

TimerHandle SerialQueue::asyncAfter(Clock::Duration d, std::function<void()> fn) const {
    Clock& clock = clock_ ? *clock_ : Clock::shared();
    auto exec = executor_;
    return clock.after(d, worker_, [exec, fn = std::move(fn)] { exec->post(fn); });
}

} // namespace ostrel
