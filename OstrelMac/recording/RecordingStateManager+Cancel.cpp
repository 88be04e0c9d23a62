// Abandoning a turn: a recording still running, or a released turn whose result has not come,
// and the guide's full reset. Each leaves the manager ready for the next start.

#include "recording/RecordingStateManager.h"

#include "backend/BackendResult.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "dictation/DictalineFrameBuffer.h"
#include "foundation/AppLogger.h"
#include "history/HistoryStore.h"
#include "promptbuilder/T4ContextTracker.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "recording/DictalineActivitySession.h"
#include "runtime/MainActor.h"
#include "transport/BackendError.h"
#include "ui/island/NotchIslandController.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>

#include <algorithm>

namespace ostrel {

void RecordingStateManager::finishPendingScreenshotCaptureOperations() {
    const QList<QUuid> ids = screenshots.pendingScreenshotCaptureOperations.keys();
    finishScreenshotCaptureOperation(QSet<QUuid>(ids.cbegin(), ids.cend()));
}

void RecordingStateManager::closeScreenshotRound() {
    screenshots.pendingScreenshotPaths.clear();
    screenshots.pendingQAScreenshotCaptureCount = 0;
    screenshots.acceptsQAScreenshotPaths = false;
    // Screenshots still on their way find another generation and are dropped.
    ++screenshots.qaScreenshotCaptureGeneration;
}

void RecordingStateManager::beginProcessingTurnIfNone() {
    if (processingTurnID) return;
    processingTurnID = QUuid::createUuid();
    processingCancelled = false;
}

void RecordingStateManager::discardTapTimeline() {
    auto deixis = audioTapLock->withLock([](AudioTapState& s) {
        auto taken = s.startEmptyTimeline();
        s.channelSquareSums.clear();
        s.channelFrameCount = 0;
        s.maxObservedRMS = 0;
        return taken;
    });
    spatialAnnotations.ownsDictalineAnnotationClosingBoundary = false;
    if (deixis) deixis->cancel();
    lastAudioDiagnosticsSnapshot.reset();
}

void RecordingStateManager::clearMaterialSessionAndContext(const std::optional<QString>& sessionID) {
    resetMaterialSession(sessionID);
    materialSession.dictalineMaterialReplayEvents.clear();
    cancelOCRTasks(sessionID);
    cancelScenePrefetch();
    materialSession.dictalineContextSnapshot.reset();
    dictalineContextSessionID.reset();
    materialSession.inFlightDictalineRequestContext.reset();
    dictalineCapturePulse.set(0);
    materialSession.dictalineClipboardCaptureAdapter->resetBaseline();
}

void RecordingStateManager::clearSelectionLeftovers() {
    recordTranscriptSelectionBaseline(SelectionCapturePolicy::dictation());
    focusSnapshot.reset();
    cancelPendingTranscriptSelection();
    selectionTracking.draggingGateStartTime.reset();
}

void RecordingStateManager::abandonTranscriptTurn(const std::optional<QString>& sessionID) {
    targetSelection.cancel(sessionID);
    DictalineTurnDeliverySession& delivery = turnDeliverySession();
    // The cancel ends the session itself: the retired turn is not finished as a delivered one.
    activeTranscriptTurn.reset();
    if (const auto current = delivery.currentTurn(); current && (!sessionID || current->sessionID == *sessionID))
        delivery.retireTurn(DictalineTurnDeliverySession::RetirementReason::cancelled);
    transcriptDelivery.transcriptPresentationToken.reset();
    deixisSessionCleanup();
    resetDictalineAnnotationState();
}

void RecordingStateManager::clearTurnProducts() {
    recordingStartTime.reset();
    lastQAContext.reset();
    lastT4Resources.reset();
    lastT4References.reset();
    lastT4CaptureBundle.reset();
    lastAudioWAV.reset();
}

void RecordingStateManager::endCancelledPractice(bool wasPractice, PracticeTranscriptStatus status) {
    activePracticeTranscriptSession = false;
    if (!wasPractice) return;
    practiceTranscriptStatus.set(status);
    practiceTranscriptResult.set(std::nullopt);
    practiceTranscriptErrorMessage.set(std::nullopt);
}

void RecordingStateManager::putAwayCancelledTurn(bool progressDisplay, const std::optional<QString>& sessionID,
                                                 const QString& phase) {
    if (progressDisplay && sessionID) {
        AppLogger::shared().log(
            AppLogger::Level::info, AppLogger::Event::dictalineActivity,
            {{QStringLiteral("state"), QStringLiteral("cancelled")}, {QStringLiteral("phase"), phase}});
        if (phase == QStringLiteral("recording")) {
            deps_.activity->apply(DictalineActivitySession::Cancelled{*sessionID});
            deps_.widgets->showProcessingWidget(RecordingMode::transcript, *sessionID);
        }
        QPointer<RecordingStateManager> self(this);
        const QString id = *sessionID;
        // The cancelled state stays up briefly so the user sees the turn ended.
        clock().after(std::chrono::milliseconds(700), this, [self, id] {
            if (self) self->dismissCancelledActivity(id);
        });
        return;
    }
    deps_.widgets->hideTransientWidget();
    if (deps_.island->hasPanel()) deps_.island->dismiss(false);
    if (deps_.widgets->transientWidgetKind() == WidgetWindowManager::TransientWidgetKind::wave)
        deps_.widgets->closeTransientWindow();
}

void RecordingStateManager::cancelRecording() { discardRecording(false); }

bool RecordingStateManager::abandonUnspokenRecording() {
    assertMainThread();
    if (!isRecording.get()) return false;
    const auto [chunks, maxRMS] =
        audioTapLock->withLock([](AudioTapState& s) { return std::pair(s.chunks, s.maxObservedRMS); });
    if (deps_.containsSpeech(chunks, maxRMS)) return false;
    discardRecording(true);
    return true;
}

void RecordingStateManager::discardRecording(bool silently) {
    assertMainThread();
    const std::optional<RecordingMode> mode = recordingMode.get();
    const std::optional<QString> sessionID = activeTranscriptSessionID;
    const bool wasPractice = activePracticeTranscriptSession;
    const bool progress = mode == RecordingMode::transcript && !wasPractice && progressUIEnabled() && sessionID;
    const bool progressDisplay = progress && !silently;

    finishPendingScreenshotCaptureOperations();
    isRecording.set(false);
    speechCheckHold.reset();
    recordingMode.set(std::nullopt);
    stopRecordingTimer();
    if (mode == RecordingMode::transcript) {
        deps_.frameBuffer->reset();
        abandonTranscriptTurn(sessionID);
    } else if (mode == RecordingMode::qa) {
        endQuickAnswerAttentionCapture();
        QuickAnswerDestinationCoordinator::shared().resetSelection();
    }

    closeScreenshotRound();

    clearTurnProducts();
    discardTapTimeline();
    if (mode == RecordingMode::transcript && sessionID) deps_.endBackendSession(*sessionID);
    clearMaterialSessionAndContext(sessionID);
    materialSession.capturedFinderImagePaths.clear();
    ++materialSession.fileMaterialEpoch; // copies still in flight belong to no turn
    materialSession.imageMaterialOriginalPaths.clear();
    materialSession.finderVisitedDuringSession = false;
    imageValidationHint.set(std::nullopt);
    clearSelectionLeftovers();
    endActiveTranscriptSession();

    // The engine stops; no WAV is made and nothing is sent.
    endRunningCapture(false);
    lastAudioDiagnosticsSnapshot.reset();

    if (mode == RecordingMode::transcript || mode == RecordingMode::qa)
        stopTranscriptSelectionTracking(false);
    else if (mode == RecordingMode::prompt)
        T4ContextTracker::shared().stop();
    // A silent end leaves a practice as if it had not been tried.
    endCancelledPractice(wasPractice, silently ? PracticeTranscriptStatus::idle : PracticeTranscriptStatus::cancelled);
    putAwayCancelledTurn(progressDisplay, sessionID, QStringLiteral("recording"));
    if (silently && progress) deps_.activity->apply(DictalineActivitySession::Reset{*sessionID});
}

quint64 RecordingStateManager::keepFailedRecording() {
    const quint64 keep = ++turnEndsNumbered;
    keptFailedRecordings.insert(keep);
    isKeepingFailedRecording.set(true);
    return keep;
}

bool RecordingStateManager::endKeepingFailedRecording(quint64 keep) {
    if (runTakenEscapes) runTakenEscapes();
    const bool live = keptFailedRecordings.remove(keep);
    // Escape stays the turn's until its hint is up: one pressed before it is there must not reach
    // the program in front.
    if (live) failureHintsOnTheirWay.insert(keep);
    if (keptFailedRecordings.isEmpty() && failureHintsOnTheirWay.isEmpty()) isKeepingFailedRecording.set(false);
    return live;
}

void RecordingStateManager::endFailureHintWait(quint64 keep) {
    failureHintsOnTheirWay.remove(keep);
    if (keptFailedRecordings.isEmpty() && failureHintsOnTheirWay.isEmpty()) isKeepingFailedRecording.set(false);
}

bool RecordingStateManager::cancelNewestFailedRecordingKeep() {
    if (keptFailedRecordings.isEmpty()) return false;
    keptFailedRecordings.remove(*std::max_element(keptFailedRecordings.cbegin(), keptFailedRecordings.cend()));
    if (keptFailedRecordings.isEmpty() && failureHintsOnTheirWay.isEmpty()) isKeepingFailedRecording.set(false);
    AppLogger::shared().log(
        AppLogger::Level::info, AppLogger::Event::dictalineActivity,
        {{QStringLiteral("state"), QStringLiteral("cancelled")}, {QStringLiteral("phase"), QStringLiteral("failure")}});
    return true;
}

void RecordingStateManager::openTranscriptDeliveryGap(const QString& sessionID) {
    TranscriptDeliveryGap gap;
    gap.opened = ++turnEndsNumbered;
    transcriptDeliveryGaps.insert(sessionID, gap);
    isDeliveringTranscript.set(true);
}

void RecordingStateManager::markTranscriptDeliveryPosting(const QString& sessionID) {
    if (const auto gap = transcriptDeliveryGaps.find(sessionID); gap != transcriptDeliveryGaps.end())
        gap->posting = true;
}

void RecordingStateManager::closeTranscriptDeliveryGap(const QString& sessionID, bool evenWhilePosting) {
    const auto gap = transcriptDeliveryGaps.constFind(sessionID);
    if (gap == transcriptDeliveryGaps.cend() || (gap->posting && !evenWhilePosting)) return;
    transcriptDeliveryGaps.erase(gap);
    if (transcriptDeliveryGaps.isEmpty()) isDeliveringTranscript.set(false);
}

bool RecordingStateManager::transcriptDeliveryPosting() const {
    return std::any_of(transcriptDeliveryGaps.cbegin(), transcriptDeliveryGaps.cend(),
                       [](const TranscriptDeliveryGap& gap) { return gap.posting; });
}

// A turn whose delivery has begun is not cut in half; one still before it ends here, as a
// processing turn does, and keeps no history item of its own.
bool RecordingStateManager::cancelTranscriptDeliveryGap(QString sessionID) {
    const auto found = transcriptDeliveryGaps.constFind(sessionID);
    if (found == transcriptDeliveryGaps.cend() || found->posting) return false;
    const TranscriptDeliveryGap gap = found.value();
    closeTranscriptDeliveryGap(sessionID);
    cancelledTranscriptDeliveries.insert(sessionID);
    cancelTranscriptDeliveryWatchdog(sessionID);
    if (const std::shared_ptr<HistoryStore> store = gap.store.lock(); store && gap.madeItem) {
        // Once the writes the turn asked for are done, its memory among them, so the deletion
        // finds them all.
        const QUuid item = *gap.madeItem;
        cancelledTranscriptItems.insert(item);
        store->whenFilesWritten([self = QPointer<RecordingStateManager>(this), held = gap.store, item] {
            if (const std::shared_ptr<HistoryStore> kept = held.lock()) kept->deleteItem(item);
            if (self) self->cancelledTranscriptItems.remove(item);
        });
    }
    const bool progressDisplay = progressUIEnabled();
    abandonTranscriptTurn(sessionID);
    deps_.activity->apply(DictalineActivitySession::Cancelled{sessionID});
    deps_.endBackendSession(sessionID);
    if (activeTranscriptSessionID == sessionID) {
        clearMaterialSessionAndContext(sessionID);
        clearSelectionLeftovers();
        endActiveTranscriptSession();
        stopTranscriptSelectionTracking(false);
    }
    putAwayCancelledTurn(progressDisplay, sessionID, QStringLiteral("processing"));
    return true;
}

bool RecordingStateManager::cancelProcessing() {
    assertMainThread();
    if (!isProcessing.get()) {
        // Escape belongs to the turn the user is in, the newest to have ended: those said and
        // released before it go on, their history with them.
        std::optional<quint64> keep;
        if (!keptFailedRecordings.isEmpty())
            keep = *std::max_element(keptFailedRecordings.cbegin(), keptFailedRecordings.cend());
        const auto gap = std::max_element(
            transcriptDeliveryGaps.cbegin(), transcriptDeliveryGaps.cend(),
            [](const TranscriptDeliveryGap& a, const TranscriptDeliveryGap& b) { return a.opened < b.opened; });
        if (gap != transcriptDeliveryGaps.cend() && (!keep || gap->opened > *keep))
            return cancelTranscriptDeliveryGap(gap.key());
        return cancelNewestFailedRecordingKeep();
    }
    finishPendingScreenshotCaptureOperations();
    processingCancelled = true;
    processingTurnID.reset();
    cleanUpCancelledQuickAnswerTurn();

    const std::optional<RecordingMode> mode = recordingMode.get();
    const std::optional<QString> sessionID = activeTranscriptSessionID;
    bool progressDisplay = false;
    if (mode == RecordingMode::transcript) {
        progressDisplay = !activePracticeTranscriptSession && progressUIEnabled() && sessionID.has_value();
        if (transcriptDelivery.transcriptSubmissionHandoffTask)
            transcriptDelivery.transcriptSubmissionHandoffTask->cancel();
        transcriptDelivery.transcriptSubmissionHandoffTask.reset();
        transcriptDelivery.transcriptSubmissionHandoffID.reset();
        // The request (an upload or a retry) ends by itself and clears its own slot.
        if (transcriptDelivery.transcriptRequestTask) transcriptDelivery.transcriptRequestTask->cancel();
        abandonTranscriptTurn(sessionID);
        if (sessionID) deps_.activity->apply(DictalineActivitySession::Cancelled{*sessionID});
    }
    if (qaTurn.quickAnswerTask) qaTurn.quickAnswerTask->cancel();
    qaTurn.quickAnswerTask.reset();
    if (promptRefineTask) promptRefineTask->cancel();
    promptRefineTask.reset();
    if (isQAConversationEngineEnabled()) {
        QPointer<RecordingStateManager> self(this);
        spawn([self]() -> QCoro::Task<void> {
            if (self) self->cancelLiveQuickAnswerTurn();
            co_return;
        });
    }

    const bool wasPractice = activePracticeTranscriptSession;
    isProcessing.set(false);
    recordingMode.set(std::nullopt);
    clearTurnProducts();
    discardTapTimeline();
    if (mode == RecordingMode::transcript && sessionID) deps_.endBackendSession(*sessionID);
    clearMaterialSessionAndContext(sessionID);
    clearSelectionLeftovers();
    endActiveTranscriptSession();
    stopTranscriptSelectionTracking(false);
    endCancelledPractice(wasPractice);
    putAwayCancelledTurn(progressDisplay, sessionID, QStringLiteral("processing"));
    return true;
}

void RecordingStateManager::resetAllSessionState() {
    assertMainThread();
    if (isRecording.get()) cancelRecording();
    if (isProcessing.get()) cancelProcessing();
    resetDictalineAnnotationState();
    clearMaterialSessionAndContext(activeTranscriptSessionID);
    recordTranscriptSelectionBaseline(SelectionCapturePolicy::dictation());
    materialSession.capturedFinderImagePaths.clear();
    ++materialSession.fileMaterialEpoch; // copies still in flight belong to no turn
    materialSession.imageMaterialOriginalPaths.clear();
    materialSession.finderVisitedDuringSession = false;
    imageValidationHint.set(std::nullopt);
    focusSnapshot.reset();
    cancelPendingTranscriptSelection();
    selectionTracking.draggingGateStartTime.reset();
    closeScreenshotRound();
    activePracticeTranscriptSession = false;
    clearPracticeTranscript();
}

void RecordingStateManager::presentAudioEncodingFailure(RecordingMode mode,
                                                        std::optional<ResultAttribution> attribution,
                                                        std::optional<ErrorSurface> surface) {
    QPointer<RecordingStateManager> self(this);
    spawn([self, mode, attribution = std::move(attribution), surface]() -> QCoro::Task<void> {
        if (!self) co_return;
        const auto mapped =
            MappedUserFacingError::fromError(std::make_exception_ptr(BackendError::audioEncodingFailed()));
        self->presentTurnResult(
            mode, BackendResult::failure(mapped.value_or(MappedUserFacingError::unexpectedLocal()), surface),
            attribution);
        co_return;
    });
}

} // namespace ostrel
