#include "runtime/GlobalQueues.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace ostrel {

namespace {

class PoolExecutor final : public Executor, public std::enable_shared_from_this<PoolExecutor> {
public:
    explicit PoolExecutor(QThread::Priority priority) {
        pool_.setThreadPriority(priority);
        pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    }

    bool post(std::function<void()> fn) override {
        pool_.start([self = shared_from_this(), fn = std::move(fn)] {
            // Coroutines suspending here come back to this pool.
            Executor::setCurrent(self);
            invokeGuarded(fn, "global queue work");
            Executor::setCurrent(nullptr);
        });
        return true;
    }

    bool isCurrent() const override { return Executor::current().get() == this; }

private:
    QThreadPool pool_;
};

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

} // namespace ostrel
