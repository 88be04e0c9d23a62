// Audio capture: the input tap, its audio-thread bookkeeping, the health watchdog, the rebuild of a
// dead route and the swap to a fresh engine on stop.

#include "recording/RecordingStateManager.h"

#include "foundation/Loc.h"
#include "promptbuilder/AudioLevelMonitor.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "ui/WidgetWindowManager.h"

#include "backend/PCMAudioConverter.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

// ---- Measurements (outside the lock) ----

std::optional<AudioBuffer> RecordingStateManager::copyPCMBuffer(const AudioBuffer& buffer) {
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

std::vector<float> RecordingStateManager::channelRMS(const AudioBuffer& buffer) {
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

std::optional<RecordingStateManager::ChannelSquareSums>
RecordingStateManager::channelSquareSums(const AudioBuffer& buffer) {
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

void RecordingStateManager::AudioTapLock::handleTapBuffer(const AudioBuffer& buffer, quint64 generation) {
    const QDateTime arrivedAt = clock_.now();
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

// ---- The GUI thread ----

void RecordingStateManager::installAudioTap(AudioEngine& engine, const AudioFormat&) {
    assertMainThread();
    const quint64 generation = audioTapLock->withLock([](AudioTapState& s) { return s.generation; });
    std::weak_ptr<AudioTapLock> weakTap = audioTapLock;
    engine.installTap(AudioEngine::defaultBufferSize, [weakTap, generation](const AudioBuffer& buffer) {
        if (auto tap = weakTap.lock()) tap->handleTapBuffer(buffer, generation);
    });
}

bool RecordingStateManager::tryStartEngine() {
    const AudioFormat format = audioEngine->inputFormat();
    if (!format.isUsable()) return false;
    installAudioTap(*audioEngine, format);
    try {
        audioEngine->start();
    } catch (const std::exception&) {
        audioEngine->removeTap();
        return false;
    }
    deps_.levelMonitor->start();
    deps_.levelMonitor->setOwnsTap(false);
    armAudioWatchdog();
    return true;
}

void RecordingStateManager::startAudioEngine() {
    assertMainThread();
    if (tryStartEngine()) return;
    // A failed start arms no watchdog: the recording goes on until it is stopped or cancelled.
    if (audioWatchdogRetried) {
        showMicErrorHint();
        return;
    }
    audioWatchdogRetried = true;
    rebuildAudioEngine();
}

void RecordingStateManager::armAudioWatchdog() {
    if (audioHealthWatchdog) audioHealthWatchdog->cancel();
    audioHealthWatchdog = clock().after(Clock::fromSeconds(audioHealthWatchdogDelay), this, [this] {
        audioHealthWatchdog.reset();
        if (isRecording.get()) checkAudioHealth();
    });
}

void RecordingStateManager::checkAudioHealth() {
    assertMainThread();
    const auto [chunkCount, maxRMS] =
        audioTapLock->withLock([](AudioTapState& s) { return std::pair(s.chunks.size(), s.maxObservedRMS); });
    if (chunkCount > 0 && maxRMS > audioDeadRouteRMSThreshold) return;
    if (audioWatchdogRetried) {
        cancelRecording();
        showMicErrorHint();
        return;
    }
    audioWatchdogRetried = true;
    rebuildAudioEngine();
}

void RecordingStateManager::rebuildAudioEngine() {
    assertMainThread();
    const double now = clock().uptimeSeconds();
    if (now - lastAudioEngineRebuildAt < audioEngineRebuildCooldown) return;
    lastAudioEngineRebuildAt = now;
    stopAudioEngine();
    resetAudioTimeline();
    if (!tryStartEngine()) showMicErrorHint();
}

void RecordingStateManager::abortAudioCapture() {
    assertMainThread();
    if (audioHealthWatchdog) audioHealthWatchdog->cancel();
    audioHealthWatchdog.reset();
    audioWatchdogRetried = false;
    lastAudioEngineRebuildAt = 0;
    stopAudioEngine();
}

std::shared_ptr<DictalineDeixisTransporting> RecordingStateManager::takeDeixisSink() {
    return audioTapLock->withLock([](AudioTapState& s) { return std::exchange(s.deixisSink, nullptr); });
}

void RecordingStateManager::closeAcceptedAudioTimeline(bool cancelDeixis) {
    auto deixis = audioTapLock->withLock([](AudioTapState& s) {
        s.dictalineSpeechSink = nullptr;
        ++s.generation;
        return std::exchange(s.deixisSink, nullptr);
    });
    if (!deixis) return;
    if (cancelDeixis)
        deixis->cancel();
    else
        deixis->endTurn();
}

std::shared_ptr<DictalineDeixisTransporting> RecordingStateManager::AudioTapState::startEmptyTimeline() {
    dictalineSpeechSink = nullptr;
    dictalineAnnotationClosingBoundary.reset();
    ++generation;
    chunks.clear();
    acceptedAudioDuration = 0;
    acceptedAudioFrameCount = 0;
    return std::exchange(deixisSink, nullptr);
}

void RecordingStateManager::resetAudioTimeline() {
    auto deixis = audioTapLock->withLock([](AudioTapState& s) {
        s.maxObservedRMS = 0;
        return s.startEmptyTimeline();
    });
    if (deixis) deixis->cancel();
}

void RecordingStateManager::stopAudioEngine() {
    assertMainThread();
    closeAcceptedAudioTimeline(true);
    deps_.levelMonitor->stop();
    std::shared_ptr<AudioEngine> old(std::move(audioEngine));
    audioEngine = deps_.devices->makeAudioEngine();
    GlobalQueues::userInitiated().async([old]() mutable {
        stopAudioEngineNow(old);
        // The stopped engine is let go on the GUI thread, where engines are made and fed.
        if (auto main = Executor::main()) main->post([old = std::move(old)] {});
    });
}

void RecordingStateManager::stopAudioEngineNow(std::shared_ptr<AudioEngine> engine) {
    engine->removeTap();
    engine->stop();
}

AudioDiagnosticsSnapshot RecordingStateManager::makeAudioDiagnosticsSnapshot() {
    assertMainThread();
    const AudioFormat format = audioEngine->inputFormat();
    const double duration = recordingStartTime ? double(recordingStartTime->msecsTo(clock().now())) / 1000.0 : 0.0;
    const float rmsMax = audioTapLock->withLock([](AudioTapState& s) { return s.maxObservedRMS; });
    return AudioDiagnosticsSnapshot::make(deps_.devices->defaultInputDeviceName(), format.sampleRate,
                                          format.channelCount, duration, rmsMax);
}

void RecordingStateManager::showMicErrorHint() {
    deps_.widgets->showHint(Loc::shared().t(QStringLiteral("hint.micError")), 3.0);
}

} // namespace ostrel
