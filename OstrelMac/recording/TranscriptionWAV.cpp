#include "recording/TranscriptionWAV.h"

#include "backend/PCMAudioConverter.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {

constexpr int kRate = 16000;
constexpr qsizetype kHeaderBytes = 44;

void putLE32(QByteArray& out, qsizetype at, quint32 v) { qToLittleEndian(v, out.data() + at); }
void putLE16(QByteArray& out, qsizetype at, quint16 v) { qToLittleEndian(v, out.data() + at); }

void writeHeader(QByteArray& wav) {
    const quint32 dataBytes = quint32(wav.size() - kHeaderBytes);
    char* d = wav.data();
    memcpy(d, "RIFF", 4);
    putLE32(wav, 4, 36 + dataBytes);
    memcpy(d + 8, "WAVEfmt ", 8);
    putLE32(wav, 16, 16);
    putLE16(wav, 20, 1); // PCM
    putLE16(wav, 22, 1); // mono
    putLE32(wav, 24, kRate);
    putLE32(wav, 28, kRate * 2);
    putLE16(wav, 32, 2);
    putLE16(wav, 34, 16);
    memcpy(d + 36, "data", 4);
    putLE32(wav, 40, dataBytes);
}

} // namespace

std::optional<QByteArray> makeTranscriptionWAV(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers) {
    const PCMAudioFormat output{kRate, 1, PCMSampleFormat::int16};
    double seconds = 0;
    for (const auto& b : buffers)
        if (b && b->format.sampleRate > 0) seconds += double(b->frameLength) / b->format.sampleRate;
    QByteArray wav(kHeaderBytes, '\0');
    wav.reserve(kHeaderBytes + qsizetype(seconds * kRate * 2) + 4096);

    std::unique_ptr<PCMAudioConverter> converter;
    std::vector<float> interleaved;
    for (const auto& b : buffers) {
        if (!b || b->frameLength <= 0 || b->channels.empty()) continue;
        if (std::any_of(b->channels.begin(), b->channels.end(),
                        [&](const std::vector<float>& c) { return qint64(c.size()) < b->frameLength; }))
            continue;
        const int channels = int(b->channels.size());
        const PCMAudioFormat input{b->format.sampleRate, channels, PCMSampleFormat::float32};
        if (!converter || converter->inputFormat() != input) converter = PCMAudioConverter::make(input, output);
        if (!converter) continue;
        interleaved.resize(size_t(b->frameLength) * size_t(channels));
        for (int c = 0; c < channels; ++c)
            for (qint64 f = 0; f < b->frameLength; ++f)
                interleaved[size_t(f) * size_t(channels) + size_t(c)] = b->channels[size_t(c)][size_t(f)];
        const auto samples = converter->convert(PCMAudioBuffer::fromFloat(input.sampleRate, channels, interleaved),
                                                quint32(double(b->frameLength) * kRate / input.sampleRate) + 64);
        if (!samples) continue;
        for (qint16 s : *samples) {
            char le[2];
            qToLittleEndian(s, le);
            wav.append(le, 2);
        }
    }
    if (wav.size() == kHeaderBytes) return std::nullopt;
    writeHeader(wav);
    return wav;
}

} // namespace ostrel
