#include "recording/TranscriptionWAV.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ostrel {

namespace {

constexpr quint64 kMaxDataBytes = 4294967259ull; // 36 + data size must fit in 32 bits

bool hasSamples(const AudioBuffer& buffer) {
    if (buffer.frameLength <= 0 || buffer.format.channelCount <= 0) return false;
    if (!(buffer.format.sampleRate > 0) || !std::isfinite(buffer.format.sampleRate)) return false;
    return hasFloatChannelData(buffer);
}

void appendResampled(std::span<const float> samples, double sourceRate, std::vector<float>& out) {
    if (std::abs(sourceRate - kTranscriptionSampleRate) < 1.0) {
        out.insert(out.end(), samples.begin(), samples.end());
        return;
    }
    const size_t count = samples.size();
    const double ratio = sourceRate / kTranscriptionSampleRate;
    const double wanted = static_cast<double>(count) / ratio;
    if (count == 0 || !(wanted >= 1.0)) return;
    const size_t outCount = static_cast<size_t>(wanted);
    const size_t start = out.size();
    out.resize(start + outCount);
    float* dest = out.data() + start;
    for (size_t i = 0; i < outCount; ++i) {
        const double p = ratio * static_cast<double>(i);
        const size_t i0 = std::min(static_cast<size_t>(p), count - 1);
        const size_t i1 = std::min(i0 + 1, count - 1);
        const float f = static_cast<float>(p - static_cast<double>(i0));
        dest[i] = (1.0f - f) * samples[i0] + samples[i1] * f;
    }
}

void putU32(char* at, quint32 v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

void putU16(char* at, quint16 v) {
    at[0] = static_cast<char>(v & 0xff);
    at[1] = static_cast<char>(v >> 8);
}

} // namespace

bool hasFloatChannelData(const AudioBuffer& buffer) {
    if (buffer.frameLength < 0 || buffer.format.channelCount < 0 ||
        buffer.channels.size() < static_cast<size_t>(buffer.format.channelCount))
        return false;
    for (int c = 0; c < buffer.format.channelCount; ++c) {
        if (buffer.channels[c].size() < static_cast<size_t>(buffer.frameLength)) return false;
    }
    return true;
}

void appendMonoSamples(const AudioBuffer& buffer, std::vector<float>& out) {
    const size_t frames = static_cast<size_t>(buffer.frameLength);
    const int channelCount = buffer.format.channelCount;
    if (channelCount == 1) {
        out.insert(out.end(), buffer.channels[0].begin(), buffer.channels[0].begin() + frames);
        return;
    }
    const size_t start = out.size();
    out.resize(start + frames, 0.0f);
    const float scale = 1.0f / static_cast<float>(channelCount);
    for (int c = 0; c < channelCount; ++c) {
        const float* channel = buffer.channels[c].data();
        float* dest = out.data() + start;
        for (size_t i = 0; i < frames; ++i) dest[i] += scale * channel[i];
    }
}

std::vector<float> resampleTo16k(std::span<const float> samples, double sourceRate) {
    std::vector<float> out;
    appendResampled(samples, sourceRate, out);
    return out;
}

std::vector<float> transcriptionSamples(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers) {
    std::vector<float> out;
    std::vector<float> run;
    double runRate = 0;
    for (const auto& chunk : buffers) {
        if (!chunk || !hasSamples(*chunk)) continue;
        const AudioBuffer& buffer = *chunk;
        if (!run.empty() && buffer.format.sampleRate != runRate) {
            appendResampled(run, runRate, out);
            run.clear();
        }
        runRate = buffer.format.sampleRate;
        appendMonoSamples(buffer, run);
    }
    if (!run.empty()) {
        if (out.empty() && std::abs(runRate - kTranscriptionSampleRate) < 1.0)
            return run; // the common case: one 16 kHz run, no second copy
        appendResampled(run, runRate, out);
    }
    return out;
}

std::optional<QByteArray> encodeTranscriptionWAV(std::span<const float> samples) {
    const quint64 dataBytes = 2ull * samples.size();
    if (dataBytes > kMaxDataBytes) return std::nullopt;
    QByteArray wav(static_cast<qsizetype>(44 + dataBytes), Qt::Uninitialized);
    char* h = wav.data();
    std::memcpy(h, "RIFF", 4);
    putU32(h + 4, static_cast<quint32>(36 + dataBytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putU32(h + 16, 16);
    putU16(h + 20, 1); // PCM
    putU16(h + 22, 1); // one channel
    putU32(h + 24, 16000);
    putU32(h + 28, 32000);
    putU16(h + 32, 2);
    putU16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    putU32(h + 40, static_cast<quint32>(dataBytes));
    char* out = h + 44;
    for (const float x : samples) {
        qint16 value = 32767;
        if (!std::isnan(x)) value = static_cast<qint16>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
        putU16(out, static_cast<quint16>(value));
        out += 2;
    }
    return wav;
}

std::optional<QByteArray> makeTranscriptionWAV(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers) {
    if (std::none_of(buffers.begin(), buffers.end(), [](const auto& chunk) { return chunk && hasSamples(*chunk); }))
        return std::nullopt;
    const std::vector<float> samples = transcriptionSamples(buffers);
    // Samples that all resampled away still make a (silent) file: the recording existed.
    return encodeTranscriptionWAV(samples);
}

} // namespace ostrel
