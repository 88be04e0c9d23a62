#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/HelperProgram.h"
#include "support/runtime/TestSupport.h"

#include <QMetaObject>
#include <QObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <future>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Runs a test coroutine on the main loop to its end.
void runToEnd(QCoro::Task<void> task) { test::await(std::move(task)); }

TEST(SerialQueueTest, RunsWorkInOrderOnOneThreadNamedAfterTheLabel) {
    SerialQueue queue("com.ostrel.applogger");
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 200; ++i)
        queue.async([&, i] {
            seen.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(queue.sync([&] { return seen; }), expected);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());

    const std::string name = queue.sync([] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        return std::string(buf);
    });
    EXPECT_EQ(name, "com.ostrel.appl");
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
}

TEST(SerialQueueTest, SyncFromTheQueueItselfRunsInlineAndErrorsReachTheCaller) {
    SerialQueue queue("com.ostrel.test.sync");
    EXPECT_EQ(queue.sync([&] { return queue.sync([] { return 7; }) * 6; }), 42);
    std::optional<int> fromAsync;
    queue.async([&] { fromAsync = queue.sync([] { return 1; }); });
    queue.sync([] {});
    EXPECT_EQ(fromAsync, std::optional<int>(1));
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("bad"); }), std::runtime_error);
}

// The error is made on the queue's thread and released on the caller's: under the thread checker
// the hand-over is seen, from several callers at once.
TEST(SerialQueueTest, ErrorsOfSyncedJobsReachCallersOnOtherThreadsIntact) {
    SerialQueue queue("com.ostrel.test.sync-errors");
    std::atomic<int> caught = 0;
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                try {
                    queue.sync([t, i]() -> int { throw std::runtime_error(std::to_string(t * 100 + i)); });
                } catch (const std::runtime_error& error) {
                    if (error.what() == std::to_string(t * 100 + i)) ++caught;
                }
            }
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(caught, 200);
}

TEST(SerialQueueTest, RunResumesOnTheAwaitingThreadWithTheValueOrTheError) {
    SerialQueue queue("com.ostrel.test.run");
    runToEnd([&]() -> QCoro::Task<void> {
        auto where = queue.run([] { return std::this_thread::get_id(); });
        const auto ranOn = co_await where;
        EXPECT_NE(ranOn, std::this_thread::get_id());
        EXPECT_TRUE(isMainThread());
        bool caught = false;
        try {
            auto failing = queue.run([]() -> int { throw std::logic_error("nope"); });
            co_await failing;
        } catch (const std::logic_error& e) {
            caught = std::string(e.what()) == "nope";
        }
        EXPECT_TRUE(caught);
        EXPECT_TRUE(isMainThread());
    }());

    // A coroutine living on another queue comes back to that queue, not to the main thread.
    SerialQueue home("com.ostrel.test.home");
    std::atomic<int> state = 0; // 1: resumed on home, 2: resumed elsewhere
    auto onHome = [&]() -> QCoro::Task<void> {
        auto nothing = queue.run([] {});
        co_await nothing;
        state = home.isCurrent() ? 1 : 2;
    };
    home.async([&] { onHome(); });
    EXPECT_TRUE(test::waitUntil([&] { return state != 0; }));
    EXPECT_EQ(state, 1);
}

TEST(ExecutorTest, AnyThreadRunningAQtLoopGetsItsCoroutinesBack) {
    QThread thread;
    thread.start();
    ExecutorTarget anchor;
    anchor.moveToThread(&thread);
    std::atomic<QThread*> resumedOn = nullptr;
    auto body = [&]() -> QCoro::Task<void> {
        auto nothing = GlobalQueues::utility().run([] {});
        co_await nothing;
        resumedOn = QThread::currentThread();
    };
    anchor.enqueue([&] { body(); });
    EXPECT_TRUE(test::waitUntil([&] { return resumedOn != nullptr; }));
    EXPECT_EQ(resumedOn, &thread);
    thread.quit();
    thread.wait();
}

// A QThread whose run() has no event loop is a thread without one: its coroutines resume on the
// completing thread instead of waiting for a loop that never runs.
TEST(ExecutorTest, AQThreadWithoutALoopGetsItsCoroutinesBackOnTheCompletingThread) {
    struct NoLoop : QThread {
        std::function<void()> body;
        void run() override { body(); }
    } thread;
    std::atomic<bool> resumed = false;
    std::atomic<bool> released = false;
    std::atomic<bool> bodyEnded = false;
    thread.body = [&] {
        [](std::atomic<bool>& out) -> QCoro::Task<void> {
            auto nothing = [] {};
            auto work = GlobalQueues::utility().run(nothing);
            co_await std::move(work);
            out = true;
        }(resumed);
        while (!released) std::this_thread::sleep_for(1ms);
        bodyEnded = true;
    };
    thread.start();
    EXPECT_TRUE(test::waitUntil([&] { return resumed.load(); }));
    released = true;
    thread.wait();
    // QThread's wait syncs inside Qt, out of the thread checker's sight: the body's last store is
    // what tells it the thread is done with this frame.
    EXPECT_TRUE(bodyEnded.load());
}

TEST(SerialQueueTest, AsyncAfterFollowsTheClockAndRunsOnTheQueue) {
    ManualClock clock;
    SerialQueue queue("com.ostrel.test.after", &clock);
    std::atomic<int> ran = 0;
    std::atomic<bool> onQueue = false;
    queue.asyncAfter(2s, [&] {
        onQueue = queue.isCurrent();
        ++ran;
    });
    queue.asyncAfter(1s, [&] { ran += 100; }).cancel();
    clock.advance(1500ms);
    queue.sync([] {});
    EXPECT_EQ(ran, 0);
    clock.advance(500ms);
    queue.sync([] {});
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(onQueue);

    // With the shared system clock the timer lives on the queue's own loop.
    ServiceRegistry::instance().reset();
    SerialQueue real("com.ostrel.test.real");
    std::atomic<bool> realRan = false;
    real.asyncAfter(2ms, [&] { realRan = real.isCurrent(); });
    EXPECT_TRUE(test::waitUntil([&] { return realRan.load(); }));
}

TEST(SerialQueueTest, DestructorFinishesWorkQueuedBeforeIt) {
    std::atomic<int> count = 0;
    {
        SerialQueue queue("com.ostrel.test.drain");
        queue.async([] { std::this_thread::sleep_for(20ms); }); // let the rest pile up behind
        for (int i = 0; i < 50; ++i) queue.async([&] { ++count; });
    }
    EXPECT_EQ(count, 50);
}

// A queue whose last holder is a job of its own ends once that job has returned, after what was
// queued behind it (a thread cannot wait for itself).
TEST(SerialQueueTest, AQueueLetGoByAJobOfItsOwnEndsAfterWhatWasQueuedBehindIt) {
    auto box = std::make_shared<std::unique_ptr<SerialQueue>>(std::make_unique<SerialQueue>("com.ostrel.test.self"));
    std::promise<void> behind;
    std::future<void> ranBehind = behind.get_future();
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    (*box)->async([box, open] {
        open.wait();
        box->reset();
    });
    (*box)->async([&behind] { behind.set_value(); });
    gate.set_value();
    ASSERT_EQ(ranBehind.wait_for(30s), std::future_status::ready);
}

// Queues made, used or not, and ended by several threads at once, so that ends meet their
// threads' loops at every moment of their start and end: nothing submitted before an end is
// lost, and nothing crashes (the sanitizer builds see the rest).
TEST(SerialQueueTest, QueuesMadeAndEndedFromSeveralThreadsAtOnceEndCleanly) {
    constexpr int kThreads = 8, kRounds = 120;
    std::atomic<int> lost = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &lost] {
            for (int round = 0; round < kRounds; ++round) {
                auto queue = std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.test.ends"));
                std::atomic<int> ran = 0;
                int posted = 0;
                const auto work = [&] { ++ran; };
                switch ((t + round) % 5) {
                case 0: // ended right after it was made
                    break;
                case 1:
                    queue->async(work);
                    posted = 1;
                    break;
                case 2: // its loop is running
                    queue->sync(work);
                    posted = 1;
                    break;
                case 3:
                    for (; posted < 20; ++posted) queue->async(work);
                    (void)queue->asyncAfter(std::chrono::hours(1), work);
                    break;
                case 4: { // two threads end it at once, then its owner
                    queue->async(work);
                    posted = 1;
                    std::thread other([&] { queue->finish(); });
                    queue->finish();
                    other.join();
                    break;
                }
                }
                if (round % 2 == 0)
                    queue.reset();
                else
                    std::thread([&] { queue.reset(); }).join();
                if (ran != posted) ++lost;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(lost, 0);
}

// A queue let go after the application object (a shared service at a program's end): nothing
// posted is delivered any more, so a wait on it fails at once instead of waiting for ever, and
// the timers of its thread go on that thread. The same for a queue finished before.
TEST(SerialQueueTest, AQueueLetGoAfterTheApplicationEndsWithoutWaitingOrWarning) {
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
    helper.setProcessEnvironment(env);
    helper.start(test::helperProgram(OSTREL_SERIAL_QUEUE_AFTER_APPLICATION), {});
    ASSERT_TRUE(helper.waitForStarted(5000));
    if (!helper.waitForFinished(20000)) {
        helper.kill();
        helper.waitForFinished(5000);
        FAIL() << "the queue waited for ever";
    }
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit) << helper.readAllStandardError().toStdString();
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
}

TEST(ExecutorTest, WorkAClosedExecutorRefusesEndsTheWaitWithCancellationError) {
    ExecutorTarget target;
    auto executor = std::make_shared<ObjectExecutor>(&target, target.thread());
    executor->close();
    EXPECT_FALSE(executor->post([] {}));
    bool cancelled = false;
    runToEnd([&]() -> QCoro::Task<void> {
        try {
            auto one = runOn(executor, [] { return 1; });
            co_await std::move(one);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    }());
    EXPECT_TRUE(cancelled);
}

// The one hop: onto a live executor it moves the coroutine there; onto none, a closed one, or one
// that discards the hop later, the coroutine goes on where it is with CancellationError.
TEST(ExecutorTest, ResumeOnMovesToTheExecutorOrThrowsCancellationErrorWhenItIsGone) {
    SerialQueue queue("com.ostrel.test.hop");
    std::atomic<bool> onQueue = false;
    runToEnd([&]() -> QCoro::Task<void> {
        co_await resumeOn(queue.executor());
        onQueue = queue.isCurrent();
        co_await mainActor();
    }());
    EXPECT_TRUE(onQueue);

    QThread parked; // never started: nothing posted to it runs
    ExecutorTarget closedTarget;
    closedTarget.moveToThread(&parked);
    auto closed = std::make_shared<ObjectExecutor>(&closedTarget, &parked);
    closed->close();
    for (const std::shared_ptr<Executor>& gone : {std::shared_ptr<Executor>(), std::shared_ptr<Executor>(closed)}) {
        bool cancelled = false;
        bool stayed = false;
        runToEnd([&]() -> QCoro::Task<void> {
            try {
                co_await resumeOn(gone);
            } catch (const CancellationError&) {
                cancelled = true;
            }
            stayed = isMainThread();
        }());
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(stayed);
    }

    // Accepted, then discarded with its target: resumed where it is discarded, cancelled.
    auto target = std::make_unique<ExecutorTarget>();
    target->moveToThread(&parked);
    auto discarding = std::make_shared<ObjectExecutor>(target.get(), &parked);
    std::atomic<int> outcome = 0; // 1: cancelled
    auto hop = [&]() -> QCoro::Task<void> {
        try {
            co_await resumeOn(discarding);
            outcome = 2;
        } catch (const CancellationError&) {
            outcome = 1;
        }
    };
    hop();
    EXPECT_EQ(outcome, 0);
    discarding->close();
    target.reset();
    EXPECT_EQ(outcome, 1);
}

// A wait whose home executor shut down meanwhile ends with CancellationError instead of leaving
// the coroutine suspended for ever.
TEST(ExecutorTest, AWaitWhoseHomeShutDownEndsWithCancellationError) {
    std::atomic<bool> release = false;
    std::atomic<int> outcome = 0; // 1: cancelled, 2: went on
    {
        SerialQueue home("com.ostrel.test.gone");
        home.async([&] {
            [](std::atomic<bool>& go, std::atomic<int>& out) -> QCoro::Task<void> {
                auto block = [&go] {
                    while (!go) std::this_thread::sleep_for(1ms);
                };
                auto job = GlobalQueues::utility().run(block);
                try {
                    co_await std::move(job);
                    out = 2;
                } catch (const CancellationError&) {
                    out = 1;
                }
            }(release, outcome);
        });
        home.sync([] {});
    }
    release = true;
    EXPECT_TRUE(test::waitUntil([&] { return outcome != 0; }));
    EXPECT_EQ(outcome, 1);
}

// A coroutine handed to runOn() is created on the target, after the hop, and its outcome comes
// back to the caller's thread.
TEST(ExecutorTest, RunOnCreatesACoroutineOnTheTargetAndHandsItsOutcomeBack) {
    SerialQueue queue("com.ostrel.test.make");
    std::atomic<bool> madeOnQueue = false;
    runToEnd([&]() -> QCoro::Task<void> {
        auto make = [&]() -> QCoro::Task<int> {
            madeOnQueue = queue.isCurrent();
            auto inner = GlobalQueues::utility().run([] { return 20; });
            const int v = co_await std::move(inner);
            co_return v + 1;
        };
        auto job = runOn(queue.executor(), make);
        const int v = co_await std::move(job);
        EXPECT_EQ(v, 21);
        EXPECT_TRUE(isMainThread());

        auto failing = []() -> QCoro::Task<void> {
            auto away = GlobalQueues::utility().run([] {}); // comes back to the queue
            co_await std::move(away);
            throw std::runtime_error("inner");
        };
        auto failed = runOn(queue.executor(), failing);
        bool caught = false;
        try {
            co_await std::move(failed);
        } catch (const std::runtime_error&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
    }());
    EXPECT_TRUE(madeOnQueue);
}

// Nested tasks on a pool: the inner task could resume on another pool thread and end there while
// its caller is still on the way to awaiting it (ThreadSanitizer reports that), unless the
// resumption waits for the caller's work item to return.
TEST(ExecutorTest, NestedTasksOnAPoolResumeOnlyAfterTheSuspendingItemReturned) {
    constexpr int kRounds = 50;
    std::atomic<int> finished = 0;
    for (int i = 0; i < kRounds; ++i) {
        GlobalQueues::utility().async([&] {
            [](std::atomic<int>& done) -> QCoro::Task<void> {
                auto inner = []() -> QCoro::Task<int> {
                    auto job = GlobalQueues::background().run([] { return 1; });
                    co_return co_await std::move(job);
                };
                auto task = inner();
                std::this_thread::sleep_for(1ms); // time for the inner job to finish meanwhile
                done += co_await std::move(task);
            }(finished);
        });
    }
    EXPECT_TRUE(test::waitUntil([&] { return finished == kRounds; }, 10s));
}

TEST(GlobalQueuesTest, RunOffTheMainThreadAndResumeOnIt) {
    runToEnd([]() -> QCoro::Task<void> {
        for (GlobalQueue* queue :
             {&GlobalQueues::userInitiated(), &GlobalQueues::utility(), &GlobalQueues::background()}) {
            auto where = queue->run([] { return isMainThread(); });
            const bool ranOnMain = co_await where;
            EXPECT_FALSE(ranOnMain);
            EXPECT_TRUE(isMainThread());
        }
        bool caught = false;
        try {
            auto failing = GlobalQueues::utility().run([] { throw std::runtime_error("pool"); });
            co_await failing;
        } catch (const std::runtime_error&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
    }());

    std::atomic<int> count = 0;
    for (int i = 0; i < 100; ++i) GlobalQueues::background().async([&] { ++count; });
    EXPECT_TRUE(test::waitUntil([&] { return count == 100; }));
}

} // namespace
