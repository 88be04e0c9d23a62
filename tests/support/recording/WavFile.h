#pragma once
// Test audio: a small reader of 16-bit PCM WAV files (header fields kept for checks) and spoken,
// silent and noisy fixtures rendered once per test program by espeak-ng and sox.

#include "platform/Devices.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace ostrel::test {

using AudioChunks = std::vector<std::shared_ptr<const AudioBuffer>>;

// Buffers as the recording hands them over: shared, never copied.
AudioChunks chunks(std::vector<AudioBuffer> buffers);

struct WavFile {
    QByteArray riff, wave, fmtId, dataId;
    quint32 chunkSize = 0, fmtSize = 0, sampleRate = 0, byteRate = 0, dataSize = 0;
    quint16 audioFormat = 0, channelCount = 0, blockAlign = 0, bitsPerSample = 0;
    std::vector<qint16> samples; // interleaved

    // The canonical 44-byte-header layout; nullopt when the bytes are not one.
    static std::optional<WavFile> parse(const QByteArray& bytes);
    // Any 16-bit PCM file (chunks in any order, extra chunks skipped).
    static std::optional<WavFile> read(const QString& path);

    // The samples as float buffers of `framesPerBuffer` frames, as the microphone tap hands them over.
    AudioChunks buffers(qint64 framesPerBuffer = 4096) const;
};

// Renders fixtures into a folder that lives as long as the test program. Each name is made once:
//   speech(rate, channels)  a spoken English sentence, about 3 s
//   silence(rate)           3 s of digital silence
//   noise(rate, kind)       3 s of quiet steady noise: microphone hiss (white) or a low rumble
//                           (brown), loud enough to pass the release check's level gate
// Empty path when espeak-ng or sox failed (the message is on the test log).
QString speechFixture(int sampleRate, int channels = 1);
QString silenceFixture(int sampleRate);
enum class NoiseKind { hiss, rumble };
QString noiseFixture(int sampleRate, NoiseKind kind);

} // namespace ostrel::test
