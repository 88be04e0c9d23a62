#pragma once
// The global concurrent queues: thread pools by priority, for blocking work that needs no order.
//
//   GlobalQueues::utility().async([] { compress(); });
//   auto read = [path] { return readAll(path); };   // a named lambda: GCC 12 double-destroys
//   auto job = GlobalQueues::userInitiated().run(read); // captures made inside a co_await expression
//   auto bytes = co_await std::move(job);
//
// The pools live for the whole process and take work until the program's end (end()). A
// coroutine that suspends on a pool thread resumes on some thread of the same pool, once the work
// item it suspended in has returned.
//
// GlobalQueues::serial(label) is a serial queue that lives as long as the process, for work no
// one object owns (the reads every selection tracker shares). Like the pools' work, what it has
// queued runs before a shared service goes (ServiceRegistry).

#include "runtime/Executor.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

class SerialQueue;

class GlobalQueue {
public:
    // Thread-safe. What fn throws is logged.
    void async(std::function<void()> fn) const { executor_->post(std::move(fn)); }

    // Runs fn (or the coroutine it returns) on the pool; the awaiting coroutine resumes on its own
    // thread with its value or exception. See runOn().
    template <typename F>
    Job<detail::RunValue<F>> run(F fn) const {
        return runOn(executor_, std::move(fn));
    }

    std::shared_ptr<Executor> executor() const { return executor_; }

private:
    friend class GlobalQueues;
    explicit GlobalQueue(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}
    std::shared_ptr<Executor> executor_;
};

class GlobalQueues {
public:
    static GlobalQueue& userInitiated();
    static GlobalQueue& utility();
    static GlobalQueue& background();

    // The process-long serial queue with this label, made on first use. Never destroyed.
    static SerialQueue& serial(const QString& label);

    // Waits, up to `limit`, until no work of the pools is queued or running (what a pool item
    // posts to a pool counts before the item ends) and what the process-long serial queues had
    // queued has run. The registry waits so before a shared service goes, so a late item (a
    // background sweep writing a setting, a read on the platform) never reaches a service that is
    // gone. True when idle; false at once from a pool or such a queue, which cannot wait for itself.
    static bool waitForIdle(std::chrono::milliseconds limit);
    // True when no work of the pools is queued or running at this moment; nothing waits. For a
    // test that moves virtual time only once the work the program handed to the pools has run.
    static bool poolsIdle();

    // The program's end, before the shared services go: waits as waitForIdle, then the pools and
    // the process-long serial queues take no more work (what is posted is dropped unrun, a run()
    // ends with CancellationError) and it waits, up to what is left of `limit` in all, for what
    // they still hold; the serial queues' threads end. True when all of it ended in time; false at
    // once from a pool or such a queue. One-way: a serial queue asked for later is an ended one.
    static bool end(std::chrono::milliseconds limit);
};

} // namespace ostrel
