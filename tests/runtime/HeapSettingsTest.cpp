// The program's heap settings: a block above the mmap threshold is mapped on its own and unmapped
// when freed, and a thread arena's freed top above the trim threshold goes back, even after glibc
// by itself would have raised both thresholds.

#include "runtime/HeapSettings.h"

#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <malloc.h>

namespace ostrel {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
const HeapSettings& settings = HeapSettings::program;

// Written to, and seen to escape, so that the compiler keeps the allocation.
void* touched(std::size_t bytes) {
    void* block = std::malloc(bytes);
    std::memset(block, 1, bytes);
    asm volatile("" : : "r"(block) : "memory");
    return block;
}

class HeapSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::underSanitizer()) GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
        ASSERT_TRUE(settings.apply());
        // A mapped block freed, as Qt's start-up frees them: by itself glibc would now take
        // blocks up to its size from its arenas and keep twice that free at an arena's top.
        std::free(touched(3 * settings.mmapThreshold));
    }
};

TEST_F(HeapSettingsTest, ABlockAboveTheMmapThresholdIsMappedAndUnmappedWhenFreed) {
    for (const std::size_t bytes : {settings.mmapThreshold + 4096, 2 * settings.mmapThreshold}) {
        SCOPED_TRACE(bytes);
        const std::size_t before = mallinfo2().hblkhd;
        void* block = touched(bytes);
        EXPECT_GE(mallinfo2().hblkhd, before + bytes);
        std::free(block);
        EXPECT_EQ(mallinfo2().hblkhd, before);
    }
}

TEST_F(HeapSettingsTest, AThreadArenasFreedTopAboveTheTrimThresholdGoesBack) {
    constexpr int kBlocks = 64;
    constexpr std::size_t kBlock = 256 * 1024; // a turn's encodings on a worker thread, say
    std::size_t before = 0, peak = 0, after = 0;
    std::thread([&] {
        std::vector<void*> blocks;
        blocks.reserve(kBlocks); // before them, so that nothing in use is left above them
        before = mallinfo2().arena;
        for (int i = 0; i < kBlocks; ++i) blocks.push_back(touched(kBlock));
        peak = mallinfo2().arena;
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
        after = mallinfo2().arena;
    }).join();
    ASSERT_GE(peak, before + kBlocks * kBlock / 2) << "the blocks did not come from the arenas";
    EXPECT_LE(after, before + settings.trimThreshold + kMiB) << peak << " bytes at the peak, " << before << " before";
}

} // namespace
} // namespace ostrel
