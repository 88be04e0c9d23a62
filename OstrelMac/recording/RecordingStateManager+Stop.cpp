// The stop of a recording: the microphone stops, a dictation's release target settles, the
// speech check decides, and the turn is handed on (dictation hand-off, Quick Answer release
// hand-off, prompt refine) or abandoned with a no-speech notice, or with the microphone hint when
// the microphone never started.

#include "recording/RecordingStateManager.h"

#include "capture/SelectionCaptureCoordinator.h"
#include "delivery/DictalineGazeDeliveryCoordinator.h"
#include "dictation/DictalineFrameBuffer.h"
#include "foundation/AppLogger.h"
#include "foundation/Loc.h"
#include "platform/Workspace.h"
#include "promptbuilder/T4ContextTracker.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "recording/DictalineActivitySession.h"
#include "recording/ReleaseTargetName.h"
#include "recording/SileroVADDetector.h"
#include "recording/TranscriptionWAV.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"
#include "ui/island/NotchIslandController.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>
#include <QScopeGuard>
#include <chrono>
#include <cmath>

namespace ostrel {

void RecordingStateManager::captureReleaseTarget(const std::optional<FocusSnapshot>& snapshot) {
    assertMainThread();
    const QString name = snapshot ? snapshot->targetAppName : Loc::shared().t(QStringLiteral("widget.noTarget"));
    const std::optional<QString> bundleID =
        snapshot ? std::optional(snapshot->targetAppBundleID) : std::optional<QString>();
    transcriptReleaseTargetName.set(name);
    transcriptReleaseTargetShortName.set(releaseTargetShortName(bundleID, name));
    // The icon as read ahead; one read only now shows when it is in, if this target still shows.
    const QIcon icon = bundleID ? deps_.workspace->applicationIcon(*bundleID) : QIcon();
    transcriptReleaseTargetIcon.set(icon.isNull() ? std::nullopt : std::optional(icon));
    transcriptReleaseTargetPulse.set(transcriptReleaseTargetPulse.get() + 1);
    QObject::disconnect(releaseTargetIconObserver);
    if (!icon.isNull() || !bundleID || bundleID->isEmpty()) return;
    const int pulse = transcriptReleaseTargetPulse.get();
    releaseTargetIconObserver =
        connect(deps_.workspace, &Workspace::didReadApplicationLook, this,
                [this, id = *bundleID, name, pulse](const QString& read) {
                    if (read != id) return;
                    QObject::disconnect(releaseTargetIconObserver);
                    if (transcriptReleaseTargetPulse.get() != pulse || transcriptReleaseTargetName.get() != name)
                        return;
                    const QIcon arrived = deps_.workspace->applicationIcon(id);
                    if (!arrived.isNull()) transcriptReleaseTargetIcon.set(arrived);
                });
}

std::optional<FocusSnapshot> RecordingStateManager::resolveReleaseTarget() const {
    // The application in front at release; the surface resolver refines this later.
    const auto front = deps_.workspace->frontmostApplication();
    if (!front || isExcludedCaptureApp(*front)) return targetSelection.startFocusSnapshot();
    return FocusSnapshot{front->localizedName, front->bundleIdentifier, false, QStringLiteral("frontmost")};
}

void RecordingStateManager::finishAudioCapture(bool closingAnnotations) {
    assertMainThread();
    if (audioCapture.audioHealthWatchdog) audioCapture.audioHealthWatchdog->cancel();
    audioCapture.audioHealthWatchdog.reset();
    audioCapture.audioWatchdogRetried = false;
    detachDictalineAudioTapSinks(false, closingAnnotations);
    lastAudioDiagnosticsSnapshot = makeAudioDiagnosticsSnapshot();
    stopAudioEngine();
}

void RecordingStateManager::sealDeixisTurnForRelease() {
    assertMainThread();
    if (!dictalineDeixisTurn) return;
    if (!deps_.attention->ensureDictalineSealFinalFrame(dictalineDeixisTurn->turnID())) {
        deixisSessionCleanup();
        return;
    }
    QPointer<RecordingStateManager> self(this);
    std::shared_ptr<DictalineDeixisTurn> turn = dictalineDeixisTurn;
    dictalineDeixisSealBarrier = spawn([self, turn]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto seal = self->runDeixisTurnSeal(turn);
        co_await std::move(seal);
    });
}

void RecordingStateManager::completeEnhancedRelease(bool isPractice) {
    assertMainThread();
    captureReleaseMaterials();
    // The tracked window's selection still in its debounce is taken now; any other is dropped.
    if (selectionTracking.transcriptSelectionWindowKey)
        flushPendingTranscriptSelection(selectionTracking.transcriptSelectionWindowKey);
    cancelPendingTranscriptSelection();
    if (selectionTracking.transcriptSelectionWindowKey)
        if (const auto latest =
                SelectionCaptureCoordinator::shared().latestSnapshot(*selectionTracking.transcriptSelectionWindowKey))
            captureSelectionMaterial(*latest);
    stopTranscriptSelectionTracking(true);
    if (!isPractice) {
        // The frozen release focus; while a gaze focus attempt runs, the window it latched.
        const bool gazeAttempt = targetSelection.focusOutcome().kind == GazeFocusOutcome::Kind::attempted;
        if (gazeAttempt && deps_.gazeDelivery->pendingFocusSnapshot())
            focusSnapshot = deps_.gazeDelivery->pendingFocusSnapshot();
        else if (targetSelection.start() && !gazeAttempt)
            focusSnapshot = targetSelection.freezeEnhancedInputs();
        else
            focusSnapshot = resolveReleaseTarget();
        captureReleaseTarget(focusSnapshot);
    }
    if (!spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn) clearDictalineAnnotationClosingBoundary();
}

void RecordingStateManager::announceProcessing(const QString& sessionID, int durationMs, bool isPractice) {
    if (isPractice) {
        practiceTranscriptStatus.set(PracticeTranscriptStatus::processing);
    } else if (progressUIEnabled()) {
        deps_.activity->apply(
            DictalineActivitySession::ProcessingStarted{sessionID, durationMs / 1000.0, focusSnapshot, false});
    } else {
        startTranscriptDriftMonitor(focusSnapshot, sessionID);
    }
}

void RecordingStateManager::beginAnnotatedProcessing(const QString& sessionID, int durationMs, bool isPractice) {
    assertMainThread();
    lastAudioWAV.reset();
    isProcessing.set(true);
    announceProcessing(sessionID, durationMs, isPractice);
    deps_.widgets->showProcessingWidget(RecordingMode::transcript, sessionID);
}

void RecordingStateManager::startAnnotatedSubmissionHandoff(const QString& sessionID, bool isPractice) {
    assertMainThread();
    if (transcriptDelivery.transcriptSubmissionHandoffTask)
        transcriptDelivery.transcriptSubmissionHandoffTask->cancel();
    const QUuid handoffID = QUuid::createUuid();
    transcriptDelivery.transcriptSubmissionHandoffID = handoffID;
    QPointer<RecordingStateManager> self(this);
    transcriptDelivery.transcriptSubmissionHandoffTask =
        spawn([self, handoffID, sessionID, isPractice]() -> QCoro::Task<void> {
            if (!self) co_return;
            auto head = self->runAnnotatedSubmissionHandoff(handoffID, sessionID, isPractice);
            const bool goOn = co_await std::move(head);
            if (!goOn || !self) co_return;
            if (!self->deps_.materialsOnlySubmission) {
                self->submitMaterialsOnlyTranscript();
                self->finishSubmissionHandoff(handoffID);
                co_return;
            }
            auto body = self->deps_.materialsOnlySubmission(self, handoffID, sessionID);
            co_await std::move(body);
        });
}

void RecordingStateManager::submitSpokenTranscript() {
    lastQAContext.reset();
    lastT4Resources.reset();
    lastT4References.reset();
    lastT4CaptureBundle.reset();
    if (deps_.liveTranscriptSubmission)
        restartSubmissionTask(deps_.liveTranscriptSubmission);
    else
        startTranscriptSubmissionHandoff(true);
}

void RecordingStateManager::putAwayRecordingSurfaces() {
    if (deps_.island->hasPanel()) deps_.island->dismiss(false);
    if (deps_.widgets->transientWidgetKind() == WidgetWindowManager::TransientWidgetKind::wave)
        deps_.widgets->closeTransientWindow();
}

void RecordingStateManager::stopRecording() {
    assertMainThread();
    if (!isRecording.get()) return;
    const std::optional<RecordingMode> current = recordingMode.get();
    if (!current) return;
    const RecordingMode mode = *current;
    isStoppingRecording.set(true);
    auto stopped = qScopeGuard([this] { isStoppingRecording.set(false); });
    isRecording.set(false);
    speechCheckHold.reset();
    // What the screen shows was read while the user spoke: the release waits for no more of it.
    if (mode == RecordingMode::transcript) finishSceneReadings();

    if (mode == RecordingMode::qa) {
        qaTurn.qaZoteroTurnEndEpochMs = std::llround(double(clock().now().toMSecsSinceEpoch()));
    } else if (mode == RecordingMode::transcript && dictalineDeixisTurn) {
        // Without a seal to wait for, the pointing turn ends here.
        if (!deps_.attention->ensureDictalineSealFinalFrame(dictalineDeixisTurn->turnID())) deixisSessionCleanup();
    }
    stopRecordingTimer();
    if (mode == RecordingMode::transcript) stopDictalineAnnotationOverlayTracking();
    const int durationMs =
        recordingStartTime ? int(recordingStartTime->msecsTo(clock().now())) : 0; // whole ms, toward zero
    AppLogger::shared().log(
        AppLogger::Level::info, AppLogger::Event::recordingStopped,
        {{QStringLiteral("mode"), recordingModeName(mode)}, {QStringLiteral("duration_ms"), durationMs}});
    // A start the audio server still holds has heard nothing: the turn ends in the microphone
    // error, not in a judgement of words that were never heard.
    if (audioCapture.audioEngineStartPending &&
        audioTapLock->withLock([](AudioTapState& s) { return s.chunks.empty(); })) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock().uptime() - audioCapture.audioEngineStartedAt);
        AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::recordingMicrophoneNotStarted,
                                {{QStringLiteral("mode"), recordingModeName(mode)},
                                 {QStringLiteral("waited_ms"), qint64(waited.count())},
                                 {QStringLiteral("retried"), audioCapture.audioWatchdogRetried}});
        cancelRecording();
        showMicErrorHint();
        return;
    }
    const bool isPractice = activePracticeTranscriptSession;

    bool needsEnhancedRelease = false;
    if (mode == RecordingMode::transcript) {
        const bool annotations = spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn;
        if (targetSelection.start() && !isPractice) {
            targetSelection.resolveReleaseTarget();
            focusSnapshot = resolveReleaseTarget();
            captureReleaseTarget(focusSnapshot);
        }
        finishAudioCapture(annotations);
        sealDeixisTurnForRelease();
        if (deps_.frameBuffer->active()) deps_.frameBuffer->captureFrame(DictalineFrame::Reason::end);
        needsEnhancedRelease = enhancedVoiceInputEnabled() || isPractice || annotations;
    } else {
        finishAudioCapture(false);
    }
    if (mode == RecordingMode::qa) {
        QPointer<QuickAnswerAttentionController> attention(deps_.attention);
        spawn([attention]() -> QCoro::Task<void> {
            if (attention) attention->stopTurnCapture();
            co_return;
        });
        QuickAnswerDestinationCoordinator::shared().freezeForSubmission();
    }
    if (needsEnhancedRelease) completeEnhancedRelease(isPractice);

    const auto [chunks, maxRMS] =
        audioTapLock->withLock([](AudioTapState& s) { return std::pair(s.chunks, s.maxObservedRMS); });
    if (deps_.speechCheckReady && !deps_.speechCheckReady()) {
        // Released before the press's warm-up made the check ready: the turn stays stopping (the
        // hotkeys wait for it) and goes on once it is, with the GUI thread free meanwhile. It is
        // processing meanwhile, so an Escape cancels it as it would a moment later.
        stopped.dismiss();
        isProcessing.set(true);
        awaitSpeechCheckThenFinishStop(mode, durationMs, isPractice, chunks, maxRMS);
        return;
    }
    finishStop(mode, durationMs, isPractice, chunks, deps_.containsSpeech(chunks, maxRMS));
}

void RecordingStateManager::awaitSpeechCheckThenFinishStop(RecordingMode mode, int durationMs, bool isPractice,
                                                           std::vector<AudioChunk> chunks, float maxRMS) {
    QPointer<RecordingStateManager> self(this);
    const std::optional<QDateTime> startedAt = recordingStartTime;
    // The wait is kept here: it may outlast the manager and its dependencies.
    spawn([self, wait = deps_.awaitSpeechCheck, mode, durationMs, isPractice, chunks = std::move(chunks), maxRMS,
           startedAt]() -> QCoro::Task<void> {
        try {
            auto ready = wait();
            co_await std::move(ready);
        } catch (...) {
            logFailure("speech check warm-up"); // the check then answers as it can
        }
        if (!self) co_return;
        const auto stopped = qScopeGuard([self] {
            if (self) self->isStoppingRecording.set(false);
        });
        // Cancelled meanwhile, or a turn begun since owns the state now.
        if (!self->isProcessing.get() || self->isRecording.get() || self->recordingMode.get() != mode ||
            self->recordingStartTime != startedAt)
            co_return;
        self->isProcessing.set(false);
        self->finishStop(mode, durationMs, isPractice, chunks, self->deps_.containsSpeech(chunks, maxRMS));
    });
}

void RecordingStateManager::finishStop(RecordingMode mode, int durationMs, bool isPractice,
                                       const std::vector<AudioChunk>& chunks, bool hasSpeech) {
    if (mode == RecordingMode::transcript && spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn &&
        activeTranscriptSessionID) {
        const QString sessionID = *activeTranscriptSessionID;
        beginAnnotatedProcessing(sessionID, durationMs, isPractice);
        // The annotated hand-off sends materials only: speech goes through the plain one, which
        // still settles the turn's material mutations before its request.
        if (hasSpeech) {
            lastAudioWAV = makeTranscriptionWAV(chunks);
            submitSpokenTranscript();
        } else {
            startAnnotatedSubmissionHandoff(sessionID, isPractice);
        }
        return;
    }

    if (hasSpeech) {
        lastAudioWAV = makeTranscriptionWAV(chunks);
        isProcessing.set(true);
        if (mode != RecordingMode::transcript) processingTurnID = QUuid::createUuid();
        if (isPractice)
            practiceTranscriptStatus.set(PracticeTranscriptStatus::processing);
        else if (mode == RecordingMode::transcript && activeTranscriptSessionID)
            announceProcessing(*activeTranscriptSessionID, durationMs, false);
        deps_.widgets->showProcessingWidget(mode, activeTranscriptSessionID);
        switch (mode) {
        case RecordingMode::qa: {
            stopTranscriptSelectionTracking(true);
            const QuickAnswerDestinationSnapshot destination = captureDestinationSnapshot();
            QPointer<RecordingStateManager> self(this);
            qaTurn.quickAnswerTask = spawn([self, destination, chunks = chunks]() -> QCoro::Task<void> {
                if (!self) co_return;
                auto handoff = self->runQuickAnswerReleaseHandoff(destination, chunks);
                co_await std::move(handoff);
            });
            return;
        }
        case RecordingMode::prompt:
            lastQAContext.reset();
            submitPromptRefine(std::nullopt, std::nullopt, ErrorSurface::t4Refine);
            return;
        case RecordingMode::transcript:
            submitSpokenTranscript();
            return;
        }
    }

    if (mode == RecordingMode::transcript) {
        deixisSessionCleanup();
        cancelScenePrefetch();
    }
    const int attachments = materialSession.dictalineSessionCoordinator.attachmentCount();
    if (mode == RecordingMode::transcript && (enhancedVoiceInputEnabled() || isPractice) && attachments >= 1) {
        lastAudioWAV.reset();
        isProcessing.set(true);
        if (isPractice) {
            practiceTranscriptStatus.set(PracticeTranscriptStatus::processing);
        } else if (progressUIEnabled() && activeTranscriptSessionID) {
            announceProcessing(*activeTranscriptSessionID, durationMs, false);
            deps_.activity->apply(DictalineActivitySession::UploadProgress{*activeTranscriptSessionID, 1.0});
        } else if (activeTranscriptSessionID) {
            startTranscriptDriftMonitor(focusSnapshot, activeTranscriptSessionID);
        }
        deps_.widgets->showProcessingWidget(mode, activeTranscriptSessionID);
        if (deps_.materialsOnlySubmission)
            restartSubmissionTask(deps_.materialsOnlySubmission);
        else
            startTranscriptSubmissionHandoff(false);
        return;
    }

    // Nothing was said and nothing goes on: the turn is abandoned.
    switch (mode) {
    case RecordingMode::transcript:
        deps_.frameBuffer->reset();
        if (activeTranscriptSessionID) deps_.endBackendSession(*activeTranscriptSessionID);
        targetSelection.cancel(activeTranscriptSessionID);
        break;
    case RecordingMode::qa:
        stopTranscriptSelectionTracking(false);
        clearZoteroLane();
        qaTurn.qaZoteroLaneFrozenSnapshot = ZoteroContextResponse{}; // the turn froze an empty lane, not none
        endQuickAnswerAttentionCapture();
        QuickAnswerDestinationCoordinator::shared().resetSelection();
        break;
    case RecordingMode::prompt:
        T4ContextTracker::shared().stop();
        break;
    }
    recordingMode.set(std::nullopt);
    recordingStartTime.reset();
    auto deixis = audioTapLock->withLock([](AudioTapState& s) {
        s.dictalineSpeechSink = nullptr;
        s.dictalineAnnotationClosingBoundary.reset();
        ++s.generation;
        s.chunks.clear();
        s.acceptedAudioDuration = 0;
        s.acceptedAudioFrameCount = 0;
        return std::exchange(s.deixisSink, nullptr);
    });
    spatialAnnotations.ownsDictalineAnnotationClosingBoundary = false;
    if (deixis) deixis->cancel();
    clearTurnProducts();
    focusSnapshot.reset();
    closeScreenshotRound();
    putAwayRecordingSurfaces();
    if (isPractice) {
        activePracticeTranscriptSession = false;
        practiceTranscriptStatus.set(PracticeTranscriptStatus::noSpeech);
        practiceTranscriptResult.set(std::nullopt);
        practiceTranscriptErrorMessage.set(std::nullopt);
        deps_.widgets->hideTransientWidget();
    } else {
        const MappedUserFacingError noSpeech{UserFacingError(UserFacingError::Kind::noSpeech)};
        deps_.widgets->showErrorHint(
            ErrorPresentation{noSpeech, ErrorSurface::recordingStart, std::nullopt, std::nullopt, std::nullopt});
    }
    reportEmptyTranscriptDiagnostics(BackendResult{});
    if (mode == RecordingMode::transcript && progressUIEnabled() && activeTranscriptSessionID)
        deps_.activity->apply(DictalineActivitySession::Reset{*activeTranscriptSessionID});
}

} // namespace ostrel
