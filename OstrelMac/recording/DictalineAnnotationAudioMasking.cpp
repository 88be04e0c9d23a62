#include "recording/DictalineAnnotationAudioMasking.h"

#include "recording/SileroVADDetector.h"
#include "recording/TranscriptionWAV.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

QList<DictalineAudioRange> normalizedExcludedRanges(const QList<DictalineAudioRange>& ranges, qint64 totalFrames) {
    if (totalFrames < 1) return {};
    QList<DictalineAudioRange> kept;
    for (const DictalineAudioRange& r : ranges) {
        const qint64 s = std::max<qint64>(std::min(r.start, totalFrames), 0);
        const qint64 e = std::min(r.end, totalFrames);
        if (e > s) kept.append({s, e});
    }
    std::sort(kept.begin(), kept.end(), [](const DictalineAudioRange& a, const DictalineAudioRange& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    QList<DictalineAudioRange> merged;
    for (const DictalineAudioRange& r : std::as_const(kept)) {
        if (!merged.isEmpty() && merged.last().end >= r.start)
            merged.last().end = std::max(merged.last().end, r.end);
        else
            merged.append(r);
    }
    return merged;
}

std::optional<qint64> totalFrameCount(const DictalinePCMBuffers& buffers) {
    qint64 total = 0;
    std::optional<double> rate;
    for (const auto& chunk : buffers) {
        if (!chunk) return std::nullopt;
        const AudioBuffer& b = *chunk;
        const double r = b.format.sampleRate;
        if (b.format.isInterleaved || b.format.channelCount < 1 || !std::isfinite(r) || r <= 0 ||
            !hasFloatChannelData(b))
            return std::nullopt;
        if (!rate) rate = r;
        if (std::abs(r - *rate) >= 0.001) return std::nullopt;
        if (b.frameLength > std::numeric_limits<qint64>::max() - total) return std::nullopt;
        total += b.frameLength;
    }
    return total;
}

std::optional<std::shared_ptr<AudioBuffer>> copyPCMBuffer(const AudioBuffer& buffer) {
    auto copy = std::make_shared<AudioBuffer>();
    copy->format = buffer.format;
    copy->frameLength = buffer.frameLength;
    const int channels = std::max(buffer.format.channelCount, 0);
    if (buffer.frameLength == 0) {
        copy->channels.assign(size_t(channels), {});
        return copy;
    }
    if (!hasFloatChannelData(buffer)) return std::nullopt;
    copy->channels.reserve(size_t(channels));
    for (int c = 0; c < channels; ++c) {
        const std::vector<float>& source = buffer.channels[size_t(c)];
        copy->channels.emplace_back(source.begin(), source.begin() + buffer.frameLength);
    }
    return copy;
}

std::optional<float> peakChannelRMS(const DictalinePCMBuffers& buffers) {
    float peak = 0.0f;
    for (const auto& chunk : buffers) {
        if (!chunk || !hasFloatChannelData(*chunk)) return std::nullopt;
        const AudioBuffer& b = *chunk;
        if (b.frameLength == 0 || b.format.channelCount == 0) continue;
        for (int c = 0; c < b.format.channelCount; ++c) {
            const float* samples = b.channels[size_t(c)].data();
            float sum = 0.0f;
            for (qint64 i = 0; i < b.frameLength; ++i) {
                const float s = samples[i];
                if (!std::isfinite(s)) return std::nullopt;
                sum += s * s;
                if (std::isinf(sum)) return std::nullopt;
            }
            const float rms = std::sqrt(sum / static_cast<float>(b.frameLength));
            if (!std::isfinite(rms)) return std::nullopt;
            peak = std::max(peak, rms);
        }
    }
    return peak;
}

std::optional<DictalineMaskedAudio> maskExcludedAudio(const DictalinePCMBuffers& buffers,
                                                      const QList<DictalineAudioRange>& excludedRanges,
                                                      qint64 totalFrames) {
    if (totalFrames < 0) return std::nullopt;
    for (const DictalineAudioRange& r : excludedRanges)
        if (r.end < r.start) return std::nullopt;
    if (buffers.empty()) {
        if (totalFrames != 0) return std::nullopt;
        return DictalineMaskedAudio{};
    }
    const std::optional<qint64> counted = totalFrameCount(buffers);
    if (!counted || *counted != totalFrames) return std::nullopt;
    const QList<DictalineAudioRange> ranges = normalizedExcludedRanges(excludedRanges, totalFrames);
    if (ranges.isEmpty()) {
        const std::optional<float> rms = peakChannelRMS(buffers);
        if (!rms) return std::nullopt;
        return DictalineMaskedAudio{buffers, {}, *rms};
    }

    DictalinePCMBuffers out;
    out.reserve(buffers.size());
    qint64 start = 0;
    for (const auto& chunk : buffers) {
        std::optional<std::shared_ptr<AudioBuffer>> copy = copyPCMBuffer(*chunk);
        if (!copy) return std::nullopt;
        AudioBuffer& b = **copy;
        const qint64 end = start + b.frameLength;
        for (const DictalineAudioRange& r : ranges) {
            if (r.end <= start) continue;
            if (r.start >= end) break;
            const qint64 lo = std::max(start, r.start) - start;
            const qint64 hi = std::min(end, r.end) - start;
            if (lo >= hi) continue;
            for (std::vector<float>& channel : b.channels) std::fill(channel.begin() + lo, channel.begin() + hi, 0.0f);
        }
        out.push_back(std::move(*copy));
        start = end;
    }
    if (start != totalFrames) return std::nullopt;
    const std::optional<float> rms = peakChannelRMS(out);
    if (!rms) return std::nullopt;
    return DictalineMaskedAudio{std::move(out), ranges, *rms};
}

bool maskedAudioContainsSpeech(const DictalinePCMBuffers& buffers, float maxRMS) {
    return SileroVADDetector::shared().containsSpeech(buffers, maxRMS);
}

} // namespace ostrel
