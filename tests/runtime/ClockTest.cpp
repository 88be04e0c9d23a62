#include "runtime/Clock.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override { ServiceRegistry::instance().install<Clock>(clock); }
    void TearDown() override {
        test::drainMain();
        ServiceRegistry::instance().reset();
    }

    // Seconds of virtual time since the test began.
    double elapsed() const { return std::chrono::duration<double>(clock->uptime() - start).count(); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Clock::Duration start = clock->uptime();
};

TEST_F(ManualClockTest, FiresInTimeOrderWithTiesInSchedulingOrderAndDrainsBetween) {
    std::vector<std::string> log;
    clock->after(3s, nullptr, [&] { log.push_back("c@" + std::to_string(elapsed())); });
    clock->after(1s, nullptr, [&] {
        log.push_back("a@" + std::to_string(elapsed()));
        // Work posted by a timer runs before the next timer, even one due at the same time.
        QMetaObject::invokeMethod(
            qApp, [&] { log.push_back("posted-by-a"); }, Qt::QueuedConnection);
    });
    clock->after(1s, nullptr, [&] {
        log.push_back("b@" + std::to_string(elapsed()));
        clock->after(0s, nullptr, [&] { log.push_back("b-child"); }); // due now: fires in this advance
    });
    clock->after(5s, nullptr, [&] { log.push_back("late"); });

    clock->advance(0s);
    EXPECT_TRUE(log.empty());
    clock->advance(4s);
    const std::vector<std::string> expected{"a@1.000000", "posted-by-a", "b@1.000000", "b-child", "c@3.000000"};
    EXPECT_EQ(log, expected);
    EXPECT_DOUBLE_EQ(elapsed(), 4.0);
    EXPECT_EQ(clock->pendingTimerCount(), 1u);
    EXPECT_EQ(clock->now(), QDateTime(QDate(2024, 1, 1), QTime(0, 0, 4), Qt::UTC));
}

TEST_F(ManualClockTest, SleepersResumeInTimeOrderInterleavedWithTimers) {
    std::vector<std::string> log;
    auto sleeper = [&](std::string name, Clock::Duration d) -> QCoro::Task<void> {
        co_await Clock::shared().sleep(d);
        log.push_back(name + "@" + std::to_string(elapsed()));
    };
    sleeper("s2", 2s);
    sleeper("s1", 1s);
    clock->after(1500ms, nullptr, [&] { log.push_back("timer@1.500000"); });
    clock->advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"s1@1.000000"}));
    clock->advance(5s);
    EXPECT_EQ(log, (std::vector<std::string>{"s1@1.000000", "timer@1.500000", "s2@2.000000"}));
}

TEST_F(ManualClockTest, CancellingASleepEndsItAtOnceWithCancellationError) {
    CancellationToken token;
    std::optional<bool> cancelled;
    auto sleeper = [&]() -> QCoro::Task<void> {
        try {
            co_await clock->sleep(1h, token);
            cancelled = false;
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    sleeper();
    test::drainMain();
    EXPECT_FALSE(cancelled.has_value());
    token.cancel(); // no time passes
    EXPECT_TRUE(test::waitUntil([&] { return cancelled.has_value(); }));
    EXPECT_TRUE(*cancelled);
    EXPECT_EQ(clock->pendingTimerCount(), 0u); // the sleep's timer went with it

    // Already cancelled: throws without suspending.
    cancelled.reset();
    sleeper();
    EXPECT_EQ(cancelled, std::optional<bool>(true));
}

TEST_F(ManualClockTest, EveryRepeatsUntilCancelledOrItsContextDies) {
    int ticks = 0;
    double lastAt = 0;
    auto handle = clock->every(1s, nullptr, [&] {
        ++ticks;
        lastAt = elapsed();
    });
    clock->advance(3500ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_DOUBLE_EQ(lastAt, 3.0);
    handle.cancel();
    clock->advance(5s);
    EXPECT_EQ(ticks, 3);

    auto context = std::make_unique<QObject>();
    int guarded = 0;
    clock->every(1s, context.get(), [&] { ++guarded; });
    clock->after(2s, context.get(), [&] { guarded += 100; });
    clock->advance(1s);
    context.reset();
    clock->advance(5s);
    EXPECT_EQ(guarded, 1);
    EXPECT_EQ(clock->pendingTimerCount(), 0u);
}

TEST_F(ManualClockTest, BlockForReturnsOnlyOnceTimeWasAdvancedPastIt) {
    std::atomic<bool> returned = false;
    std::thread waiter([&] {
        clock->blockFor(2s);
        returned = true;
    });
    std::this_thread::sleep_for(20ms);
    clock->advance(1s);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);
    // Once past its two seconds (however late the waiter started) it returns.
    for (int i = 0; i < 10 && !returned; ++i) {
        clock->advance(1s);
        std::this_thread::sleep_for(20ms);
    }
    waiter.join();
    EXPECT_TRUE(returned);
}

TEST(ClockShared, DefaultsToTheSystemClockAndHonoursAnInstalledOne) {
    ServiceRegistry::instance().reset();
    EXPECT_NE(dynamic_cast<SystemClock*>(&Clock::shared()), nullptr);
    auto manual = std::make_shared<ManualClock>();
    ServiceRegistry::instance().install<Clock>(manual);
    EXPECT_EQ(&Clock::shared(), manual.get());
    ServiceRegistry::instance().reset();
}

TEST(SystemClockTest, TimersSleepAndContextGuardOnTheRealLoop) {
    SystemClock clock;
    const auto t0 = clock.uptime();

    bool fired = false;
    clock.after(5ms, nullptr, [&] { fired = true; });
    int ticks = 0;
    TimerHandle every;
    every = clock.every(2ms, nullptr, [&] {
        if (++ticks == 3) every.cancel();
    });
    auto context = std::make_unique<QObject>();
    bool guarded = false;
    clock.after(1ms, context.get(), [&] { guarded = true; });
    context.reset();
    bool cancelledFired = false;
    clock.after(1ms, nullptr, [&] { cancelledFired = true; }).cancel();

    bool slept = false;
    auto sleeper = [&]() -> QCoro::Task<void> {
        co_await clock.sleep(10ms);
        slept = true;
    };
    sleeper();

    EXPECT_TRUE(test::waitUntil([&] { return fired && slept && ticks >= 3; }));
    EXPECT_GE(clock.uptime() - t0, 10ms); // never early
    test::waitUntil([] { return false; }, 20ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(guarded);
    EXPECT_FALSE(cancelledFired);
    EXPECT_LT(std::abs(clock.now().secsTo(QDateTime::currentDateTimeUtc())), 2);
}

// A pool thread has an event dispatcher that never runs: its timers and sleepers must not wait on it.
TEST(SystemClockTest, TimersAndSleepsStartedOnAPoolThreadFire) {
    SystemClock clock;
    std::atomic<bool> fired = false;
    std::atomic<int> slept = 0; // 1: resumed off the main thread, 2: on it
    GlobalQueues::utility().async([&] {
        clock.after(2ms, nullptr, [&] { fired = true; });
        [](SystemClock& c, std::atomic<int>& out) -> QCoro::Task<void> {
            co_await c.sleep(2ms);
            out = isMainThread() ? 2 : 1;
        }(clock, slept);
    });
    EXPECT_TRUE(test::waitUntil([&] { return fired && slept != 0; }, 2000ms));
    EXPECT_EQ(slept, 1); // back on the pool
}

} // namespace
