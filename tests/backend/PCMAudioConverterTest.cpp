#include "backend/PCMAudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace ostrel;

namespace {

const PCMAudioFormat kOut{16000, 1, PCMSampleFormat::int16};

std::vector<float> sine(double frequency, double rate, int frames, double amplitude, int channels = 1, int offset = 0) {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(frames * channels));
    for (int i = 0; i < frames; ++i) {
        const float v =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * (i + offset) / rate));
        for (int c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

double rms(const std::vector<qint16>& x, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(x.size() - from));
}

// Share of the signal's energy at `frequency` (Goertzel), over whole periods.
double purity(const std::vector<qint16>& x, std::size_t from, double frequency, double rate) {
    const double w = 2 * std::numbers::pi * frequency / rate;
    double s1 = 0, s2 = 0, energy = 0;
    const std::size_t n = x.size() - from;
    for (std::size_t i = from; i < x.size(); ++i) {
        const double s = x[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += double(x[i]) * x[i];
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * power / (double(n) * energy);
}

// Feeds `frames`-sized buffers of a 48 kHz tone through one converter; the joined output.
std::vector<qint16> streamTone(double frequency, int buffers, int frames, std::vector<std::size_t>* sizes = nullptr) {
    auto converter = PCMAudioConverter::make({48000, 2, PCMSampleFormat::float32}, kOut);
    EXPECT_TRUE(converter);
    std::vector<qint16> joined;
    for (int b = 0; b < buffers; ++b) {
        const auto buffer = PCMAudioBuffer::fromFloat(48000, 2, sine(frequency, 48000, frames, 0.5, 2, b * frames));
        const auto out = converter->convert(buffer, static_cast<quint32>(16000.0 / 48000 * frames + 16));
        EXPECT_TRUE(out);
        if (!out) break;
        if (sizes) sizes->push_back(out->size());
        joined.insert(joined.end(), out->begin(), out->end());
    }
    return joined;
}

} // namespace

TEST(PCMAudioConverter, ResamplesA48kHzToneTo16kHzWithoutSeams) {
    std::vector<std::size_t> sizes;
    const std::vector<qint16> out = streamTone(1000, 10, 4800, &sizes);

    // 100 ms in, about 1600 samples out per buffer once the filter is primed; none are lost.
    for (std::size_t i = 1; i < sizes.size(); ++i) EXPECT_NEAR(double(sizes[i]), 1600, 2) << "buffer " << i;
    EXPECT_NEAR(double(out.size()), 16000, 100);

    // Past the filter's start-up the tone is intact: one pure 1 kHz sine at the same level.
    const std::size_t steady = out.size() - 12800; // whole periods (16 samples each)
    EXPECT_GT(purity(out, steady, 1000, 16000), 0.999);
    EXPECT_NEAR(rms(out, steady), 0.5 / std::sqrt(2.0) * 32768, 0.01 * 11585);

    // Buffer boundaries leave no trace: the same signal in one buffer gives the same samples.
    const std::vector<qint16> whole = streamTone(1000, 1, 48000);
    const std::size_t common = std::min(whole.size(), out.size());
    ASSERT_GT(common, 15000u);
    int maxDiff = 0;
    for (std::size_t i = 0; i < common; ++i) maxDiff = std::max(maxDiff, std::abs(whole[i] - out[i]));
    EXPECT_LE(maxDiff, 1);
}

TEST(PCMAudioConverter, KeepsSpeechBandAndFiltersAboveNewNyquist) {
    struct Case {
        double frequency;
        double minShare; // output level relative to the input's
        double maxShare;
    };
    // 12 kHz would fold back to 4 kHz in a plain decimator.
    const Case cases[] = {{300, 0.98, 1.02}, {7000, 0.9, 1.02}, {12000, 0, 0.01}, {20000, 0, 0.01}};
    for (const Case& c : cases) {
        const std::vector<qint16> out = streamTone(c.frequency, 5, 4800);
        const double share = rms(out, 1600) / (0.5 / std::sqrt(2.0) * 32768);
        EXPECT_GE(share, c.minShare) << c.frequency << " Hz";
        EXPECT_LE(share, c.maxShare) << c.frequency << " Hz";
    }
}

TEST(PCMAudioConverter, SampleFormatsAndChannelsAtTheOutputRate) {
    // 16-bit mono at 16 kHz passes unchanged, extremes included.
    const std::vector<qint16> samples{0, 1, -1, 32767, -32768, 1234, -4321};
    auto same = PCMAudioConverter::make({16000, 1, PCMSampleFormat::int16}, kOut);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->convert(PCMAudioBuffer::fromInt16(16000, 1, samples), 23), samples);

    // Half scale in every format, two equal channels: 16384 each.
    const std::vector<PCMAudioBuffer> halfScale{
        PCMAudioBuffer::fromFloat(16000, 2, {0.5f, 0.5f, -0.5f, -0.5f}),
        PCMAudioBuffer::fromInt16(16000, 2, {16384, 16384, -16384, -16384}),
        PCMAudioBuffer::fromInt32(16000, 2, {1 << 30, 1 << 30, -(1 << 30), -(1 << 30)}),
    };
    for (const PCMAudioBuffer& b : halfScale) {
        auto converter = PCMAudioConverter::make(b.format, kOut);
        ASSERT_TRUE(converter);
        EXPECT_EQ(converter->convert(b, 18), (std::vector<qint16>{16384, -16384})) << int(b.format.sampleFormat);
    }

    // Beyond full scale clips; a non-finite sample is silence; a partial frame is ignored.
    auto f = PCMAudioConverter::make({16000, 1, PCMSampleFormat::float32}, kOut);
    PCMAudioBuffer loud =
        PCMAudioBuffer::fromFloat(16000, 1, {1.5f, -1.5f, 1.0f, std::numeric_limits<float>::quiet_NaN()});
    loud.data.append("\x01\x02", 2);
    EXPECT_EQ(loud.frameCount(), 4);
    EXPECT_EQ(f->convert(loud, 20), (std::vector<qint16>{32767, -32768, 32767, 0}));
    EXPECT_EQ(f->convert(PCMAudioBuffer::fromFloat(16000, 1, {}), 16), std::vector<qint16>{});
}

TEST(PCMAudioConverter, RefusesUnusableFormats) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PCMAudioFormat badInputs[] = {
        {0, 1, PCMSampleFormat::float32},         {-16000, 1, PCMSampleFormat::float32},
        {nan, 1, PCMSampleFormat::float32},       {48000, 0, PCMSampleFormat::float32},
        {5'000'000, 1, PCMSampleFormat::float32}, // beyond 256:1
        {50, 1, PCMSampleFormat::float32},
    };
    for (const PCMAudioFormat& in : badInputs) EXPECT_FALSE(PCMAudioConverter::make(in, kOut)) << in.sampleRate;
    EXPECT_FALSE(PCMAudioConverter::make({48000, 1, PCMSampleFormat::float32}, {16000, 2, PCMSampleFormat::int16}));
    EXPECT_FALSE(PCMAudioConverter::make({48000, 1, PCMSampleFormat::float32}, {16000, 1, PCMSampleFormat::float32}));

    auto converter = PCMAudioConverter::make({48000, 1, PCMSampleFormat::float32}, kOut);
    ASSERT_TRUE(converter);
    EXPECT_EQ(converter->convert(PCMAudioBuffer::fromFloat(44100, 1, {0.1f, 0.2f}), 16), std::nullopt);
}
