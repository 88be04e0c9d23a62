#include "recording/TranscriptionWAV.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

std::shared_ptr<const AudioBuffer> buffer(double rate, int channels, qint64 frames, float value) {
    AudioBuffer b;
    b.format = AudioFormat{rate, channels, false};
    b.frameLength = frames;
    b.channels.assign(size_t(channels), std::vector<float>(size_t(frames), value));
    return std::make_shared<const AudioBuffer>(std::move(b));
}

TEST(TranscriptionWAV, MonoSixteenKilohertzAcrossAFormatChange) {
    // One second of 48 kHz stereo, then half a second of 16 kHz mono.
    std::vector<std::shared_ptr<const AudioBuffer>> chunks;
    for (int i = 0; i < 46; ++i) chunks.push_back(buffer(48000, 2, 1024, 0.25f));
    chunks.push_back(buffer(48000, 2, 48000 - 46 * 1024, 0.25f));
    chunks.push_back(buffer(16000, 1, 8000, -0.5f));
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
    EXPECT_FALSE(makeTranscriptionWAV({buffer(48000, 1, 0, 0), nullptr}));
}

} // namespace
} // namespace ostrel
