// The dictation session's identity and bookkeeping, the resets between turns, the elapsed timer
// and the small steps the start, stop and result paths call.

#include "recording/RecordingStateManager.h"

#include "delivery/DictalineGazeDeliveryCoordinator.h"
#include "foundation/CrashReporter.h"
#include "foundation/ErrorActions.h"
#include "foundation/Loc.h"
#include "foundation/UserDefaultsFlag.h"
#include "foundation/UserFacingError.h"
#include "promptbuilder/AudioLevelMonitor.h"
#include "recording/DictalineActivitySession.h"
#include "runtime/MainActor.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Text.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>

namespace ostrel {

namespace {
// The error hint's buttons, as the recording manager shows them.
class HintActions final : public ErrorActionTarget {
public:
    HintActions(WidgetWindowManager* widgets, RecordingStateManager* manager) : widgets_(widgets), manager_(manager) {}
    void hideErrorHint() override {
        if (widgets_) widgets_->hideErrorHint();
    }
    void openAccountPage() override {
        if (manager_) manager_->openMainWindow(SidebarPage::account);
    }

private:
    QPointer<WidgetWindowManager> widgets_;
    QPointer<RecordingStateManager> manager_;
};
} // namespace

void RecordingStateManager::publishSessionMaterials() {
    dictalineMaterials.set(materialSession.dictalineSessionCoordinator.materials());
}

void RecordingStateManager::beginTranscriptSession(bool isRetry) {
    assertMainThread();
    stopTranscriptDriftMonitor();
    const QString sessionID = newUuidUpper();
    activeTranscriptSessionID = sessionID;
    activeTranscriptSessionStartedAt = clock().now();
    activeTranscriptSessionIsRetry = isRetry;
    transcriptDelivery.transcriptPresentationToken.reset();
    activeTranscriptTurn = turnDeliverySession().beginTurn(sessionID);
    gazeDeliveryEnabledForTurn =
        userDefaultsFlag(QStringLiteral("settings.eyeTracking.dictalineDelivery"), *deps_.defaults);
    materialSession.dictalineSessionCoordinator.beginSession(sessionID);
    publishSessionMaterials();
    // A failed seal of an earlier turn says nothing about this one.
    spatialAnnotations.dictalineSpatialAudioMustFailClosed = false;
    if (spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn && !isRetry)
        spatialAnnotations.lastDictalineAnnotationSeal.reset();
}

void RecordingStateManager::endActiveTranscriptSession() {
    assertMainThread();
    // A delivery already going in ends by itself.
    if (activeTranscriptSessionID) closeTranscriptDeliveryGap(*activeTranscriptSessionID, false);
    transcriptDelivery.transcriptPresentationToken.reset();
    stopTranscriptDriftMonitor();
    deps_.gazeDelivery->cancel(activeTranscriptSessionID);
    transcriptReturnToTargetHintVisible.set(false);
    transcriptReleaseTargetName.set(std::nullopt);
    transcriptReleaseTargetShortName.set(std::nullopt);
    // An icon has no equality, so every set would announce a change.
    if (transcriptReleaseTargetIcon.get()) transcriptReleaseTargetIcon.set(std::nullopt);
    transcriptReleaseTargetPulse.set(0);
    transcriptDeliveryFeedback.set(std::nullopt);
    transcriptDeliveryFeedbackPulse.set(0);
    cancelScenePrefetch();
    activeTranscriptSessionID.reset();
    activeTranscriptTurn.reset();
    activeTranscriptSessionStartedAt.reset();
    activeTranscriptSessionIsRetry = false;
}

void RecordingStateManager::resetMaterialSession(const std::optional<QString>& sessionID) {
    assertMainThread();
    materialSession.dictalineSessionCoordinator.endSession(sessionID);
    publishSessionMaterials();
    materialSession.dictalineMaterialEventSessionOwnerByMaterialID.clear();
    spatialAnnotations.dictalineAnnotationSelectionAnchorPointsByMaterialID.clear();
    updateDictalineAnnotationOverlay();
}

void RecordingStateManager::cancelOCRTasks(const std::optional<QString>& sessionID) {
    assertMainThread();
    if (!sessionID) {
        for (const auto& job : std::as_const(materialSession.dictalineOCRTasks)) job.cancel();
        materialSession.dictalineOCRTasks.clear();
        return;
    }
    QList<QString> keys;
    for (auto it = materialSession.dictalineOCRTasks.cbegin(); it != materialSession.dictalineOCRTasks.cend(); ++it)
        if (it->sessionID == *sessionID) keys.append(it.key());
    for (const QString& key : keys) materialSession.dictalineOCRTasks.take(key).cancel();
}

void RecordingStateManager::cancelScenePrefetch() {
    assertMainThread();
    if (scenePrefetch.dictalineScenePrefetchTask) scenePrefetch.dictalineScenePrefetchTask->cancel();
    if (scenePrefetch.dictalineScenePrefetchHTTPTask) scenePrefetch.dictalineScenePrefetchHTTPTask->cancel();
    scenePrefetch.dictalineScenePrefetchTask.reset();
    scenePrefetch.dictalineScenePrefetchHTTPTask.reset();
    scenePrefetch.dictalineScenePrefetchInputs.reset();
    scenePrefetch.dictalineScenePrefetchID.reset();
    scenePrefetch.dictalineScenePrefetchSessionID.reset();
    if (scenePrefetch.dictalineLateSceneTask) scenePrefetch.dictalineLateSceneTask->cancel();
    scenePrefetch.dictalineLateSceneTask.reset();
    scenePrefetch.dictalineLateSceneFrameID.reset();
    scenePrefetch.dictalineLateSceneSessionID.reset();
}

void RecordingStateManager::clearPracticeTranscript() {
    assertMainThread();
    practiceTranscriptStatus.set(PracticeTranscriptStatus::idle);
    practiceTranscriptResult.set(std::nullopt);
    practiceTranscriptErrorMessage.set(std::nullopt);
}

void RecordingStateManager::startRecordingTimer(RecordingMode mode) {
    assertMainThread();
    stopRecordingTimer();
    // The manager is the timer's context: a tick never outlives it.
    elapsedTimer = clock().every(std::chrono::milliseconds(100), this, [this, mode] { recordingTimerTick(mode); });
    hasElapsedTimer = true;
}

void RecordingStateManager::stopRecordingTimer() {
    elapsedTimer.cancel();
    elapsedTimer = {};
    hasElapsedTimer = false;
}

void RecordingStateManager::recordingTimerTick(RecordingMode mode) {
    assertMainThread();
    elapsedMs.set(elapsedMs.get() + 100);
    if (mode == RecordingMode::transcript && spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn)
        updateDictalineAnnotationOverlay(deps_.levelMonitor->levels.get());
    if (mode == RecordingMode::transcript && progressUIEnabled() && activeTranscriptSessionID) {
        deps_.activity->apply(DictalineActivitySession::RecordingUpdated{
            *activeTranscriptSessionID, elapsedMs.get(), materialSession.dictalineSessionCoordinator.attachmentCount(),
            imageValidationHint.get()});
        if (elapsedMs.get() >= recordingCapMs && isRecording.get()) stopRecording();
    }
}

void RecordingStateManager::endRunningCapture(bool keepDiagnostics) {
    stopRecordingTimer();
    if (audioCapture.audioHealthWatchdog) audioCapture.audioHealthWatchdog->cancel();
    audioCapture.audioHealthWatchdog.reset();
    audioCapture.audioWatchdogRetried = false;
    if (keepDiagnostics) lastAudioDiagnosticsSnapshot = makeAudioDiagnosticsSnapshot();
    stopAudioEngine();
    isRecording.set(false);
    speechCheckHold.reset();
}

void RecordingStateManager::handleMicrophoneAccessResult(bool granted) {
    assertMainThread();
    if (!granted) presentMicrophonePermissionDenied();
}

void RecordingStateManager::presentMicrophonePermissionDenied() {
    assertMainThread();
    const UserFacingError error(UserFacingError::Kind::micPermissionDenied);
    MappedUserFacingError mapped(error);
    auto primary = errorButton(error.primaryActionKind(), nullptr);
    deps_.widgets->showErrorHint(
        ErrorPresentation{mapped, ErrorSurface::recordingStart, primary, std::nullopt, std::nullopt});
    reportUserFacingError(mapped, ErrorSurface::recordingStart);
}

std::optional<ErrorButton> RecordingStateManager::errorButton(const std::optional<ErrorActionKind>& kind,
                                                              std::function<void()> retry) {
    return makeErrorButton(kind, std::move(retry), std::make_shared<HintActions>(deps_.widgets, this));
}

void RecordingStateManager::applyContextSnapshot(const DictalineContext& context, const QUuid& sessionID) {
    assertMainThread();
    if (!dictalineContextSessionID || *dictalineContextSessionID != sessionID ||
        materialSession.inFlightDictalineRequestContext)
        return;
    materialSession.dictalineContextSnapshot = context;
}

} // namespace ostrel
