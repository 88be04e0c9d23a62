// What the heap freed goes back to the system once the work that used it has ended and nothing
// has asked again for the delay; not before, and once for a burst of asks.

#include "runtime/HeapTrim.h"

#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

double residentAnonymousMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:")) return line.mid(8).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

TEST(HeapTrim, FreedMemoryGoesBackOnceTheAsksHaveStoppedForTheDelay) {
    if (test::underSanitizer()) GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
    auto clock = std::make_shared<ManualClock>();
    ServiceRegistry::instance().install<Clock>(clock);
    // 24 MB of blocks too small to be mapped on their own; seven of eight freed between blocks
    // still in use, as a turn's encodings leave them: the heap keeps their pages.
    std::vector<void*> blocks;
    for (int i = 0; i < 384; ++i) {
        blocks.push_back(std::malloc(64 * 1024));
        std::memset(blocks.back(), 1, 64 * 1024);
    }
    std::vector<void*> kept;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (i % 8 == 7)
            kept.push_back(blocks[i]);
        else
            std::free(blocks[i]);
    const double freed = residentAnonymousMB();

    HeapTrim& trim = HeapTrim::shared();
    trim.workEnded();
    clock->advance(9s);
    trim.workEnded(); // a second end restarts the wait
    clock->advance(9s);
    test::drainMain();
    EXPECT_TRUE(trim.isPending());
    EXPECT_GT(residentAnonymousMB(), freed - 4) << "trimmed before the asks stopped for the delay";
    clock->advance(1s);
    EXPECT_FALSE(trim.isPending());
    EXPECT_TRUE(test::waitUntil([&] { return residentAnonymousMB() < freed - 12; }, 5000ms))
        << residentAnonymousMB() << " MB resident, " << freed << " MB after the frees";
    for (void* block : kept) std::free(block);
}

} // namespace
} // namespace ostrel
