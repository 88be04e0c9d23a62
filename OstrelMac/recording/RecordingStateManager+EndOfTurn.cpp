// The end of a turn: the diagnostics of a silent or empty recording, the watch on the target
// application while a dictation waits for its result, the abandonment of a session with nothing to
// submit, and the check that a callback still belongs to the dictation being processed.

#include "recording/RecordingStateManager.h"

#include "backend/BackendResult.h"
#include "dictation/DictalineFrameBuffer.h"
#include "foundation/CrashReporter.h"
#include "history/HistoryStore.h"
#include "platform/Workspace.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "recording/DictalineActivitySession.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "ui/island/NotchIslandController.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>

namespace ostrel {

void RecordingStateManager::reportEmptyTranscriptDiagnostics(const BackendResult& result) {
    assertMainThread();
    if (!lastAudioDiagnosticsSnapshot) return;
    const AudioDiagnosticsSnapshot s = *std::exchange(lastAudioDiagnosticsSnapshot, std::nullopt);
    using Outcome = AudioDiagnosticsPayload::Outcome;
    Outcome outcome = Outcome::normal;
    if (s.isNearSilent)
        outcome = Outcome::silent;
    else if (!result.transcript || trimmedWhitespaceAndNewlines(*result.transcript).isEmpty())
        outcome = Outcome::transcriptionEmpty;
    if (outcome == Outcome::normal) return;
    deps_.reportAudioDiagnostics(AudioDiagnosticsPayload{s.inputDevice, s.sampleRate, s.channelCount, s.durationSec,
                                                         s.rmsMax, s.rmsMaxNormalized, s.isNearSilent, outcome});
}

void RecordingStateManager::startTranscriptDriftMonitor(const std::optional<FocusSnapshot>& snapshot,
                                                        const std::optional<QString>& sessionID) {
    assertMainThread();
    stopTranscriptDriftMonitor();
    if (!sessionID || !snapshot || !snapshot->canInject || snapshot->targetAppBundleID.isEmpty()) return;
    // A target chosen by gaze or by the surface runtime is not expected to stay in front.
    if (snapshot->detectionHit.startsWith(QStringLiteral("gaze-delivery:")) ||
        snapshot->detectionHit.startsWith(QStringLiteral("surface-runtime:")))
        return;
    transcriptDelivery.transcriptDriftMonitoredSessionID = *sessionID;
    transcriptDelivery.transcriptDriftTargetBundleID = snapshot->targetAppBundleID;
    const QString id = *sessionID;
    transcriptDelivery.transcriptDriftObserver = connect(deps_.workspace, &Workspace::didActivateApplication, this,
                                                         [this, id] { scheduleTranscriptDriftRefresh(id); });
    scheduleTranscriptDriftRefresh(id);
}

void RecordingStateManager::scheduleTranscriptDriftRefresh(const QString& sessionID) {
    assertMainThread();
    if (transcriptDelivery.transcriptDriftRefreshWorkItem) transcriptDelivery.transcriptDriftRefreshWorkItem->cancel();
    transcriptDelivery.transcriptDriftRefreshWorkItem = clock().after(
        Clock::fromSeconds(TranscriptTurnDeliveryState::transcriptDriftDebounceInterval), this, [this, sessionID] {
            transcriptDelivery.transcriptDriftRefreshWorkItem.reset();
            refreshTranscriptDrift(sessionID);
        });
}

void RecordingStateManager::refreshTranscriptDrift(const QString& sessionID) {
    assertMainThread();
    // Only the dictation being processed now shows drift; a late refresh of another turn must not.
    if (transcriptDelivery.transcriptDriftMonitoredSessionID != sessionID || activeTranscriptSessionID != sessionID ||
        !isProcessing.get() || recordingMode.get() != RecordingMode::transcript ||
        !transcriptDelivery.transcriptDriftTargetBundleID)
        return;
    std::optional<QString> front = testFrontmostBundleIDOverride;
    if (!front) {
        if (const auto app = deps_.workspace->frontmostApplication(); app && !app->bundleIdentifier.isEmpty())
            front = app->bundleIdentifier;
    }
    transcriptTargetDrifted.set(!front || *front != *transcriptDelivery.transcriptDriftTargetBundleID);
}

void RecordingStateManager::stopTranscriptDriftMonitor() {
    assertMainThread();
    if (transcriptDelivery.transcriptDriftRefreshWorkItem) transcriptDelivery.transcriptDriftRefreshWorkItem->cancel();
    transcriptDelivery.transcriptDriftRefreshWorkItem.reset();
    if (transcriptDelivery.transcriptDriftObserver) disconnect(transcriptDelivery.transcriptDriftObserver);
    transcriptDelivery.transcriptDriftObserver = {};
    transcriptDelivery.transcriptDriftMonitoredSessionID.reset();
    transcriptDelivery.transcriptDriftTargetBundleID.reset();
    transcriptTargetDrifted.set(false);
}

void RecordingStateManager::resetTurnProgress(const QString& sessionID, bool isPractice) {
    assertMainThread();
    resetDictalineAnnotationState();
    deps_.frameBuffer->reset();
    deps_.endBackendSession(sessionID);
    targetSelection.cancel(sessionID);
    stopTranscriptDriftMonitor();
    isProcessing.set(false);
    recordingMode.set(std::nullopt);
    recordingStartTime.reset();

    auto deixis = audioTapLock->withLock([](AudioTapState& s) { return s.startEmptyTimeline(); });
    spatialAnnotations.ownsDictalineAnnotationClosingBoundary = false;
    if (deixis) deixis->cancel();

    lastAudioWAV.reset();
    lastQAContext.reset();
    lastT4Resources.reset();
    lastT4References.reset();
    lastT4CaptureBundle.reset();
    focusSnapshot.reset();
    closeScreenshotRound();

    WidgetWindowManager* widgets = deps_.widgets;
    if (deps_.island->hasPanel()) deps_.island->dismiss(false);
    if (widgets->transientWidgetKind() == WidgetWindowManager::TransientWidgetKind::wave)
        widgets->closeTransientWindow();
    if (widgets->transientSessionID() == sessionID) widgets->hideTransientWidget();

    if (!isPractice) {
        widgets->showErrorHint(
            ErrorPresentation{MappedUserFacingError(UserFacingError(UserFacingError::Kind::noSpeech)),
                              ErrorSurface::recordingStart, std::nullopt, std::nullopt, std::nullopt});
    } else {
        activePracticeTranscriptSession = false;
        practiceTranscriptStatus.set(PracticeTranscriptStatus::noSpeech);
        practiceTranscriptResult.set(std::nullopt);
        practiceTranscriptErrorMessage.set(std::nullopt);
    }
    reportEmptyTranscriptDiagnostics(BackendResult{});
    if (progressUIEnabled()) deps_.activity->apply(DictalineActivitySession::Reset{sessionID});
}

void RecordingStateManager::deixisSessionCleanup() {
    assertMainThread();
    if (auto deixis = takeDeixisSink()) deixis->cancel();
    if (dictalineDeixisSealBarrier) dictalineDeixisSealBarrier->cancel();
    dictalineDeixisSealBarrier.reset();
    if (auto turn = std::exchange(dictalineDeixisTurn, nullptr)) {
        turn->cancel();
        deps_.attention->endDictalineCapture(turn->turnID());
    }
}

void RecordingStateManager::closeDeixisTurn(const std::shared_ptr<DictalineDeixisTurn>& turn) {
    assertMainThread();
    if (!turn) return;
    turn->cancel(); // once: a turn already cancelled is left as it is
    deps_.attention->endDictalineCapture(turn->turnID());
    if (turn != dictalineDeixisTurn) return;
    dictalineDeixisTurn.reset();
    if (dictalineDeixisSealBarrier) dictalineDeixisSealBarrier->cancel();
    dictalineDeixisSealBarrier.reset();
}

QCoro::Task<QList<DLMaterial>>
RecordingStateManager::finalizeDictalineDeixisBatch(std::shared_ptr<DictalineDeixisTurn> turn,
                                                    TranscriptionData transcription, CancellationToken token) {
    QPointer<RecordingStateManager> self(this);
    auto batch = turn->finalizeBatch(transcription.deixisCandidates.value_or(QList<DictalineDeixisFinalCandidate>{}),
                                     transcription, DictalineDeixisTurn::finalBatchTimeoutNanoseconds, token);
    QList<DLMaterial> materials = co_await std::move(batch);
    co_await mainActor();
    turn->close();
    if (!self) co_return materials;
    deps_.attention->endDictalineCapture(turn->turnID());
    if (turn == dictalineDeixisTurn) {
        dictalineDeixisTurn.reset();
        if (dictalineDeixisSealBarrier) dictalineDeixisSealBarrier->cancel();
        dictalineDeixisSealBarrier.reset();
    }
    co_return materials;
}

void RecordingStateManager::clearDictalineDeixisCropsOnceCopied(const std::shared_ptr<DictalineDeixisTurn>& turn,
                                                                const TranscriptRequestContext& context) {
    assertMainThread();
    if (!turn) return;
    const std::shared_ptr<HistoryStore> store = transcriptHistoryStore(context);
    if (!store) {
        turn->clearCrops();
        return;
    }
    store->whenFilesWritten([turn] { turn->clearCrops(); });
}

void RecordingStateManager::handleDeixisTurnTerminated(const QString& turnID) {
    assertMainThread();
    if (!dictalineDeixisTurn || dictalineDeixisTurn->turnID() != turnID) return;
    if (auto deixis = takeDeixisSink()) deixis->cancel();
}

QCoro::Task<void> RecordingStateManager::runDeixisTurnSeal(std::shared_ptr<DictalineDeixisTurn> turn) {
    QPointer<RecordingStateManager> self(this);
    if (!self || !turn || self->dictalineDeixisTurn != turn) co_return;
    auto seal = self->deps_.attention->finishDictalineCapture(turn->turnID());
    co_await std::move(seal);
}

bool RecordingStateManager::isCurrentTranscriptSession(const QString& sessionID) const {
    return !processingCancelled && isProcessing.get() && recordingMode.get() == RecordingMode::transcript &&
           activeTranscriptSessionID && *activeTranscriptSessionID == sessionID;
}

void RecordingStateManager::finishSubmissionHandoff(const QUuid& handoffID) {
    assertMainThread();
    if (transcriptDelivery.transcriptSubmissionHandoffID != handoffID) return;
    transcriptDelivery.transcriptSubmissionHandoffTask.reset();
    transcriptDelivery.transcriptSubmissionHandoffID.reset();
}

QCoro::Task<bool> RecordingStateManager::awaitReleaseFocus(QString sessionID) {
    // The release focus is taken synchronously at release for now; nothing to wait for.
    co_return isCurrentTranscriptSession(sessionID);
}

QCoro::Task<bool> RecordingStateManager::runAnnotatedSubmissionHandoff(QUuid handoffID, QString sessionID, bool) {
    QPointer<RecordingStateManager> self(this);
    const auto cancelled = [&] {
        return self->transcriptDelivery.transcriptSubmissionHandoffTask &&
               self->transcriptDelivery.transcriptSubmissionHandoffID == handoffID &&
               self->transcriptDelivery.transcriptSubmissionHandoffTask->isCancelled();
    };
    if (!self) co_return false;
    if (cancelled() || !self->isCurrentTranscriptSession(sessionID)) {
        self->finishSubmissionHandoff(handoffID);
        co_return false;
    }
    auto focus = self->awaitReleaseFocus(sessionID);
    const bool focused = co_await std::move(focus);
    if (!self) co_return false;
    if (!focused) {
        self->finishSubmissionHandoff(handoffID);
        co_return false;
    }
    auto drain = self->awaitDictalineScreenshotDrain(
        sessionID, Clock::fromSeconds(RecordingScreenshotState::screenshotDrainTimeoutSeconds),
        [&] { return !self || cancelled(); });
    co_await std::move(drain);
    if (!self) co_return false;
    if (cancelled() || !self->isCurrentTranscriptSession(sessionID)) {
        self->finishSubmissionHandoff(handoffID);
        co_return false;
    }
    co_return true;
}

} // namespace ostrel
