// The start of a recording: one synchronous pass from the hotkey press to a running turn, which
// settles the microphone permission, clears what the previous turn left behind, and sets up what
// the mode needs. The microphone's start is only asked for here: an audio server may hold it up
// for as long as it likes, and the turn is up, and can be ended, meanwhile.

#include "recording/RecordingStateManager.h"

#include "dictation/DictalineFrameBuffer.h"
#include "foundation/AppLogger.h"
#include "foundation/UserDefaultsFlag.h"
#include "foundation/UserFacingError.h"
#include "promptbuilder/T4ContextTracker.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "recording/DictalineActivitySession.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ProgramEnd.h"
#include "runtime/UserDefaults.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>

namespace ostrel {

void RecordingStateManager::prepareDictalineDeixisTurn(bool isPractice, const QDateTime& startedAt) {
    assertMainThread();
    deixisSessionCleanup();
    if (!userDefaultsFlag(QStringLiteral("dictaline.deixisGrounding"), *deps_.defaults) ||
        !enhancedVoiceInputEnabled() || isPractice)
        return;
    const QString turnID = QStringLiteral("dldx_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QPointer<RecordingStateManager> self(this);
    QuickAnswerAttentionController* attention = deps_.attention;
    DictalineDeixisTurn::Services services;
    services.pinEvidence = [attention](const QString& turn, const QString&, qint64, double mentionStartSec) {
        return attention->captureDictalinePin(turn, mentionStartSec);
    };
    // A stream that ends the turn early takes the pointing transport out of the audio tap.
    dictalineDeixisTurn = std::make_shared<DictalineDeixisTurn>(
        turnID, nullptr,
        [self, turnID] {
            if (self) self->handleDeixisTurnTerminated(turnID);
        },
        std::move(services));
    dictalineDeixisSealBarrier.reset();
    if (!deps_.attention->beginDictalineCapture(turnID, startedAt, false)) {
        dictalineDeixisTurn->cancel();
        dictalineDeixisTurn.reset();
    }
}

void RecordingStateManager::discardTurnLeftovers(const std::optional<QString>& sessionID) {
    assertMainThread();
    clearMaterialSessionAndContext(sessionID);
    materialSession.capturedFinderImagePaths.clear();
    ++materialSession.fileMaterialEpoch; // copies still in flight belong to no turn
    materialSession.imageMaterialOriginalPaths.clear();
    stopDownloadsMaterialWatcher(); // one left by a turn that never stopped its tracking
    materialSession.finderVisitedDuringSession = false;
    imageValidationHint.set(std::nullopt);
    closeScreenshotRound();
}

bool RecordingStateManager::isFinishingTurn() const {
    return !isRecording.get() && (isProcessing.get() || isStoppingRecording.get()) && !ProgramEnd::hasBegun();
}

void RecordingStateManager::reportPressNotRecorded() {
    assertMainThread();
    deps_.widgets->showErrorHint(
        ErrorPresentation{MappedUserFacingError(UserFacingError(UserFacingError::Kind::turnStillFinishing)),
                          ErrorSurface::recordingStart, std::nullopt, std::nullopt, std::nullopt});
}

void RecordingStateManager::startRecording(RecordingMode mode) {
    assertMainThread();
    // A release still waiting for its speech check is still stopping its turn.
    if (isRecording.get() || isProcessing.get() || isStoppingRecording.get()) return;
    // The user has quit: the end still serves events, but no turn starts in it.
    if (ProgramEnd::hasBegun()) return;

    switch (deps_.devices->microphoneAuthorization()) {
    case AuthorizationStatus::notDetermined: {
        // The answer does not start the recording: the user presses again.
        QPointer<RecordingStateManager> self(this);
        deps_.devices->requestMicrophoneAccess([self](bool granted) {
            if (auto main = Executor::main())
                main->post([self, granted] {
                    if (self) self->handleMicrophoneAccessResult(granted);
                });
        });
        return;
    }
    case AuthorizationStatus::denied:
    case AuthorizationStatus::restricted: {
        QPointer<RecordingStateManager> self(this);
        spawn([self]() -> QCoro::Task<void> {
            if (self) self->presentMicrophonePermissionDenied();
            co_return;
        });
        return;
    }
    case AuthorizationStatus::authorized:
        break;
    }
    // The speech check's model is made while the user speaks, off the GUI thread.
    if (deps_.prepareSpeechCheck) speechCheckHold = deps_.prepareSpeechCheck();

    const bool isTranscript = mode == RecordingMode::transcript;
    const bool isPractice = isTranscript && practiceTranscriptEnabled;
    const bool spatial = isTranscript && deps_.defaults->boolForKey(QStringLiteral("dictaline.spatialAnnotations"));

    deps_.widgets->hideErrorHint();
    finishPendingScreenshotCaptureOperations();
    resetDictalineAnnotationState();

    recordingMode.set(mode);
    activePracticeTranscriptSession = isPractice;
    spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = spatial;
    isRecording.set(true);
    processingCancelled = false;
    processingTurnID.reset();
    elapsedMs.set(0);

    // Raised twice per start (here and below) so no buffer of an earlier turn is ever accepted.
    auto deixis = audioTapLock->withLock([](AudioTapState& s) { return s.startEmptyTimeline(); });
    spatialAnnotations.ownsDictalineAnnotationClosingBoundary = false;
    if (deixis) deixis->cancel();
    const QDateTime startedAt = clock().now();
    recordingStartTime = startedAt;

    selectionTracking.transcriptSelectionTrackerActive =
        userDefaultsFlag(QStringLiteral("ContextCaptureSelectionIntentTrackerEnabled"), *deps_.defaults);

    discardTurnLeftovers(activeTranscriptSessionID);
    // Each turn judges selections against what was selected when it began.
    if (mode == RecordingMode::qa)
        recordTranscriptSelectionBaseline(SelectionCapturePolicy::quickAnswer(), startedAt,
                                          frontmostWindowDescription());
    else
        recordTranscriptSelectionBaseline(SelectionCapturePolicy::dictation(), startedAt);
    discardTapTimeline();
    endActiveTranscriptSession();

    AppLogger::shared().log(
        AppLogger::Level::info, AppLogger::Event::recordingStarted,
        {{QStringLiteral("mode"), recordingModeName(mode)}, {QStringLiteral("is_practice_session"), isPractice}});

    if (isPractice) {
        practiceTranscriptStatus.set(PracticeTranscriptStatus::recording);
        practiceTranscriptResult.set(std::nullopt);
        practiceTranscriptErrorMessage.set(std::nullopt);
    }
    if (spatial) {
        beginTranscriptSession(false);
        spatialAnnotations.dictalineScreenshotDrain.reset();
        if (activeTranscriptSessionID) {
            spatialAnnotations.dictalineScreenshotLeaseLedger.begin(*activeTranscriptSessionID);
            beginDictalineMaterialMutations(*activeTranscriptSessionID);
        }
    }
    if (spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn) {
        const quint64 generation = audioTapLock->withLock([](AudioTapState& s) { return s.generation; });
        materialSession.dictalineSessionCoordinator.beginAnnotationTurn(generation);
        startDictalineStreamingSpeechAdapter(generation);
    }
    if (isTranscript) prepareDictalineDeixisTurn(isPractice, startedAt);

    startAudioEngine();
    if (dictalineDeixisTurn) deps_.attention->captureDictalineWindow(dictalineDeixisTurn->turnID());
    if (mode != RecordingMode::prompt) dictalineContextSessionID = QUuid::createUuid();
    if (mode == RecordingMode::transcript || mode == RecordingMode::qa) takeTurnContextSnapshot();

    if (isTranscript) {
        if (!spatial) beginTranscriptSession(false);
        if (progressUIEnabled() && activeTranscriptSessionID)
            deps_.activity->apply(DictalineActivitySession::RecordingStarted{*activeTranscriptSessionID});
        deps_.frameBuffer->startTurn();
        startScenePrefetch();
    } else {
        deps_.frameBuffer->reset();
    }

    startRecordingTimer(mode);

    if (isTranscript && activeTranscriptSessionID) {
        std::optional<FocusSnapshot> start;
        if (const auto front = deps_.workspace->frontmostApplication())
            start = FocusSnapshot{front->localizedName, front->bundleIdentifier, false, QStringLiteral("frontmost")};
        const bool practice = activePracticeTranscriptSession;
        targetSelection.begin({*activeTranscriptSessionID, practice, gazeDeliveryEnabledForTurn,
                               enhancedVoiceInputEnabled() || practice});
        focusSnapshot = start;
    } else {
        focusSnapshot.reset();
    }

    deps_.widgets->showWaveWidget(mode);
    if (spatial) startDictalineAnnotationOverlayTracking();

    if (mode == RecordingMode::qa) {
        QuickAnswerDestinationCoordinator::shared().prepareForRecording();
        screenshots.pendingScreenshotPaths.clear();
        screenshots.pendingQAScreenshotCaptureCount = 0;
        ++screenshots.qaScreenshotCaptureGeneration;
        screenshots.acceptsQAScreenshotPaths = true;
        beginQuickAnswerTurnCapture(startedAt);
    }
    if (mode == RecordingMode::qa || (isTranscript && (isPractice || enhancedVoiceInputEnabled() || spatial)))
        startTranscriptSelectionTracking();
    // Text selected in the conversation's window while nothing recorded joins this turn.
    if (mode == RecordingMode::qa) adoptPendingQuickAnswerSelection();
    if (mode == RecordingMode::prompt) T4ContextTracker::shared().start();
}

} // namespace ostrel
