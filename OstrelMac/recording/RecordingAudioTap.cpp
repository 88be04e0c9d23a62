// The microphone tap's per-buffer work on the audio thread and the reset of its time line.

#include "recording/RecordingAudioTap.h"

#include "backend/PCMAudioConverter.h"
#include "promptbuilder/AudioLevelMonitor.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace ostrel {

// ---- Measurements (outside the lock) ----

std::optional<AudioBuffer> AudioTapLock::copyPCMBuffer(const AudioBuffer& buffer) {
    if (buffer.frameLength < 0) return std::nullopt;
    AudioBuffer copy;
    copy.format = buffer.format;
    copy.frameLength = buffer.frameLength;
    // A buffer without frames needs no samples: it is copied as an empty buffer.
    if (buffer.frameLength == 0) {
        copy.channels.resize(buffer.channels.size());
        return copy;
    }
    if (buffer.channels.empty()) return std::nullopt;
    copy.channels.reserve(buffer.channels.size());
    for (const auto& channel : buffer.channels) {
        if (qint64(channel.size()) < buffer.frameLength) return std::nullopt;
        copy.channels.emplace_back(channel.begin(), channel.begin() + buffer.frameLength);
    }
    return copy;
}

std::vector<float> AudioTapLock::channelRMS(const AudioBuffer& buffer) {
    std::vector<float> rms;
    if (buffer.channels.empty() || buffer.frameLength <= 0) return rms;
    const double frames = double(std::max<qint64>(buffer.frameLength, 1));
    rms.reserve(buffer.channels.size());
    for (const auto& channel : buffer.channels) {
        double sum = 0;
        for (qint64 i = 0; i < buffer.frameLength; ++i) sum += double(channel[size_t(i)]) * double(channel[size_t(i)]);
        rms.push_back(float(std::sqrt(sum / frames)));
    }
    return rms;
}

std::optional<AudioTapLock::ChannelSquareSums> AudioTapLock::channelSquareSums(const AudioBuffer& buffer) {
    if (buffer.channels.empty() || buffer.frameLength <= 0) return std::nullopt;
    ChannelSquareSums out;
    out.frameCount = buffer.frameLength;
    out.sums.reserve(buffer.channels.size());
    for (const auto& channel : buffer.channels) {
        double sum = 0;
        for (qint64 i = 0; i < buffer.frameLength; ++i) sum += double(channel[size_t(i)]) * double(channel[size_t(i)]);
        out.sums.push_back(sum);
    }
    return out;
}

// ---- The audio thread ----

void AudioTapLock::handleTapBuffer(const AudioBuffer& buffer, quint64 generation) {
    const QDateTime arrivedAt = clock_.now();
    const Clock::Duration arrivedAtUptime = clock_.uptime();
    std::optional<AudioBuffer> owned = copyPCMBuffer(buffer);
    if (!owned) return;
    auto chunk = std::make_shared<const AudioBuffer>(std::move(*owned));

    const std::vector<float> rms = channelRMS(*chunk);
    const float peak = rms.empty() ? 0.0f : *std::max_element(rms.begin(), rms.end());
    const std::optional<ChannelSquareSums> sums = channelSquareSums(*chunk);
    const double rate = chunk->format.sampleRate;
    const double duration = std::isfinite(rate) && rate > 0 ? double(chunk->frameLength) / rate : 0;

    const bool hasLevel = !rms.empty();
    const float level = std::min(peak * 14.0f, 1.0f);

    std::shared_ptr<DictalineDeixisTransporting> deixis;
    {
        std::lock_guard lock(mutex_);
        AudioTapState& s = state_;
        if (s.generation != generation) return;
        deixis = s.deixisSink;
        if (s.chunks.empty()) s.firstChunkUptime = arrivedAtUptime;
        s.chunks.push_back(chunk);
        s.acceptedAudioDuration += duration;
        const DictalineAudioRange range{s.acceptedAudioFrameCount, s.acceptedAudioFrameCount + chunk->frameLength};
        s.acceptedAudioFrameCount = range.end;
        if (s.dictalineSpeechSink && !range.isEmpty()) s.dictalineSpeechSink(chunk, generation, range);
        if (hasLevel) {
            if (sums) {
                if (s.channelSquareSums.size() != sums->sums.size()) {
                    s.channelSquareSums.assign(sums->sums.size(), 0.0);
                    s.channelFrameCount = 0;
                }
                for (size_t i = 0; i < sums->sums.size(); ++i) s.channelSquareSums[i] += sums->sums[i];
                s.channelFrameCount += sums->frameCount;
                s.maxObservedRMS = std::max(s.maxObservedRMS, peak);
            }
            // The monitor's lock is taken after the tap's, never the other way round.
            if (s.audioLevelSink)
                s.audioLevelSink(level);
            else if (levelMonitor_)
                levelMonitor_->setLatestRMS(level);
        }
    }
    if (deixis) {
        // The pointing stream takes interleaved samples.
        const size_t channels = chunk->channels.size();
        std::vector<float> interleaved(size_t(chunk->frameLength) * channels);
        for (size_t c = 0; c < channels; ++c)
            for (qint64 f = 0; f < chunk->frameLength; ++f)
                interleaved[size_t(f) * channels + c] = chunk->channels[c][size_t(f)];
        deixis->appendAudio(PCMAudioBuffer::fromFloat(rate, int(channels), interleaved), arrivedAt);
    }
}

std::shared_ptr<DictalineDeixisTransporting> AudioTapState::startEmptyTimeline() {
    dictalineSpeechSink = nullptr;
    dictalineAnnotationClosingBoundary.reset();
    ++generation;
    chunks.clear();
    acceptedAudioDuration = 0;
    acceptedAudioFrameCount = 0;
    return std::exchange(deixisSink, nullptr);
}

} // namespace ostrel
