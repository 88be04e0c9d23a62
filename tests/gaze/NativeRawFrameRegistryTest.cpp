#include "gaze/NativeRawFrameRegistry.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// `rows` rows of `width` pixels at four bytes a pixel (a row of 256 is 1 KiB).
QImage imageOf(qint64 rows, int width = 256) {
    QImage image(width, int(rows), QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

TEST(NativeRawFrameRegistry, EvictsTheOldestPastFourFramesOrTheByteBudget) {
    NativeRawFrameRegistry registry(4, 1024 * 100); // a row of 256 pixels is 1 KiB
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(registry.store(imageOf(10), QStringLiteral("f%1").arg(i), 1));
    EXPECT_EQ(registry.totals().order, (QList<QString>{"f2", "f3", "f4", "f5"}));
    EXPECT_FALSE(registry.claimForEncoding(QStringLiteral("f1"), 1));

    // The same id again: replaced and moved to the newest place, counted once.
    EXPECT_TRUE(registry.store(imageOf(20), QStringLiteral("f2"), 1));
    EXPECT_EQ(registry.totals().order, (QList<QString>{"f3", "f4", "f5", "f2"}));
    EXPECT_EQ(registry.totals().liveBytes, 50 * 1024);

    // Bytes: a 75 KiB image pushes out the oldest until the rest fits.
    EXPECT_TRUE(registry.store(imageOf(75), QStringLiteral("big"), 1));
    EXPECT_EQ(registry.totals().order, (QList<QString>{"f2", "big"}));
    EXPECT_LE(registry.totals().liveBytes, 100 * 1024);

    // An image over the whole budget empties the live set, itself included.
    EXPECT_FALSE(registry.store(imageOf(101), QStringLiteral("huge"), 1));
    EXPECT_EQ(registry.totals().liveFrames, 0);
    EXPECT_EQ(registry.totals().liveBytes, 0);
}

TEST(NativeRawFrameRegistry, ClaimsMoveImagesInFlightUnderTheirGeneration) {
    NativeRawFrameRegistry registry(4, 1024 * 100);
    registry.store(imageOf(10), QStringLiteral("a"), 2);
    registry.store(imageOf(10), QStringLiteral("b"), 2);
    EXPECT_FALSE(registry.claimForEncoding(QStringLiteral("a"), 1)); // another generation: stays live
    EXPECT_EQ(registry.totals().liveFrames, 2);
    const std::optional<QImage> claimed = registry.claimForEncoding(QStringLiteral("a"), 2);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->height(), 10);
    EXPECT_FALSE(registry.claimForEncoding(QStringLiteral("a"), 2)); // once

    // In flight it counts against nothing and no removal or eviction touches it.
    for (int i = 0; i < 6; ++i) registry.store(imageOf(30), QStringLiteral("n%1").arg(i), 2);
    registry.remove({QStringLiteral("a"), QStringLiteral("n5")});
    registry.removeAll();
    NativeRawFrameRegistry::Totals totals = registry.totals();
    EXPECT_EQ(totals.liveFrames, 0);
    EXPECT_EQ(totals.inFlightFrames, 1);
    EXPECT_EQ(totals.inFlightBytes, 10 * 1024);

    registry.releaseInFlight(QStringLiteral("nothing"));
    EXPECT_EQ(registry.totals().inFlightFrames, 1);
    registry.releaseInFlight(QStringLiteral("a"));
    totals = registry.totals();
    EXPECT_EQ(totals.inFlightFrames, 0);
    EXPECT_EQ(totals.inFlightBytes, 0);

    registry.setLiveGeneration(7);
    registry.removeAll();
    EXPECT_EQ(registry.liveGeneration(), 7u);
}

} // namespace
} // namespace ostrel
