#include "gaze/GazeSampleStore.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>

namespace ostrel {
namespace {

constexpr quint64 kSecond = 1'000'000'000;

// A sample of the given turn time, fresh unless `stale`.
StoredGazeSample at(double turnTime, bool stale = false, quint64 received = 0, quint64 capture = 1) {
    StoredGazeSample s;
    s.turnTimeSec = stale ? 0 : turnTime;
    s.isStale = stale;
    s.receivedAtUptime = received;
    if (!stale) {
        s.windowKey = QStringLiteral("w");
        s.epochCaptureGeneration = capture;
    }
    return s;
}

TEST(GazeWindowEpochTimeline, StampsAgainstTheNewestEpochAtMostOneSecondOld) {
    GazeWindowEpochTimeline epochs;
    const CGRect screen(0, 0, 1000, 500), window(100, 100, 400, 200);
    epochs.publish(3, 10 * kSecond, 9 * kSecond, QStringLiteral("app|1|Doc|no-url"), window, screen);

    const StoredGazeSample fresh = StoredGazeSample::make(0.3, 0.4, std::nullopt, 25.0, 7, 2, 11 * kSecond, epochs);
    EXPECT_FALSE(fresh.isStale);
    EXPECT_DOUBLE_EQ(fresh.turnTimeSec, 2.0);
    EXPECT_EQ(fresh.windowKey, "app|1|Doc|no-url");
    EXPECT_EQ(fresh.epochCaptureGeneration, 3u);
    ASSERT_TRUE(fresh.windowNorm);
    EXPECT_DOUBLE_EQ(fresh.windowNorm->x, 0.5); // (300 - 100) / 400
    EXPECT_DOUBLE_EQ(fresh.windowNorm->y, 0.5); // (200 - 100) / 200
    EXPECT_EQ(fresh.status, "tracking");
    EXPECT_TRUE(fresh.isTracking);
    EXPECT_EQ(fresh.seq, 7u);
    EXPECT_EQ(fresh.generation, 2u);

    const StoredGazeSample late = StoredGazeSample::make(0.3, 0.4, std::nullopt, {}, {}, 2, 11 * kSecond + 1, epochs);
    EXPECT_TRUE(late.isStale);
    EXPECT_EQ(late.turnTimeSec, 0);
    EXPECT_FALSE(late.windowKey);
    EXPECT_FALSE(late.windowNorm);
    EXPECT_FALSE(late.epochCaptureGeneration);

    // An epoch published after the sample arrived is never used for it.
    const StoredGazeSample early = StoredGazeSample::make(0.3, 0.4, std::nullopt, {}, {}, 2, 10 * kSecond - 1, epochs);
    EXPECT_TRUE(early.isStale);
}

TEST(GazeWindowEpochTimeline, ClampsStatusAndWindowMapping) {
    GazeWindowEpochTimeline epochs;
    epochs.publish(1, kSecond, kSecond, QStringLiteral("k"), CGRect(500, 0, 500, 500), CGRect(0, 0, 1000, 500));
    epochs.publish(1, kSecond, kSecond, QStringLiteral("flat"), CGRect(500, 0, 0, 500), CGRect(0, 0, 1000, 500));
    // On equal publication times the lower slot wins: "k".
    const StoredGazeSample left =
        StoredGazeSample::make(0.1, 1.7, QStringLiteral("Tracking"), {}, {}, 1, kSecond, epochs);
    EXPECT_EQ(left.screenNorm, (CGPoint{0.1, 1.0}));
    ASSERT_TRUE(left.windowNorm);
    EXPECT_EQ(left.windowNorm->x, 0); // left of the window: pulled to its edge
    EXPECT_EQ(left.windowNorm->y, 1);
    EXPECT_TRUE(left.isTracking);
    const StoredGazeSample blink = StoredGazeSample::make(-3, 0.5, QStringLiteral("blink"), {}, {}, 1, kSecond, epochs);
    EXPECT_EQ(blink.screenNorm.x, 0);
    EXPECT_FALSE(blink.isTracking);

    EXPECT_FALSE(windowNormalizedPoint({0.5, 0.5}, CGRect(0, 0, 1000, 500), CGRect(500, 0, 0, 500)));
    // A rectangle with a negative size is read in standard form.
    EXPECT_EQ(windowNormalizedPoint({0.5, 0.5}, CGRect(0, 0, 1000, 500), CGRect(1000, 500, -1000, -500)),
              (CGPoint{0.5, 0.5}));

    GazeWindowEpochTimeline flatOnly;
    flatOnly.publish(1, kSecond, kSecond, QStringLiteral("flat"), CGRect(500, 0, 0, 500), CGRect(0, 0, 1000, 500));
    const StoredGazeSample flat = StoredGazeSample::make(0.5, 0.5, std::nullopt, {}, {}, 1, kSecond, flatOnly);
    EXPECT_FALSE(flat.isStale);
    EXPECT_EQ(flat.windowKey, "flat");
    EXPECT_FALSE(flat.windowNorm);
}

TEST(GazeWindowEpochTimeline, KeepsSixteenEpochsAndTheSeventeenthTakesTheFirstSlot) {
    GazeWindowEpochTimeline epochs;
    for (quint64 i = 1; i <= 16; ++i)
        epochs.publish(1, i * kSecond, 0, QStringLiteral("e%1").arg(i), CGRect(0, 0, 10, 10), CGRect(0, 0, 10, 10));
    EXPECT_EQ(epochs.epoch(kSecond)->epochID, 1u);
    const GazeWindowEpoch last =
        epochs.publish(1, 100 * kSecond, 0, QStringLiteral("e17"), CGRect(0, 0, 10, 10), CGRect(0, 0, 10, 10));
    EXPECT_EQ(last.epochID, 17u);
    // The first epoch is gone: nothing was published at or before 1.5 s any more.
    EXPECT_FALSE(epochs.epoch(kSecond + kSecond / 2));
    EXPECT_EQ(epochs.epoch(2 * kSecond)->epochID, 2u);
    EXPECT_EQ(epochs.epoch(101 * kSecond)->windowKey, "e17");
}

TEST(GazeSampleStore, TheRingKeepsTheNewest8192AndTheAgeTrimCutsFromTheOldestEnd) {
    GazeSampleStore store;
    for (int i = 0; i <= GazeSampleStore::capacity; ++i) store.append(at(0, false, quint64(i)));
    EXPECT_EQ(store.count(), GazeSampleStore::capacity);
    EXPECT_EQ(store.samples(0, 0, {}).value.first().receivedAtUptime, 1u);

    GazeSampleStore trimmed;
    for (double t : {5.0, 8.0, 12.0, 6.0, 30.0}) trimmed.append(at(t));
    trimmed.append(at(0, true)); // a stale sample never trims
    EXPECT_EQ(trimmed.count(), 6);
    trimmed.append(at(70)); // cutoff 10 s: 5 and 8 go, the run stops at 12 (6 after it stays)
    const QList<StoredGazeSample> left = trimmed.samples(0, 100, {}).value;
    QList<double> times;
    for (const StoredGazeSample& s : left) times << s.turnTimeSec;
    EXPECT_EQ(times, (QList<double>{12, 6, 30, 70}));
    EXPECT_EQ(trimmed.latestSample()->turnTimeSec, 70);
}

// Every Quick Answer press opens the gaze link, most often with no companion to send a sample.
TEST(GazeSampleStore, TheRingTakesMemoryOnlyOnceASampleComes) {
    if (test::underSanitizer()) GTEST_SKIP() << "the sanitizer's allocator does not count in glibc's figures";
    const auto heapInUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const std::size_t before = heapInUse();
    auto store = std::make_unique<GazeSampleStore>();
    EXPECT_LT(heapInUse() - before, 64u * 1024) << "an empty store";
    EXPECT_EQ(store->latestSample(), std::nullopt);
    EXPECT_TRUE(store->samples(0, 100, {}).value.isEmpty());
    EXPECT_EQ(store->nearestSample(0, 1, {}).value, std::nullopt);
    EXPECT_EQ(store->latestTrackingUptime(), std::nullopt);
    store->append(at(1));
    EXPECT_GT(heapInUse() - before, 1024u * 1024) << "the ring, once a sample came";
    EXPECT_EQ(store->latestSample()->turnTimeSec, 1);
}

TEST(GazeSampleStore, QueriesFilterRejectAndBreakTies) {
    GazeSampleStore store;
    store.append(at(0.9, false, 1));
    store.append(at(1.1, false, 2));
    store.append(at(1.0, true, 3));      // stale: rejected when in range
    store.append(at(1.05, false, 4, 9)); // another capture
    store.append(at(1.1, false, 5));     // same distance as 0.9, later
    const GazeSampleFilter capture1{std::nullopt, std::nullopt, std::nullopt, 1};

    // The stale sample has turn time 0: out of the tolerance around 1.0.
    auto nearest = store.nearestSample(1.0, 0.2, capture1);
    ASSERT_TRUE(nearest.value);
    EXPECT_EQ(nearest.value->receivedAtUptime, 1u); // the earlier of two at equal distance
    EXPECT_EQ(nearest.rejected, 1);                 // the other capture

    nearest = store.nearestSample(0.0, 0.05, {});
    EXPECT_FALSE(nearest.value);
    EXPECT_EQ(nearest.rejected, 1); // the stale sample, within the tolerance

    // Without a capture generation the other capture counts; uptime bounds filter.
    nearest = store.nearestSample(1.04, 0.2, {std::nullopt, 2, 4, std::nullopt});
    EXPECT_EQ(nearest.value->receivedAtUptime, 4u);

    auto range = store.samples(0.9, 1.1, capture1);
    EXPECT_EQ(range.value.size(), 3);
    EXPECT_EQ(range.rejected, 1);
    EXPECT_EQ(range.value.first().receivedAtUptime, 1u);

    EXPECT_EQ(store.trackingSampleCount({}, 0), 0);
    EXPECT_EQ(store.trackingSampleCount({}, 3), 3);
    EXPECT_EQ(store.trackingSampleCount({std::nullopt, 3, std::nullopt, std::nullopt}, 10), 3);
    EXPECT_EQ(store.latestTrackingUptime(), 5u);

    GazeSampleStore empty;
    EXPECT_FALSE(empty.latestSample());
    EXPECT_FALSE(empty.latestTrackingUptime());
}

TEST(GazeSampleStore, QueriesOverManyTurnsAgreeWithAPlainScan) {
    GazeSampleStore store;
    QList<StoredGazeSample> kept; // what the store must hold, oldest first
    quint32 seed = 7;
    const auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % quint32(n));
    };
    double turnTime = 0;
    for (quint64 i = 0; i < 9000; ++i) { // past the ring's size
        const int roll = next(100);
        if (roll < 3) turnTime = next(30) / 10.0; // a new turn
        turnTime += next(3) / 100.0;
        StoredGazeSample s = at(turnTime, roll >= 3 && roll < 8, i, quint64(1 + next(2)));
        s.generation = quint64(next(2));
        store.append(s);
        kept.append(s);
        if (kept.size() > GazeSampleStore::capacity) kept.removeFirst();
        const double cutoff = s.turnTimeSec - GazeSampleStore::maxDurationSec;
        while (cutoff > 0 && !kept.isEmpty() && kept.first().turnTimeSec < cutoff) kept.removeFirst();
        if (i % 7) continue;
        const double t = next(400) / 10.0, d = next(30) / 100.0;
        const GazeSampleFilter filter{quint64(next(2)), std::nullopt, std::nullopt,
                                      next(2) ? std::optional<quint64>(1) : std::nullopt};
        // The plain answers.
        std::optional<StoredGazeSample> nearest;
        QList<quint64> range;
        int nearRejected = 0, rangeRejected = 0;
        for (const StoredGazeSample& k : kept) {
            if (k.generation != *filter.generation) continue;
            const bool bad =
                k.isStale || (filter.captureGeneration && k.epochCaptureGeneration != filter.captureGeneration);
            if (std::abs(k.turnTimeSec - t) <= d) {
                if (bad) {
                    ++nearRejected;
                } else if (!nearest || std::abs(k.turnTimeSec - t) < std::abs(nearest->turnTimeSec - t) ||
                           (std::abs(k.turnTimeSec - t) == std::abs(nearest->turnTimeSec - t) &&
                            k.turnTimeSec < nearest->turnTimeSec)) {
                    nearest = k;
                }
            }
            if (k.turnTimeSec >= t && k.turnTimeSec <= t + 1) {
                if (bad)
                    ++rangeRejected;
                else
                    range << k.receivedAtUptime;
            }
        }
        const auto got = store.nearestSample(t, d, filter);
        ASSERT_EQ(got.value.has_value(), nearest.has_value()) << i;
        if (nearest) {
            EXPECT_EQ(got.value->receivedAtUptime, nearest->receivedAtUptime) << i;
        }
        EXPECT_EQ(got.rejected, nearRejected) << i;
        const auto span = store.samples(t, t + 1, filter);
        QList<quint64> spanIDs;
        for (const StoredGazeSample& s : span.value) spanIDs << s.receivedAtUptime;
        EXPECT_EQ(spanIDs, range) << i;
        EXPECT_EQ(span.rejected, rangeRejected) << i;
    }
    EXPECT_EQ(store.count(), kept.size());
    EXPECT_FALSE(store.nearestSample(qQNaN(), 1, {}).value);
    EXPECT_TRUE(store.samples(1, qQNaN(), {}).value.isEmpty());
}

} // namespace
} // namespace ostrel
