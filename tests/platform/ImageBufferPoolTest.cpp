// The pool of large window pictures: a freed picture's memory serves the next one of about its
// size, a few free blocks at most are kept and all go once no picture was asked for a while,
// and a picture may outlive its pool or be let go on another thread.

#include "platform/ImageBufferPool.h"

#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QColorSpace>
#include <gtest/gtest.h>

#include <thread>

namespace ostrel {
namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

class ImageBufferPoolTest : public ::testing::Test {
protected:
    void SetUp() override { ServiceRegistry::instance().install<Clock>(clock); }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(ImageBufferPoolTest, AFreedPicturesMemoryServesTheNextOfAboutItsSize) {
    struct Case {
        const char* name;
        QSize first, next;
        bool reused;
    };
    const Case cases[] = {
        {"the same size", {2560, 1440}, {2560, 1440}, true},
        {"a little smaller", {2560, 1440}, {2400, 1300}, true},
        {"under half its size", {3840, 2160}, {1920, 1080}, false},
        {"larger", {2560, 1440}, {2560, 1441}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBufferPool pool(kMiB);
        const uchar* first = nullptr;
        {
            QImage image = pool.image(c.first.width(), c.first.height(), QImage::Format_RGB32);
            ASSERT_FALSE(image.isNull());
            image.fill(Qt::red); // writable all over
            first = image.constBits();
            EXPECT_EQ(pool.totals().busyBlocks, 1u);
        }
        EXPECT_EQ(pool.totals().idleBlocks, 1u);
        const QImage next = pool.image(c.next.width(), c.next.height(), QImage::Format_RGB32);
        ASSERT_FALSE(next.isNull());
        EXPECT_EQ(next.size(), c.next);
        EXPECT_EQ(next.constBits() == first, c.reused);
        EXPECT_EQ(pool.totals().blocksMapped, c.reused ? 1u : 2u);
    }
}

TEST_F(ImageBufferPoolTest, SmallPicturesComeFromTheHeap) {
    ImageBufferPool pool(8 * kMiB);
    const QImage small = pool.image(1440, 900, QImage::Format_RGB32); // 4.9 MiB
    ASSERT_FALSE(small.isNull());
    EXPECT_EQ(pool.totals().blocksMapped, 0u);
    EXPECT_EQ(pool.totals().busyBlocks, 0u);
    EXPECT_TRUE(pool.image(0, 10, QImage::Format_RGB32).isNull());
}

TEST_F(ImageBufferPoolTest, AFewFreeBlocksAreKeptAndAllGoOnceNoPictureWasAskedFor) {
    ImageBufferPool pool(kMiB);
    {
        std::vector<QImage> held;
        for (int i = 0; i < 5; ++i) held.push_back(pool.image(1024, 1024, QImage::Format_RGB32));
        EXPECT_EQ(pool.totals().busyBlocks, 5u);
    }
    EXPECT_EQ(pool.totals().idleBlocks, ImageBufferPool::maxIdleBlocks);
    EXPECT_EQ(pool.totals().busyBlocks, 0u);
    test::drainMain();

    // A picture asked for meanwhile keeps them for another quiet time from then.
    clock->advance(ImageBufferPool::idleRelease - std::chrono::seconds(1));
    QImage kept = pool.image(1024, 1024, QImage::Format_RGB32);
    EXPECT_EQ(pool.totals().blocksMapped, 5u);
    clock->advance(std::chrono::seconds(2));
    EXPECT_EQ(pool.totals().idleBlocks, ImageBufferPool::maxIdleBlocks - 1);
    clock->advance(ImageBufferPool::idleRelease);
    EXPECT_EQ(pool.totals().idleBlocks, 0u);

    // One held past the quiet time is unmapped when it is let go.
    kept = QImage();
    EXPECT_EQ(pool.totals().idleBlocks, 0u);
    EXPECT_EQ(pool.totals().busyBlocks, 0u);
}

TEST_F(ImageBufferPoolTest, APictureOutlivesItsPoolAndMayBeLetGoOnAnotherThread) {
    QImage survivor;
    std::vector<QImage> others;
    {
        ImageBufferPool pool(kMiB);
        survivor = pool.image(1024, 1024, QImage::Format_ARGB32);
        for (int i = 0; i < 4; ++i) others.push_back(pool.image(1024, 1024, QImage::Format_ARGB32));
    }
    survivor.fill(Qt::blue);
    EXPECT_EQ(survivor.pixel(1023, 1023), qRgb(0, 0, 255));
    std::thread elsewhere([moved = std::move(others)]() mutable { moved.clear(); });
    elsewhere.join();
    survivor = QImage();
    test::drainMain();
    clock->advance(ImageBufferPool::idleRelease);
}

TEST_F(ImageBufferPoolTest, ACopyIsWhatQImageCopyMakes) {
    QImage source(1200, 1000, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) source.setPixel(x, y, qRgb(x % 256, y % 256, (x ^ y) % 256));
    source.setDevicePixelRatio(2);
    source.setDotsPerMeterX(5000);
    source.setColorSpace(QColorSpace::SRgb);
    ImageBufferPool pool(kMiB);
    for (const QRect& rect : {QRect(0, 0, 1200, 1000), QRect(17, 33, 1100, 900), QRect(-10, 0, 1200, 1000)}) {
        SCOPED_TRACE(rect.x());
        const QImage copy = pool.copy(source, rect);
        const QImage expected = source.copy(rect);
        EXPECT_EQ(copy, expected);
        EXPECT_EQ(copy.format(), expected.format());
        EXPECT_EQ(copy.devicePixelRatio(), 2.0);
        EXPECT_EQ(copy.dotsPerMeterX(), 5000);
        EXPECT_EQ(copy.colorSpace(), expected.colorSpace());
    }
    EXPECT_EQ(pool.totals().blocksMapped, 1u); // the one outside the source is QImage's own
}

} // namespace
} // namespace ostrel
