#include "backend/RecognizedBandCache.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

QByteArray key(char c) { return QByteArray(32, c); }

} // namespace

// The least recently used band goes first when there are more bands or bytes than allowed, and
// a band unused for the age allowed goes at the next use.
TEST(RecognizedBandCache, StaysWithinItsEntriesBytesAndAge) {
    ManualClock clock;
    {
        RecognizedBandCache cache({.entries = 2}, &clock);
        cache.insert(key('a'), QStringLiteral("first"));
        cache.insert(key('b'), QStringLiteral("second"));
        EXPECT_EQ(cache.find(key('a')), QStringLiteral("first")); // now the most recent
        cache.insert(key('c'), QStringLiteral("third"));
        EXPECT_EQ(cache.find(key('b')), std::nullopt);
        EXPECT_EQ(cache.find(key('a')), QStringLiteral("first"));
        EXPECT_EQ(cache.find(key('c')), QStringLiteral("third"));
        EXPECT_EQ(cache.count(), 2);
    }
    {
        RecognizedBandCache cache({.bytes = 1000}, &clock);
        cache.insert(key('a'), QString(200, u'x'));
        cache.insert(key('b'), QString(200, u'y'));
        EXPECT_EQ(cache.find(key('a')), std::nullopt);
        EXPECT_TRUE(cache.find(key('b')));
        EXPECT_LE(cache.bytes(), 1000);
        cache.insert(key('c'), QString(2000, u'z')); // more than all of it: not kept
        EXPECT_EQ(cache.find(key('c')), std::nullopt);
        EXPECT_TRUE(cache.find(key('b')));
    }
    {
        RecognizedBandCache cache({.age = std::chrono::minutes(10)}, &clock);
        cache.insert(key('a'), QStringLiteral("kept while used"));
        cache.insert(key('b'), QStringLiteral("left"));
        clock.advance(std::chrono::minutes(9));
        EXPECT_TRUE(cache.find(key('a')));
        clock.advance(std::chrono::minutes(9));
        EXPECT_TRUE(cache.find(key('a')));
        EXPECT_EQ(cache.find(key('b')), std::nullopt);
        clock.advance(std::chrono::minutes(10));
        EXPECT_EQ(cache.find(key('a')), std::nullopt);
        EXPECT_EQ(cache.count(), 0);
        EXPECT_EQ(cache.bytes(), 0);
    }
}

TEST(RecognizedBandCache, AKeyTellsBandsApartByEveryPixelAndTheirShape) {
    QImage band(40, 10, QImage::Format_RGB888);
    band.fill(Qt::white);
    QImage onePixel = band.copy();
    onePixel.setPixel(39, 9, qRgb(254, 255, 255));
    QImage turned(10, 40, QImage::Format_RGB888);
    turned.fill(Qt::white);
    EXPECT_EQ(RecognizedBandCache::key(band), RecognizedBandCache::key(band.copy()));
    EXPECT_NE(RecognizedBandCache::key(band), RecognizedBandCache::key(onePixel));
    EXPECT_NE(RecognizedBandCache::key(band), RecognizedBandCache::key(turned));
}
