#include "runtime/GlobalQueues.h"

#include "runtime/FailureLog.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace ostrel {

namespace {

class PoolExecutor;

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
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        pool_.start(&runner_);
        return true;
    }

    bool isCurrent() const override {
        auto* item = dynamic_cast<PoolItemExecutor*>(Executor::current().get());
        return item && item->pool() == this;
    }

    bool waitForDone(int milliseconds) { return pool_.waitForDone(milliseconds); }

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
        Executor::setCurrent(item);
        invokeGuarded(fn, "global queue work");
        fn = nullptr;
        Executor::setCurrent(nullptr);
        item->end();
    }

    Runner runner_;
    QThreadPool pool_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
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

bool GlobalQueues::waitForIdle(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool idle = true;
    for (GlobalQueue* queue : {&userInitiated(), &utility(), &background()}) {
        auto* pool = dynamic_cast<PoolExecutor*>(queue->executor().get());
        if (!pool) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        idle = pool->waitForDone(int(std::max<std::chrono::milliseconds::rep>(0, left.count()))) && idle;
    }
    return idle;
}

} // namespace ostrel
