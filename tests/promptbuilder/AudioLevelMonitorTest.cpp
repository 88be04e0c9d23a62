#include "promptbuilder/AudioLevelMonitor.h"
#include "runtime/Clock.h"
#include "support/runtime/TestEnvironment.h"
#include "support/runtime/TestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace ostrel {
namespace {

constexpr Clock::Duration kTick{1'000'000'000 / 30};

void tick(int count = 1) {
    auto& clock = dynamic_cast<ManualClock&>(Clock::shared());
    for (int i = 0; i < count; ++i) clock.advance(kTick);
}

const QList<float> kZeros(AudioLevelMonitor::barCount, 0.0f);

TEST(AudioLevelMonitorTest, StoppedMonitorsShowZeroBars) {
    AudioLevelMonitor monitor;
    EXPECT_EQ(monitor.levels.get(), kZeros);
    monitor.stop();
    test::drainMain();
    EXPECT_EQ(monitor.levels.get(), kZeros);
    // A level written while stopped waits for the next start.
    monitor.setLatestRMS(0.6f);
    tick(3);
    EXPECT_EQ(monitor.levels.get(), kZeros);
}

TEST(AudioLevelMonitorTest, TicksScrollTheLevelTowardsTheOldestBarWithJitter) {
    AudioLevelMonitor monitor;
    monitor.start();
    QList<float> previous = monitor.levels.get();
    for (int i = 0; i < 5; ++i) {
        tick();
        const QList<float> bars = monitor.levels.get();
        ASSERT_EQ(bars.size(), AudioLevelMonitor::barCount);
        for (float bar : bars) EXPECT_TRUE(bar >= 0 && bar <= 0.05f) << bar;
        EXPECT_NE(bars, previous); // the jitter moves a steady row
        previous = bars;
    }

    monitor.setLatestRMS(1.0f);
    tick();
    QList<float> bars = monitor.levels.get();
    EXPECT_GE(bars.last(), 0.95f);
    EXPECT_LE(bars.last(), 1.0f);
    EXPECT_LE(bars[11], 0.05f);

    // A level written once is sampled again on every tick: 13 ticks fill the row with it.
    monitor.setLatestRMS(0.5f);
    tick(AudioLevelMonitor::barCount);
    bars = monitor.levels.get();
    for (float bar : bars) EXPECT_NEAR(bar, 0.5f, 0.0501f);
    monitor.stop();
}

TEST(AudioLevelMonitorTest, StopZeroesEverythingAndARestartRisesFromTheNewestBar) {
    AudioLevelMonitor monitor;
    monitor.start();
    monitor.setLatestRMS(0.9f);
    tick(20);
    monitor.stop();
    test::drainMain();
    EXPECT_EQ(monitor.levels.get(), kZeros);
    EXPECT_EQ(monitor.latestRMS(), 0.0f);
    tick(2); // no timer runs
    EXPECT_EQ(monitor.levels.get(), kZeros);

    // Two starts in a row leave one tick running: one published row per tick.
    monitor.start();
    monitor.start();
    int published = 0;
    monitor.levels.subscribe(&monitor, [&](const QList<float>&) { ++published; });
    monitor.setLatestRMS(0.8f);
    tick();
    const QList<float> bars = monitor.levels.get();
    for (int i = 0; i < AudioLevelMonitor::barCount - 1; ++i) EXPECT_LE(bars[i], 0.05f) << i;
    EXPECT_GE(bars.last(), 0.75f);
    tick(3);
    EXPECT_EQ(published, 4);
    monitor.stop();
}

TEST(AudioLevelMonitorTest, LevelsWrittenFromAnotherThreadAreSampledUnderTheLock) {
    AudioLevelMonitor monitor;
    monitor.start();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) monitor.setLatestRMS(float(i % 10) / 10.0f);
        monitor.setLatestRMS(0.3f);
        done = true;
    });
    while (!done) tick();
    writer.join();
    tick();
    EXPECT_NEAR(monitor.levels.get().last(), 0.3f, 0.0501f);
    monitor.stop();
}

} // namespace
} // namespace ostrel
