#include "recording/TranscriptionWAV.h"

#include "support/recording/WavFile.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ostrel {
namespace {

AudioBuffer buffer(double rate, std::vector<std::vector<float>> channels) {
    AudioBuffer b;
    b.format = {rate, int(channels.size()), false};
    b.frameLength = channels.empty() ? 0 : qint64(channels[0].size());
    b.channels = std::move(channels);
    return b;
}

test::WavFile wavOf(std::vector<AudioBuffer> buffers) {
    const std::optional<QByteArray> bytes = makeTranscriptionWAV(test::chunks(std::move(buffers)));
    EXPECT_TRUE(bytes.has_value());
    const std::optional<test::WavFile> wav = test::WavFile::parse(bytes.value_or(QByteArray()));
    EXPECT_TRUE(wav.has_value());
    return wav.value_or(test::WavFile{});
}

TEST(TranscriptionWAV, WritesTheHeaderOfOneChannel16kPCM) {
    const test::WavFile wav = wavOf({buffer(44100, {std::vector<float>(44100, 0.1f)})});
    EXPECT_EQ(wav.riff, "RIFF");
    EXPECT_EQ(wav.wave, "WAVE");
    EXPECT_EQ(wav.fmtId, "fmt ");
    EXPECT_EQ(wav.dataId, "data");
    EXPECT_EQ(wav.fmtSize, 16u);
    EXPECT_EQ(wav.audioFormat, 1u);
    EXPECT_EQ(wav.channelCount, 1u);
    EXPECT_EQ(wav.sampleRate, 16000u);
    EXPECT_EQ(wav.byteRate, 32000u);
    EXPECT_EQ(wav.blockAlign, 2u);
    EXPECT_EQ(wav.bitsPerSample, 16u);
    EXPECT_EQ(wav.samples.size(), 16000u);
    EXPECT_EQ(wav.dataSize, 32000u);
    EXPECT_EQ(wav.chunkSize, 32036u);
}

TEST(TranscriptionWAV, ConvertsSamplesByClampingAndTruncating) {
    const float nan = std::nanf("");
    const test::WavFile wav = wavOf({buffer(16000, {{0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -3.0f, nan, 0.00002f}})});
    EXPECT_EQ(wav.samples, (std::vector<qint16>{16383, -16383, 32767, -32767, 32767, -32767, 32767, 0}));
}

TEST(TranscriptionWAV, MixesChannelsAndResamples) {
    // 48 kHz stereo: ratio exactly 3, every third frame, channels averaged.
    const test::WavFile stereo =
        wavOf({buffer(48000, {std::vector<float>(4800, 0.2f), std::vector<float>(4800, 0.4f)})});
    ASSERT_EQ(stereo.samples.size(), 1600u);
    for (qint16 s : stereo.samples) ASSERT_NEAR(s, 9830, 1);
    // Within 1 Hz of 16 kHz nothing is resampled.
    EXPECT_EQ(wavOf({buffer(16000.5, {std::vector<float>(1000, 0.1f)})}).samples.size(), 1000u);
}

TEST(TranscriptionWAV, KeepsAKnownSineThroughTheResampler) {
    const double frequency = 440;
    std::vector<float> left(48000), right(48000);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = right[i] = float(0.5 * std::sin(2 * std::numbers::pi * frequency * double(i) / 48000));
    }
    const test::WavFile wav = wavOf({buffer(48000, {left, right})});
    ASSERT_EQ(wav.samples.size(), 16000u);
    for (size_t i = 0; i < wav.samples.size(); ++i) {
        const double expected = 0.5 * std::sin(2 * std::numbers::pi * frequency * double(i) / 16000) * 32767;
        ASSERT_NEAR(wav.samples[i], expected, 2.0) << i;
    }
}

TEST(TranscriptionWAV, ResamplesEachRunFromItsOwnRate) {
    // The device changed mid-recording: 16 kHz, then 48 kHz, then 16 kHz again.
    const test::WavFile wav =
        wavOf({buffer(16000, {std::vector<float>(1600, 0.25f)}), buffer(48000, {std::vector<float>(4800, -0.25f)}),
               buffer(48000, {std::vector<float>(4800, -0.25f)}), buffer(16000, {std::vector<float>(160, 0.5f)})});
    ASSERT_EQ(wav.samples.size(), 1600u + 3200u + 160u);
    EXPECT_EQ(wav.samples.front(), 8191);
    EXPECT_EQ(wav.samples[1600], -8191);
    EXPECT_EQ(wav.samples[4799], -8191);
    EXPECT_EQ(wav.samples.back(), 16383);
}

TEST(TranscriptionWAV, RecordingsWithoutAudio) {
    EXPECT_FALSE(makeTranscriptionWAV({}).has_value());
    EXPECT_FALSE(makeTranscriptionWAV({nullptr}).has_value());
    EXPECT_FALSE(makeTranscriptionWAV(test::chunks({buffer(16000, {{}}), buffer(48000, {})})).has_value());
    // Declared frames with missing or short channel data are skipped, never read.
    AudioBuffer lying = buffer(16000, {{0.1f, 0.1f}});
    lying.frameLength = 1000;
    AudioBuffer noData = buffer(16000, {});
    noData.frameLength = 10;
    noData.format.channelCount = 1;
    EXPECT_FALSE(makeTranscriptionWAV(test::chunks({lying, noData})).has_value());

    // Two frames at 48 kHz resample to nothing: a file without samples.
    const std::optional<QByteArray> tiny = makeTranscriptionWAV(test::chunks({buffer(48000, {{0.1f, 0.2f}})}));
    ASSERT_TRUE(tiny.has_value());
    EXPECT_EQ(tiny->size(), 44);
    EXPECT_EQ(test::WavFile::parse(*tiny)->dataSize, 0u);

    // An empty buffer before a 16 kHz one does not set the rate.
    EXPECT_EQ(wavOf({buffer(48000, {{}}), buffer(16000, {std::vector<float>(300, 0.1f)})}).samples.size(), 300u);
}

std::shared_ptr<const AudioBuffer> filled(double rate, int channels, qint64 frames, float value) {
    AudioBuffer b;
    b.format = AudioFormat{rate, channels, false};
    b.frameLength = frames;
    b.channels.assign(size_t(channels), std::vector<float>(size_t(frames), value));
    return std::make_shared<const AudioBuffer>(std::move(b));
}

TEST(TranscriptionWAV, MonoSixteenKilohertzAcrossAFormatChange) {
    // One second of 48 kHz stereo, then half a second of 16 kHz mono.
    std::vector<std::shared_ptr<const AudioBuffer>> chunks;
    for (int i = 0; i < 46; ++i) chunks.push_back(filled(48000, 2, 1024, 0.25f));
    chunks.push_back(filled(48000, 2, 48000 - 46 * 1024, 0.25f));
    chunks.push_back(filled(16000, 1, 8000, -0.5f));
    const auto wav = makeTranscriptionWAV(chunks);
    ASSERT_TRUE(wav);
    ASSERT_GT(wav->size(), 44);
    EXPECT_EQ(wav->left(4), "RIFF");
    EXPECT_EQ(wav->mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint16>(wav->constData() + 22), 1);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav->constData() + 24), 16000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(wav->constData() + 34), 16);
    const quint32 dataBytes = qFromLittleEndian<quint32>(wav->constData() + 40);
    EXPECT_EQ(qsizetype(dataBytes), wav->size() - 44);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav->constData() + 4), dataBytes + 36);
    const double seconds = dataBytes / 32000.0;
    EXPECT_NEAR(seconds, 1.5, 0.02);
    // The last samples are the mono part, passed through at its own rate.
    EXPECT_NEAR(qFromLittleEndian<qint16>(wav->constData() + wav->size() - 2), -16384, 2);
}

TEST(TranscriptionWAV, NothingForEmptyBuffers) {
    EXPECT_FALSE(makeTranscriptionWAV({}));
    EXPECT_FALSE(makeTranscriptionWAV({filled(48000, 1, 0, 0), nullptr}));
}

} // namespace
} // namespace ostrel
