#include "runtime/GlobalQueues.h"

#include "runtime/FailureLog.h"
#include "runtime/SerialQueue.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <QHash>
#include <QList>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace ostrel {

namespace {

class PoolExecutor;

// The pools' work items, queued or running. An item's own posts (and the resumptions it
// deferred) are counted before the item stops counting, so zero means the pools' work and all
// it set going on them is done.
class PoolWork {
public:
    void begin() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void end() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) idle_.notify_all();
    }
    bool waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return idle_.wait_until(lock, deadline, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    long count_ = 0;
};

PoolWork& poolWork() {
    static auto* work = new PoolWork; // never destroyed, as the pools
    return *work;
}

// Set while a pool thread runs an item: such a thread cannot wait for the pools to be idle.
thread_local bool runningPoolItem = false;

struct SerialQueues {
    std::mutex mutex;
    QHash<QString, SerialQueue*> byLabel;
    bool ended = false; // GlobalQueues::end(): a queue made later is finished at once
};

SerialQueues& serialQueues() {
    static auto* queues = new SerialQueues; // never destroyed, nor the queues
    return *queues;
}

// Until what is queued on `queue` now has run (false at the deadline).
bool drain(const SerialQueue& queue, std::chrono::steady_clock::time_point deadline) {
    struct Marker {
        std::mutex mutex;
        std::condition_variable ran;
        bool done = false;
    };
    auto marker = std::make_shared<Marker>();
    const bool posted = queue.executor()->post([marker] {
        std::lock_guard lock(marker->mutex);
        marker->done = true;
        marker->ran.notify_all();
    });
    if (!posted) return true; // shut down: nothing of it runs any more
    std::unique_lock lock(marker->mutex);
    return marker->ran.wait_until(lock, deadline, [&] { return marker->done; });
}

// The executor a pool thread reports as current while one work item runs: what a coroutine
// suspending in that item posts back waits until the item has returned, so the coroutine can
// never resume on another pool thread while this one is still suspending it (QCoro's tasks keep
// their waiters in an unlocked list).
class PoolItemExecutor final : public Executor {
public:
    explicit PoolItemExecutor(std::shared_ptr<PoolExecutor> pool) : pool_(std::move(pool)) {}

    bool post(std::function<void()> fn) override;
    bool isCurrent() const override;

    // The item has returned: what waited goes to the pool.
    void end();

    const PoolExecutor* pool() const { return pool_.get(); }

private:
    std::shared_ptr<PoolExecutor> pool_;
    std::mutex mutex_;
    bool running_ = true;
    std::vector<std::function<void()>> deferred_;
};

// Work waits in its own locked queue; one reusable runnable takes an item per start, so the
// hand-over between threads is visible to thread checkers (Qt's pool is not instrumented).
class PoolExecutor final : public Executor, public std::enable_shared_from_this<PoolExecutor> {
public:
    explicit PoolExecutor(QThread::Priority priority) : runner_(this) {
        runner_.setAutoDelete(false);
        pool_.setThreadPriority(priority);
        pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    }

    bool post(std::function<void()> fn) override {
        std::function<void()> refused;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                refused = std::move(fn);
            } else {
                poolWork().begin();
                queue_.push_back(std::move(fn));
            }
        }
        if (refused) return false; // destroyed unrun, outside the lock
        pool_.start(&runner_);
        return true;
    }

    // Refuses all later work; what was queued before still runs.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    bool isCurrent() const override {
        auto* item = dynamic_cast<PoolItemExecutor*>(Executor::current().get());
        return item && item->pool() == this;
    }

private:
    struct Runner final : QRunnable {
        explicit Runner(PoolExecutor* pool) : owner(pool) {}
        void run() override { owner->runNext(); }
        PoolExecutor* owner;
    };

    void runNext() {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        auto item = std::make_shared<PoolItemExecutor>(shared_from_this());
        runningPoolItem = true;
        Executor::setCurrent(item);
        invokeGuarded(fn, "global queue work");
        fn = nullptr;
        Executor::setCurrent(nullptr);
        item->end(); // what waited is counted before this item stops counting
        runningPoolItem = false;
        poolWork().end();
    }

    Runner runner_;
    QThreadPool pool_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool closed_ = false;
};

bool PoolItemExecutor::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            deferred_.push_back(std::move(fn));
            return true;
        }
    }
    return pool_->post(std::move(fn));
}

bool PoolItemExecutor::isCurrent() const { return pool_->isCurrent(); }

void PoolItemExecutor::end() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        waiting.swap(deferred_);
    }
    for (auto& fn : waiting) pool_->post(std::move(fn));
}

} // namespace

// Never destroyed: work may still be running while the process exits.
GlobalQueue& GlobalQueues::userInitiated() {
    static auto* queue = new GlobalQueue(std::make_shared<PoolExecutor>(QThread::HighPriority));
    return *queue;
}

GlobalQueue& GlobalQueues::utility() {
    static auto* queue = new GlobalQueue(std::make_shared<PoolExecutor>(QThread::NormalPriority));
    return *queue;
}

GlobalQueue& GlobalQueues::background() {
    static auto* queue = new GlobalQueue(std::make_shared<PoolExecutor>(QThread::LowPriority));
    return *queue;
}

SerialQueue& GlobalQueues::serial(const QString& label) {
    SerialQueues& queues = serialQueues();
    std::lock_guard lock(queues.mutex);
    SerialQueue*& queue = queues.byLabel[label];
    if (!queue) {
        queue = new SerialQueue(label);
        if (queues.ended) queue->finish();
    }
    return *queue;
}

bool GlobalQueues::poolsIdle() { return poolWork().waitUntilIdle(std::chrono::steady_clock::now()); }

bool GlobalQueues::waitForIdle(std::chrono::milliseconds limit) {
    if (runningPoolItem) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    QList<SerialQueue*> serials;
    {
        SerialQueues& queues = serialQueues();
        std::lock_guard lock(queues.mutex);
        serials = queues.byLabel.values();
    }
    for (const SerialQueue* queue : serials)
        if (queue->isCurrent()) return false;
    // The serial queues and the pools hand work to each other: again until a pass over the serial
    // queues left the pools idle.
    for (;;) {
        if (!poolWork().waitUntilIdle(deadline)) return false;
        for (const SerialQueue* queue : serials)
            if (!drain(*queue, deadline)) return false;
        if (poolWork().waitUntilIdle(std::chrono::steady_clock::now())) return true;
    }
}

bool GlobalQueues::end(std::chrono::milliseconds limit) {
    if (runningPoolItem) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // What is queued now runs, and what it hands on, while everything it uses is still there.
    bool idle = waitForIdle(limit);
    QList<SerialQueue*> serials;
    {
        SerialQueues& queues = serialQueues();
        std::lock_guard lock(queues.mutex);
        queues.ended = true;
        serials = queues.byLabel.values();
    }
    for (const SerialQueue* queue : serials)
        if (queue->isCurrent()) return false;
    // All closed before any is waited for: from here on no queue hands work to another.
    for (GlobalQueue* queue : {&userInitiated(), &utility(), &background()})
        std::static_pointer_cast<PoolExecutor>(queue->executor())->close();
    for (const SerialQueue* queue : serials) queue->close();
    idle = poolWork().waitUntilIdle(deadline) && idle;
    for (const SerialQueue* queue : serials) idle = queue->finish(deadline) && idle;
    return idle;
}

} // namespace ostrel
