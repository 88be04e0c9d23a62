#include "recording/DictalineAnnotationAudioMasking.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrel;

namespace {

using Range = DictalineAudioRange;

std::shared_ptr<const AudioBuffer> buffer(qint64 frames, double rate = 48000, int channels = 1, float level = 0.5f) {
    auto b = std::make_shared<AudioBuffer>();
    b->format = AudioFormat{rate, channels, false};
    b->frameLength = frames;
    b->channels.assign(size_t(channels), std::vector<float>(size_t(frames), level));
    return b;
}

// Frames of channel `c` that are silent, as ranges over the concatenated buffers.
QList<Range> silent(const DictalinePCMBuffers& buffers, int c = 0) {
    QList<Range> out;
    qint64 at = 0;
    for (const auto& b : buffers) {
        for (qint64 i = 0; i < b->frameLength; ++i, ++at) {
            if (b->channels[size_t(c)][size_t(i)] != 0.0f) continue;
            if (!out.isEmpty() && out.last().end == at)
                out.last().end = at + 1;
            else
                out.append({at, at + 1});
        }
    }
    return out;
}

} // namespace

TEST(DictalineAnnotationAudioMasking, NormalisedRanges) {
    struct Case {
        QList<Range> in;
        qint64 total;
        QList<Range> out;
    };
    const Case cases[] = {
        {{{10, 20}, {15, 30}, {30, 40}}, 100, {{10, 40}}},
        {{{-5, 3}}, 100, {{0, 3}}},
        {{{120, 150}}, 100, {}},
        {{{90, 150}}, 100, {{90, 100}}},
        {{{5, 5}}, 100, {}},
        {{{50, 60}, {0, 10}}, 100, {{0, 10}, {50, 60}}},
        {{{0, 10}}, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizedExcludedRanges(c.in, c.total), c.out);
}

TEST(DictalineAnnotationAudioMasking, MasksCopiesAcrossBufferEdges) {
    const DictalinePCMBuffers input = {buffer(100, 48000, 2), buffer(100, 48000, 2)};
    const auto masked = maskExcludedAudio(input, {{90, 110}, {195, 260}}, 200);
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->ranges, (QList<Range>{{90, 110}, {195, 200}}));
    for (int c = 0; c < 2; ++c) EXPECT_EQ(silent(masked->buffers, c), (QList<Range>{{90, 110}, {195, 200}}));
    EXPECT_TRUE(silent(input).isEmpty()) << "the recording itself is untouched";
    EXPECT_FLOAT_EQ(masked->maxRMS, 0.5f * std::sqrt(0.9f)) << "the louder of the two buffers";

    const auto nothingToMask = maskExcludedAudio(input, {{5, 5}}, 200);
    ASSERT_TRUE(nothingToMask);
    EXPECT_EQ(nothingToMask->buffers[0], input[0]) << "no copy when nothing is masked";
    EXPECT_TRUE(nothingToMask->ranges.isEmpty());
    EXPECT_FLOAT_EQ(nothingToMask->maxRMS, 0.5f);

    const auto everything = maskExcludedAudio(input, {{0, 200}}, 200);
    ASSERT_TRUE(everything);
    EXPECT_EQ(everything->maxRMS, 0.0f);
    EXPECT_FALSE(maskedAudioContainsSpeech(everything->buffers, everything->maxRMS));
}

TEST(DictalineAnnotationAudioMasking, InputThatCannotBeMaskedSafely) {
    auto withNaN = std::make_shared<AudioBuffer>(*buffer(100));
    withNaN->channels[0][42] = std::nanf("");
    auto interleaved = std::make_shared<AudioBuffer>(*buffer(100));
    interleaved->format.isInterleaved = true;
    auto shortChannel = std::make_shared<AudioBuffer>(*buffer(100));
    shortChannel->channels[0].resize(50);
    struct Case {
        const char* name;
        DictalinePCMBuffers buffers;
        QList<Range> ranges;
        qint64 total;
        bool masks;
    };
    const Case cases[] = {
        {"negative total", {buffer(100)}, {}, -1, false},
        {"inverted range", {buffer(100)}, {{7, 3}}, 100, false},
        {"frames short of the total", {buffer(100), buffer(99)}, {{0, 10}}, 200, false},
        {"no buffers, no frames", {}, {}, 0, true},
        {"no buffers, some frames", {}, {}, 10, false},
        {"48000 then 44100 Hz", {buffer(100), buffer(100, 44100)}, {{0, 10}}, 200, false},
        {"48000 then 48000.0005 Hz", {buffer(100), buffer(100, 48000.0005)}, {{0, 10}}, 200, true},
        {"a NaN sample", {buffer(100), withNaN}, {{0, 10}}, 200, false},
        {"a NaN sample, nothing to mask", {withNaN}, {}, 100, false},
        {"interleaved", {interleaved}, {{0, 10}}, 100, false},
        {"channel data missing", {shortChannel}, {{0, 10}}, 100, false},
        {"no channels", {buffer(100, 48000, 0)}, {{0, 10}}, 100, false},
    };
    for (const Case& c : cases) {
        const auto masked = maskExcludedAudio(c.buffers, c.ranges, c.total);
        EXPECT_EQ(masked.has_value(), c.masks) << c.name;
    }
    const auto empty = maskExcludedAudio({}, {}, 0);
    EXPECT_TRUE(empty->buffers.empty());
    EXPECT_EQ(empty->maxRMS, 0.0f);
    EXPECT_FALSE(maskedAudioContainsSpeech({}, 0.5f));
}
