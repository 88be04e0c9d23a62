// Audio capture: the input tap's installation (its audio-thread work is in RecordingAudioTap), the
// health watchdog, the rebuild of a dead route and the swap to a fresh engine on stop.

#include "recording/RecordingStateManager.h"

#include "foundation/Loc.h"
#include "promptbuilder/AudioLevelMonitor.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>

#include <algorithm>

namespace ostrel {

// ---- The GUI thread ----

void RecordingStateManager::installAudioTap(AudioEngine& engine) {
    assertMainThread();
    const quint64 generation = audioTapLock->withLock([](AudioTapState& s) { return s.generation; });
    std::weak_ptr<AudioTapLock> weakTap = audioTapLock;
    engine.installTap(AudioEngine::defaultBufferSize, [weakTap, generation](const AudioBuffer& buffer) {
        if (auto tap = weakTap.lock()) tap->handleTapBuffer(buffer, generation);
    });
}

void RecordingStateManager::askEngineStart(bool rebuilding) {
    AudioEngine& engine = *audioCapture.audioEngine;
    installAudioTap(engine);
    const quint64 attempt = ++audioCapture.audioEngineStartAttempt;
    // The watchdog covers a start the audio server holds up: no buffer within the limit is a
    // dead route, whether or not the start has returned.
    audioCapture.audioEngineStartedAt = clock().uptime();
    armAudioWatchdog();
    audioCapture.audioEngineStartPending = true;
    QPointer<RecordingStateManager> self(this);
    engine.start([self, attempt, rebuilding](std::exception_ptr failure) {
        if (self) self->handleEngineStartOutcome(attempt, rebuilding, std::move(failure));
    });
}

void RecordingStateManager::handleEngineStartOutcome(quint64 attempt, bool rebuilding, std::exception_ptr failure) {
    assertMainThread();
    // A start of an engine let go since is being stopped by the swap that let it go.
    if (attempt != audioCapture.audioEngineStartAttempt) return;
    audioCapture.audioEngineStartPending = false;
    if (!failure) {
        deps_.levelMonitor->start();
        deps_.levelMonitor->setOwnsTap(false);
        return;
    }
    logFailure("audio input", failure);
    audioCapture.audioEngine->removeTap();
    // A failed start arms no watchdog: the recording goes on until it is stopped or cancelled.
    if (audioCapture.audioHealthWatchdog) audioCapture.audioHealthWatchdog->cancel();
    audioCapture.audioHealthWatchdog.reset();
    if (rebuilding || audioCapture.audioWatchdogRetried) {
        showMicErrorHint();
        return;
    }
    audioCapture.audioWatchdogRetried = true;
    rebuildAudioEngine();
}

void RecordingStateManager::startAudioEngine() {
    assertMainThread();
    askEngineStart(false);
}

void RecordingStateManager::armAudioWatchdog(std::optional<Clock::Duration> delay) {
    if (audioCapture.audioHealthWatchdog) audioCapture.audioHealthWatchdog->cancel();
    audioCapture.audioHealthWatchdog =
        clock().after(delay.value_or(Clock::fromSeconds(audioCapture.audioHealthWatchdogDelay)), this, [this] {
            audioCapture.audioHealthWatchdog.reset();
            if (isRecording.get()) checkAudioHealth();
        });
}

void RecordingStateManager::checkAudioHealth() {
    assertMainThread();
    struct Heard {
        size_t chunkCount;
        Clock::Duration firstChunkUptime;
        float maxRMS;
    };
    const Heard heard = audioTapLock->withLock([](AudioTapState& s) {
        return Heard{s.chunks.size(), s.firstChunkUptime, s.maxObservedRMS};
    });
    const Clock::Duration now = clock().uptime();
    if (heard.chunkCount == 0) {
        // A slow audio server is not a broken microphone: wait for the first buffer, up to a limit.
        const Clock::Duration left =
            audioCapture.audioEngineStartedAt + Clock::fromSeconds(audioCapture.audioFirstBufferTimeout) - now;
        if (left > Clock::Duration::zero())
            return armAudioWatchdog(std::min(left, Clock::fromSeconds(audioCapture.audioFirstBufferPollInterval)));
    } else {
        const Clock::Duration left =
            heard.firstChunkUptime + Clock::fromSeconds(audioCapture.audioHealthWatchdogDelay) - now;
        if (left > Clock::Duration::zero()) return armAudioWatchdog(left);
        if (heard.maxRMS > audioCapture.audioDeadRouteRMSThreshold) return;
    }
    if (audioCapture.audioWatchdogRetried) {
        cancelRecording();
        showMicErrorHint();
        return;
    }
    audioCapture.audioWatchdogRetried = true;
    rebuildAudioEngine();
}

void RecordingStateManager::rebuildAudioEngine() {
    assertMainThread();
    const double now = clock().uptimeSeconds();
    if (now - audioCapture.lastAudioEngineRebuildAt < audioCapture.audioEngineRebuildCooldown) return;
    audioCapture.lastAudioEngineRebuildAt = now;
    stopAudioEngine();
    resetDictalineAnnotationAudioTimeline(activeTranscriptSessionID,
                                          spatialAnnotations.dictalineScreenshotLeaseLedger.generation);
    askEngineStart(true);
}

void RecordingStateManager::abortAudioCapture() {
    assertMainThread();
    if (audioCapture.audioHealthWatchdog) audioCapture.audioHealthWatchdog->cancel();
    audioCapture.audioHealthWatchdog.reset();
    audioCapture.audioWatchdogRetried = false;
    audioCapture.lastAudioEngineRebuildAt = 0;
    stopAudioEngine();
}

std::shared_ptr<DictalineDeixisTransporting> RecordingStateManager::takeDeixisSink() {
    return audioTapLock->withLock([](AudioTapState& s) { return std::exchange(s.deixisSink, nullptr); });
}

void RecordingStateManager::stopAudioEngine() {
    assertMainThread();
    detachDictalineAudioTapSinks(true, false);
    deps_.levelMonitor->stop();
    // A start still on its way belongs to the old engine, which closes its input when it returns.
    ++audioCapture.audioEngineStartAttempt;
    audioCapture.audioEngineStartPending = false;
    std::shared_ptr<AudioEngine> old(std::move(audioCapture.audioEngine));
    audioCapture.audioEngine = deps_.devices->makeAudioEngine();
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
    const AudioFormat format = audioCapture.audioEngine->inputFormat();
    const double duration = recordingStartTime ? double(recordingStartTime->msecsTo(clock().now())) / 1000.0 : 0.0;
    const float rmsMax = audioTapLock->withLock([](AudioTapState& s) { return s.maxObservedRMS; });
    return AudioDiagnosticsSnapshot::make(deps_.devices->defaultInputDeviceName(), format.sampleRate,
                                          format.channelCount, duration, rmsMax);
}

void RecordingStateManager::showMicErrorHint() {
    deps_.widgets->showHint(Loc::shared().t(QStringLiteral("hint.micError")), 3.0);
}

} // namespace ostrel
