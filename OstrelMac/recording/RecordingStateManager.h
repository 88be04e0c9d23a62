#pragma once
// The one object that runs a recording turn, from the hotkey press to the delivery of its result.
// It lives on the GUI thread; views, widgets, the island and the diagnostics observe its published
// state. The only state shared with another thread is the microphone tap's, inside `audioTapLock`.
//
// The definitions are split by concern: construction and observers (RecordingStateManager.cpp),
// audio capture (+Capture), the dictation session and its resets (+Session), the end of a turn
// (+EndOfTurn), and so on, one file per concern. The state of a concern that has grown lives in a
// struct of its own in this folder: the audio engine (RecordingAudioCaptureState), the microphone
// tap (RecordingAudioTap), a dictation session's materials (DictalineMaterialSessionState), the
// scene prefetch (DictalineScenePrefetchState), selection tracking
// (TranscriptSelectionTrackingState), spatial annotations (DictalineSpatialAnnotationState),
// screenshots (RecordingScreenshotState), the Quick Answer turn (QuickAnswerTurnState) and a
// dictation's way to its target (TranscriptTurnDeliveryState). The values passed between a
// concern's steps have headers of their own too (QuickAnswerTurnValueTypes,
// QuickAnswerReanswerTypes, RecordingRetryTypes, TranscriptHistoryRecordTypes), named here as the
// manager's.

#include "backend/BackendResult.h"
#include "backend/DLMaterial.h"
#include "backend/DictalineContext.h"
#include "backend/DictalineDeixisTransporting.h"
#include "backend/DictalineMaterialEvent.h"
#include "backend/DictalineMaterialEventQueue.h"
#include "backend/DictalineOCRRecognizing.h"
#include "backend/DictalineSessionIDProvider.h"
#include "backend/QAContext.h"
#include "backend/QATurnEnvelopeBox.h"
#include "backend/QuickAnswerAttentionEvidence.h"
#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "backend/QuickAnswerStreamRecords.h"
#include "backend/SelectionSnapshot.h"
#include "backend/T4CaptureBundle.h"
#include "backend/T4RefineResponseData.h"
#include "backend/TranscribeRequest.h"
#include "backend/TranscriptionData.h"
#include "capture/SelectionEventObserver.h"
#include "delivery/DictalinePreparedTurnResult.h"
#include "delivery/DictalineTargetSelectionSession.h"
#include "delivery/DictalineTurnDeliverySession.h"
#include "delivery/DictalineTurnID.h"
#include "delivery/FocusSnapshot.h"
#include "dictation/DictalineAnnotationOverlayController.h"
#include "dictation/DictalineAnnotationSeal.h"
#include "dictation/DictalineAnnotationTurn.h"
#include "dictation/DictalineAudioPoint.h"
#include "dictation/DictalineClipboardCaptureAdapter.h"
#include "dictation/DictalineDeixisTurn.h"
#include "dictation/DictalineDeliveryPlan.h"
#include "dictation/DictalineMaterialMutationBarrier.h"
#include "dictation/DictalineSessionCoordinator.h"
#include "dictation/DownloadsMaterialWatcher.h"
#include "dictation/SelectionBaselineTracker.h"
#include "dictation/SelectionGestureToken.h"
#include "foundation/RecordingMode.h"
#include "foundation/UserFacingError.h"
#include "history/HistoryItem.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "platform/Devices.h"
#include "platform/Workspace.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/QAZoteroLaneAnswerer.h"
#include "quickanswer/QuickAnswerMaterialChip.h"
#include "quickanswer/QuickAnswerTurnMaterials.h"
#include "quickanswer/ZoteroLaneClient.h"
#include "recording/DictalineMaterialSessionState.h"
#include "recording/DictalineOCRTaskState.h"
#include "recording/DictalinePresentationToken.h"
#include "recording/DictalineSceneCapture.h"
#include "recording/DictalineScenePrefetchState.h"
#include "recording/DictalineScreenshotAnnotation.h"
#include "recording/DictalineSpatialAnnotationState.h"
#include "recording/DictalineStreamingSpeechAdapter.h"
#include "recording/PendingScreenshotCaptureOperation.h"
#include "recording/QuickAnswerReanswerTypes.h"
#include "recording/QuickAnswerTurnState.h"
#include "recording/QuickAnswerTurnValueTypes.h"
#include "recording/RecordingAudioCaptureState.h"
#include "recording/RecordingAudioTap.h"
#include "recording/RecordingRetryTypes.h"
#include "recording/RecordingScreenshotState.h"
#include "recording/RecordingValueTypes.h"
#include "recording/ResultAttribution.h"
#include "recording/TranscriptDeliveryFeedback.h"
#include "recording/TranscriptDeliveryOutcomes.h"
#include "recording/TranscriptHistoryRecordTypes.h"
#include "recording/TranscriptRequestContext.h"
#include "recording/TranscriptSelectionTrackingState.h"
#include "recording/TranscriptSessionLog.h"
#include "recording/TranscriptTurnDeliveryState.h"
#include "runtime/Clock.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"
#include "runtime/RegularFileReader.h"
#include "runtime/SerialQueue.h"
#include "runtime/Task.h"
#include "ui/mainwindow/SidebarPage.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QMetaObject>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel {

class AudioLevelMonitor;
class DictalineFrameBuffer;
class DictalineGazeDeliveryCoordinator;
class NotchIslandController;
class NamespaceHistory;
class HistoryStore;
struct HistoryListWrite;
class Pasteboard;
class TelemetryClient;
class QuickAnswerAttentionController;
class QuickAnswerConversationViewModel;
class QAStreamViewModel;
class QuickAnswerConversationViewModel;
class BackendManager;
class PreparedRequestBody;
class DictalineActivitySession;
class Loc;
class UserDefaults;
class WidgetWindowManager;
class Workspace;
struct AudioDiagnosticsPayload;
struct QATurnRecord;
class QATurnHandle;
struct QuickAnswerRouteBlock;
struct SerializedDLMaterial;

class RecordingStateManager : public ObservableObject {
    Q_OBJECT
public:
    // ---- Types shared with the tap and the turn's bookkeeping ----

    // The microphone tap's types (RecordingAudioTap.h), named as the manager's.
    using AudioTapState = ostrel::AudioTapState;
    using AudioTapLock = ostrel::AudioTapLock;
    using AudioChunk = RecordingAudioChunk;
    using SpeechSink = AudioTapState::SpeechSink;
    using LevelSink = AudioTapState::LevelSink;
    // One running OCR job of an image material (DictalineOCRTaskState.h).
    using DictalineOCRTaskState = ostrel::DictalineOCRTaskState;

    // ---- Construction ----

    struct Dependencies {
        Devices* devices = nullptr;       // default: the platform's
        Workspace* workspace = nullptr;   // default: the platform's
        Clock* clock = nullptr;           // default: Clock::shared()
        UserDefaults* defaults = nullptr; // default: UserDefaults::shared()
        Pasteboard* pasteboard = nullptr; // default: the platform's
        WidgetWindowManager* widgets = nullptr;
        QuickAnswerAttentionController* attention = nullptr;
        DictalineGazeDeliveryCoordinator* gazeDelivery = nullptr;
        NotchIslandController* island = nullptr;
        DictalineFrameBuffer* frameBuffer = nullptr;
        AudioLevelMonitor* levelMonitor = nullptr;
        DictalineActivitySession* activity = nullptr;
        // Sends the audio diagnostics of a silent or empty recording; default: the crash reporter.
        std::function<void(const AudioDiagnosticsPayload&)> reportAudioDiagnostics;
        // Tells the backend a session ended; default: BackendManager::shared().endDictalineSession.
        std::function<void(const QString& sessionID)> endBackendSession;
        // Carries the user-facing error reports; default: the crash reporter's client.
        std::shared_ptr<TelemetryClient> telemetry;
        // Scene prefetch: the screen text reader of a turn's frames (default: the Tesseract
        // recogniser), the post (default: BackendManager's), the dictionary's request terms
        // (default: DictionaryProvider's) and the user profile (default: the current namespace's).
        std::shared_ptr<DictalineOCRRecognizing> sceneRecognizer;
        std::function<QCoro::Task<void>(DictalineScenePrefetchRequest request, CancellationToken token)>
            postScenePrefetch;
        std::function<QList<QString>(int maxTerms)> dictionaryTerms;
        std::function<std::optional<UserProfileSnapshot>()> userProfileSnapshot;
        // The turn steps of others: the speech check of a released recording (default: the
        // speech detector), the two dictation hand-off bodies (default: the transcript upload's
        // own hand-off), a stand-in Quick Answer answerer whose result is presented
        // as a whole (none: the turn task transcribes, submits and streams the question).
        std::function<bool(const std::vector<AudioChunk>& chunks, float maxObservedRMS)> containsSpeech;
        // What the speech check needs before it can answer without blocking (default, with the
        // detector's check: its model, made off the GUI thread): begun at a press, and awaited
        // by a release that comes before it is ready. None: always ready. What it returns is
        // kept while the press's recording lasts (the check's model stays made meanwhile).
        std::function<std::shared_ptr<void>()> prepareSpeechCheck;
        std::function<bool()> speechCheckReady;
        std::function<QCoro::Task<void>()> awaitSpeechCheck;
        std::function<QCoro::Task<void>(QPointer<RecordingStateManager>, QUuid handoffID, QString sessionID)>
            liveTranscriptSubmission;
        std::function<QCoro::Task<void>(QPointer<RecordingStateManager>, QUuid handoffID, QString sessionID)>
            materialsOnlySubmission;
        std::function<QCoro::Task<BackendResult>(QByteArray wav, QAContext context, CancellationToken token)>
            askQuickAnswer;
        // Classifies a spatial turn's speech batches in place of the speech model (tests); none:
        // the streaming classifier over the shared speech detector.
        DictalineStreamingSpeechAdapter::BatchClassifier dictalineSpeechBatchClassifier;
    };

    RecordingStateManager();
    explicit RecordingStateManager(Dependencies dependencies, QObject* parent = nullptr);
    ~RecordingStateManager() override;
    RecordingStateManager(const RecordingStateManager&) = delete;
    RecordingStateManager& operator=(const RecordingStateManager&) = delete;

    // Made on first use and kept for the life of the process; it also answers the diagnostics'
    // reads of the recording state.
    static RecordingStateManager& shared();

    // ---- Error hints ----

    // Sends the one "user_facing_error" event of a failure shown as an error hint (the caller
    // shows the hint first). Shows nothing, never fails.
    void reportUserFacingError(const MappedUserFacingError& mapped, ErrorSurface surface) const;
    // The hint's button for `kind`: its handler hides the hint first, then retries, opens the
    // settings pane or the account page. No kind, or retry without `retry`, gives none.
    std::optional<ErrorButton> errorButton(const std::optional<ErrorActionKind>& kind, std::function<void()> retry);

    // ---- Published turn state ----
    Published<bool> isRecording{this, false};
    Published<bool> isProcessing{this, false};
    // While stopRecording hands the turn from its recording to its processing (or ends it): set
    // before isRecording clears and cleared after isProcessing is set, so that a reader of the
    // three never sees a moment of the turn being none of them.
    Published<bool> isStoppingRecording{this, false};
    // While a failed dictation's recording is being kept, from its result (set before
    // isProcessing clears) until its hint is up: the turn is not over, and until the recording is
    // kept a cancel still ends it.
    Published<bool> isKeepingFailedRecording{this, false};
    // While a successful dictation goes from its result to the end of its delivery (set before
    // isProcessing clears): the turn is not over, and Escape stays its own.
    Published<bool> isDeliveringTranscript{this, false};
    // Runs the cancel of an Escape the key tap took that the GUI thread has not reached yet;
    // called before a failed turn's end, which would otherwise come first and leave that Escape
    // changing nothing. Set by the hotkey wiring; none in a manager without hotkeys.
    std::function<void()> runTakenEscapes;
    Published<QList<DLMaterial>> dictalineMaterials{this};
    Published<int> dictalineCapturePulse{this, 0};
    Published<bool> transcriptReturnToTargetHintVisible{this, false};
    Published<std::optional<QString>> transcriptReleaseTargetName{this, std::nullopt};
    Published<std::optional<QString>> transcriptReleaseTargetShortName{this, std::nullopt};
    Published<std::optional<QIcon>> transcriptReleaseTargetIcon{this, std::nullopt};
    Published<int> transcriptReleaseTargetPulse{this, 0};
    Published<std::optional<TranscriptDeliveryFeedback>> transcriptDeliveryFeedback{this, std::nullopt};
    Published<int> transcriptDeliveryFeedbackPulse{this, 0};
    Published<bool> transcriptTargetDrifted{this, false};
    Published<std::optional<TranscriptSessionLog>> lastTranscriptSessionLog{this, std::nullopt};
    Published<QList<TranscriptSessionLog>> transcriptSessionLogs{this};
    Published<PracticeTranscriptStatus> practiceTranscriptStatus{this, PracticeTranscriptStatus::idle};
    Published<std::optional<PracticeTranscriptResult>> practiceTranscriptResult{this, std::nullopt};
    Published<std::optional<QString>> practiceTranscriptErrorMessage{this, std::nullopt};
    Published<std::optional<RecordingMode>> recordingMode{this, std::nullopt};
    Published<int> elapsedMs{this, 0};
    Published<std::optional<QString>> imageValidationHint{this, std::nullopt};
    Published<DictalineTurnDeliverySession::State> dictalineTurnState{this,
                                                                      DictalineTurnDeliverySession::initialState()};

    // ---- Turn identity, generations and session bookkeeping ----
    bool processingCancelled = false;
    std::optional<QString> activeTranscriptSessionID;
    std::optional<DictalineTurnID> activeTranscriptTurn;
    std::optional<QDateTime> activeTranscriptSessionStartedAt;
    bool activeTranscriptSessionIsRetry = false;
    std::optional<QDateTime> recordingStartTime;
    TimerHandle elapsedTimer;
    bool hasElapsedTimer = false;
    std::optional<QUuid> dictalineContextSessionID;
    bool gazeDeliveryEnabledForTurn = false;

    // ---- Audio capture: the engine and its watchdog, the tap's shared state ----
    RecordingAudioCaptureState audioCapture;
    const std::shared_ptr<AudioTapLock> audioTapLock;
    std::optional<QByteArray> lastAudioWAV;
    std::optional<AudioDiagnosticsSnapshot> lastAudioDiagnosticsSnapshot;

    // ---- Materials and context of a dictation session ----
    DictalineMaterialSessionState materialSession;
    std::optional<FocusSnapshot> focusSnapshot;

    // ---- Scene prefetch ----
    DictalineScenePrefetchState scenePrefetch;

    // ---- Delivery, target and the drift monitor ----
    DictalineTargetSelectionSession targetSelection;
    // The release target's icon, when its look is read after the release showed it.
    QMetaObject::Connection releaseTargetIconObserver;
    // The speech check's hold from the press, let go of when its recording ends.
    std::shared_ptr<void> speechCheckHold;

    // ---- Practice, screenshots, Quick Answer, prompt builder ----
    bool practiceTranscriptEnabled = false;
    bool activePracticeTranscriptSession = false;
    std::optional<QAContext> lastQAContext;
    std::optional<QList<T4ReferenceSelection>> lastT4References;
    std::optional<T4CaptureBundle> lastT4CaptureBundle;
    std::optional<QList<QString>> lastT4Timeline;
    std::optional<QString> lastT4SessionId;
    // The prompt turn's refine request and its rate-limit retries; cancelled with the turn.
    std::optional<TaskHandle<void>> promptRefineTask;
    // Stand in for the namespace coordinator's history store and context generation when set.
    std::shared_ptr<NamespaceHistory> testHistoryStoreOverride;
    std::optional<quint64> testContextGenerationOverride;

    // Where a submitted turn's result belongs (the current account's history store and context
    // generation) and the turn's products stored with it; none without a history store.
    std::optional<ResultAttribution> makeResultAttribution() const;
    // The pointing turn of the current dictation and the seal later steps wait on.
    std::shared_ptr<DictalineDeixisTurn> dictalineDeixisTurn;
    std::optional<TaskHandle<void>> dictalineDeixisSealBarrier;

    // The delivery session of dictation turns, made on first use (900 s retention).
    DictalineTurnDeliverySession& turnDeliverySession();
    // The turn target selection's effects: the gaze focus module, the release focus, the log.
    void bindTargetSelectionDependencies();

    // ---- System observers (construction) ----
    void handleAudioRouteChange();

    // ---- Audio capture ----
    void startAudioEngine();
    void installAudioTap(AudioEngine& engine);
    // After `delay`, by default the health watchdog's delay.
    void armAudioWatchdog(std::optional<Clock::Duration> delay = std::nullopt);
    void checkAudioHealth();
    void stopAudioEngine();
    static void stopAudioEngineNow(std::shared_ptr<AudioEngine> engine);
    AudioDiagnosticsSnapshot makeAudioDiagnosticsSnapshot();
    // Once per cool-down: a fresh engine on a reset time line, started with a new watchdog.
    void rebuildAudioEngine();
    // Watchdog cleared, retry forgotten, engine swapped; no message.
    void abortAudioCapture();

    // ---- The dictation session and the turn's small steps ----
    void beginTranscriptSession(bool isRetry);
    void endActiveTranscriptSession();
    void adoptTurnState(const DictalineTurnDeliverySession::State& state);
    void resetMaterialSession(const std::optional<QString>& sessionID);
    void cancelOCRTasks(const std::optional<QString>& sessionID);
    void cancelScenePrefetch();
    void clearPracticeTranscript();
    void resetAllSessionState();
    // The 0.1 s elapsed timer of a recording (its body is recordingTimerTick).
    void startRecordingTimer(RecordingMode mode);
    void stopRecordingTimer();
    void recordingTimerTick(RecordingMode mode);
    void handleMicrophoneAccessResult(bool granted);
    void presentMicrophonePermissionDenied();
    void applyContextSnapshot(const DictalineContext& context, const QUuid& sessionID);
    // The turn's context from the frontmost window now, improved by the browser's address when
    // it arrives before the request is built.
    void takeTurnContextSnapshot();

    // Ends a running recording without handing anything on: the timer, the watchdog and the engine
    // stop, and the turn's progress shows cancelled.
    void cancelRecording();
    // The same end without a trace for a recording that has heard no speech yet (its hotkey was
    // part of a shortcut): nothing is shown, said or kept. False, and nothing changes, when the
    // recording already holds speech or none runs.
    bool abandonUnspokenRecording();
    // Ends a running recording (a release, or the 9.5-minute cap) and hands the turn on, or
    // abandons it when nothing was said.
    void stopRecording();

    // ---- End of a turn ----
    void reportEmptyTranscriptDiagnostics(const BackendResult& result);
    void startTranscriptDriftMonitor(const std::optional<FocusSnapshot>& snapshot,
                                     const std::optional<QString>& sessionID);
    void stopTranscriptDriftMonitor();
    void scheduleTranscriptDriftRefresh(const QString& sessionID);
    // Publishes whether the frontmost application left the target of the dictation being processed.
    void refreshTranscriptDrift(const QString& sessionID);
    void resetTurnProgress(const QString& sessionID, bool isPractice);
    // Ends the turn's pointing session: its transport leaves the tap (cancelled after the lock),
    // the seal barrier and the pointing turn are cancelled.
    void deixisSessionCleanup();
    // Closes one pointing turn; forgets it (and its seal) only when it is the current one.
    void closeDeixisTurn(const std::shared_ptr<DictalineDeixisTurn>& turn);
    // The transcription result reached a turn with pointing: the confirmed crops as image
    // materials; the turn is closed (keeping those crops) and let go.
    QCoro::Task<QList<DLMaterial>> finalizeDictalineDeixisBatch(std::shared_ptr<DictalineDeixisTurn> turn,
                                                                TranscriptionData transcription,
                                                                CancellationToken token);
    // After the result was handled: the crop folder goes once the history, which copies the
    // crops on its own queue, has read them.
    void clearDictalineDeixisCropsOnceCopied(const std::shared_ptr<DictalineDeixisTurn>& turn,
                                             const TranscriptRequestContext& context);
    // The pointing stream of `turnID` closed: its transport leaves the tap when it is current.
    void handleDeixisTurnTerminated(const QString& turnID);
    // The seal barrier's body: waits for the attention capture's seal of the current turn.
    QCoro::Task<void> runDeixisTurnSeal(std::shared_ptr<DictalineDeixisTurn> turn);
    void resetDictalineAnnotationState();
    bool isCurrentTranscriptSession(const QString& sessionID) const;
    // Clears the hand-off task when `handoffID` is the current hand-off.
    void finishSubmissionHandoff(const QUuid& handoffID);
    // Waits for the turn's release focus; false once the session is no longer the one processed.
    QCoro::Task<bool> awaitReleaseFocus(QString sessionID);
    // The head of an annotated turn's hand-off: true when the submission should go on (the session
    // is still current, its focus was taken and its screenshots settled); otherwise the hand-off is
    // finished and false returned.
    QCoro::Task<bool> runAnnotatedSubmissionHandoff(QUuid handoffID, QString sessionID, bool isPractice);

    static constexpr int recordingCapMs = 570000;

    // ---- Release materials and the request context ----

    // Clipboard materials of the frontmost application and Finder's image files, at release.
    void captureReleaseMaterials();
    // A new clipboard item of a material-aware dictation becomes a material.
    void captureClipboardMaterials(const RunningApplication& application, bool finalCapture);
    // A copied picture: written out on the utility pool, then taken on the GUI thread only while
    // the clipboard still holds that copy (and, unless forced, a recording runs).
    void scheduleClipboardMaterialRead(qint64 changeCount, const QDateTime& capturedAt, bool force,
                                       const QByteArray& imageData, const QString& imageType);
    // The picture as a file in `folder`; none when there is nothing to write or the write fails.
    static std::optional<QString> readClipboardMaterial(const QByteArray& imageData, const QString& imageType,
                                                        const QString& folder);
    void captureClipboardImage(const QString& path, qint64 changeCount, const QDateTime& capturedAt, bool force);
    // Finder's selected items become file materials.
    void captureFinderImageFiles();
    // Closes the session's annotation turn; none when its spatial audio must fail closed.
    QCoro::Task<std::optional<DictalineAnnotationSeal>> sealDictalineAnnotationTurn(QString sessionID);
    // The transcription audio of a sealed turn, with the speech of deleted materials silenced;
    // false (and no audio) when none is left to send.
    bool prepareDictalineTranscriptionAudio(const DictalineAnnotationSeal& seal);
    // Freezes the released dictation's request; drains the frame buffer.
    TranscriptRequestContext makeTranscriptRequestContext();
    void clearDictalineAnnotationClosingBoundary();
    // ---- Selected text as materials (RecordingStateManager+SelectionMaterials.cpp) ----
    // A selection snapshot becomes a new selected-text material, revises the window's newest one
    // in place (the same gesture within 3 s), replaces it (without a gesture), or none.
    void captureSelectionMaterial(const SelectionSnapshot& snapshot);
    // The coordinator's gesture callback, from any thread.
    static void receiveSelectionGestureEvent(QPointer<RecordingStateManager> manager, SelectionGestureEvent event);
    void handleDictalineSelectionGesture(const SelectionGestureEvent& event);
    bool reviseSelectionMaterial(const DictalineLatestSelectedTextMaterial& existing,
                                 const SelectionSnapshot& snapshot);
    void retractSelectionMaterial(const DictalineLatestSelectedTextMaterial& existing);

    // ---- Selection gating (RecordingStateManager+SelectionGating.cpp) ----
    static const QSet<QString>& terminalSelectionBundleIDs();
    // True while a spatial dictation's annotation takes the selections: an ordinary selection
    // (one without a gesture) then waits.
    bool shouldSuppressOrdinarySelection(const SelectionSnapshot& snapshot) const;
    bool selectionBelongsToAnnotation(const SelectionSnapshot& snapshot) const;
    // The debounced selection's work item: captures the pending selection only if it is still
    // the one the item was made for.
    void firePendingTranscriptSelection(const SelectionSnapshot& snapshot);
    // At most 0.5 s since `since` in a terminal, 1.1 s elsewhere.
    bool isSelectionSnapshotFresh(const QDateTime& since, const SelectionSnapshot& snapshot) const;
    // A removed selected text is its window's baseline again; an identical pending one is dropped.
    void adoptSelectionBaseline(const QString& text, const std::optional<QString>& windowKey);
    void releaseSelectionIntentWindowKey(const SelectionGestureToken& token);
    void noteSelectionGestureMaterialCommitted(const std::optional<SelectionGestureToken>& token,
                                               const QUuid& materialID);
    void transferSelectionAnchorPoint(const QUuid& materialID, const std::optional<SelectionGestureToken>& token);
    // Text selected in the Quick Answer window of the current conversation: a material now while a
    // Quick Answer records, else kept for that conversation's next recording.
    void handleQuickAnswerWindowSelection(const QString& text, const QString& conversationID);
    void commitQuickAnswerWindowSelection(const QString& text);
    void adoptPendingQuickAnswerSelection();
    static QString quickAnswerWindowSelectionSource() { return QStringLiteral("Ostrel — Quick Answer"); }

    // ---- Material events (RecordingStateManager+MaterialEvents.cpp) ----
    void publishSelectedTextMaterialEvent(const DLMaterial& material, const SelectionSnapshot& snapshot);
    // Through the session's admission chain in a spatial dictation (with the material's revision),
    // else straight to the queue.
    void enqueueMaterialEvent(const DictalineMaterialEventRequest& request, const QString& sessionID);
    DictalineMaterialEventQueue::OnProcessed processedMaterialEventCallback();
    void handleProcessedMaterialEvent(const DictalineMaterialEventRequest& request,
                                      const DictalineMaterialEventResponse& response);
    // None when the session is not current; else whether it is a Quick Answer session.
    std::optional<bool> materialEventSessionIsCurrent(const QString& sessionID) const;
    void recordMaterialReplayEvent(const DictalineMaterialEventRequest& request);
    void applyProcessedMaterialResponse(const QString& sessionID, const QString& materialID,
                                        const DictalineMaterialEventResponse& response);
    void resetQuickAnswerMaterialIDs();

    // ---- Files and images as materials (+FileMaterials.cpp, +MaterialRecognition.cpp) ----
    static constexpr qint64 maxImageMaterialBytes = 20LL * 1024 * 1024;
    static constexpr double imageValidationHintSeconds = 2.0;
    // An image (copied off the GUI thread, then read), or a file reference where allowed.
    void captureFileMaterials(const QUrl& url, const std::optional<QDateTime>& capturedAt, const QString& source,
                              bool allowsFileReference);
    // A short text file received into Downloads becomes selected text.
    void captureAirDropTextMaterial(const QUrl& url, const std::optional<QDateTime>& availableAt,
                                    const QString& source);
    void addFileReferenceMaterial(const QUrl& url, const std::optional<QDateTime>& capturedAt);
    void showImageValidationHint(const QString& message);
    // The caches' "dictaline-materials" folder.
    static QString materialsFolder();
    // Any thread: a copy "live_image_<UUID>.<ext>" in `folder`, or `path` itself when it cannot be made.
    static QString copyImageToMaterialsFolder(const QString& path, const QString& folder);
    QDateTime absoluteRecordingDate(double offset) const;
    // What a recognition job of one image material carries to its completion.
    struct DictalineOCRJob {
        QUuid identity;
        QString sessionID;
        DLMaterial sourceMaterial;
        QString source;
        double startedAtOffset = 0;
        QDateTime capturedAtDate;
        std::optional<DictalineContext> context;
    };
    void completeDictalineOCR(const DictalineOCRJob& job, const std::optional<QString>& text);
    std::optional<TimerHandle> imageValidationHintTimer;
    // ---- The frontmost application and its window ----
    // "<app> — <title> #<window number>", or "<app> — Unknown" without a window; none without a
    // frontmost application. The window key of selections.
    std::optional<QString> frontmostWindowDescription() const;
    // The application's focused window by accessibility (0.25 s a call, with diagnostics).
    std::optional<quint32> focusedWindowID(qint32 pid) const;
    // Its title when not blank.
    std::optional<QString> focusedWindowTitle(qint32 pid) const;
    // False for the desktop's own overlays (dock, launcher, search), which are never a target.
    static bool isEligibleFrontmostApp(const std::optional<QString>& bundleID,
                                       const std::optional<QString>& localizedName);
    // A short display name of a target application; none for a long unknown name.
    static std::optional<QString> shortAppName(const std::optional<QString>& bundleID,
                                               const std::optional<QString>& localizedName);
    // The installed application's icon at 18 × 18 points, from its look as read ahead: none
    // while it is not read yet.
    std::optional<QPixmap> appIcon(const std::optional<QString>& bundleID) const;
    // False for blank text and a lone punctuation mark or symbol.
    static bool isMeaningfulText(const QString& text);
    // The Downloads source of a transcript turn: started with the turn's selection tracking,
    // flushed into materials at release, stopped with the tracking.
    void startDownloadsMaterialWatcher();
    void flushDownloadsMaterialCandidates();
    void stopDownloadsMaterialWatcher();
    void handleDownloadsMaterialCandidate(const DownloadsMaterialWatcher::Candidate& candidate);
    static QStringList finderSelectionPaths();
    // This application and the desktop's system surfaces are never a material source.
    bool isExcludedCaptureApp(const RunningApplication& application) const;
    bool enhancedVoiceInputEnabled() const;

    // ---- Submission tasks and clean-up steps ----
    // The body of a dictation's hand-off: the manager (it may be gone), the hand-off id and the
    // session id. It ends with finishSubmissionHandoff(id).
    using SubmissionHandoffBody =
        std::function<QCoro::Task<void>(QPointer<RecordingStateManager> manager, QUuid handoffID, QString sessionID)>;
    // Replaces the running hand-off with one of `body` under a fresh id; nothing without a session.
    void restartSubmissionTask(SubmissionHandoffBody body);
    // Sends a prompt recording to be refined; without audio, presents the encoding failure.
    void submitPromptRefine(std::optional<T4CaptureBundle> captureBundle, std::optional<QByteArray> audioWAV,
                            ErrorSurface errorSurface);
    // Closes a cancelled turn's processing widget when it is still that session's; resets its
    // progress either way.
    void dismissCancelledActivity(const QString& sessionID);
    // Ends the turn and shows its result or its failure.
    void presentTurnResult(RecordingMode mode, BackendResult result, std::optional<ResultAttribution> attribution);

    // ---- Screenshot capture operations and the Quick Answer screenshot round ----
    RecordingScreenshotState screenshots;
    // A screenshot starts: selection capture is suspended and, for a region, the overlays hide.
    void beginScreenshotCaptureOperation(const QUuid& id, bool windowCapture);
    // The region capture started for `id`; cancelled at once when the operation is gone.
    void attachRegionRequest(std::shared_ptr<ROIScreenshotCaptureRequest> request, const QUuid& id);
    // Ends the operation: its suspension is released and, when it was the last of its turn to hide
    // them, the overlays come back.
    std::optional<PendingScreenshotCaptureOperation>
    takeScreenshotCaptureOperation(const QUuid& id, bool cancelRegionRequest, bool restoreOverlays);
    // False (and the permission failure shown) when screenshots are not allowed.
    bool ensureScreenRecordingPermission();
    // Any thread: the token's suspension ends on the GUI thread; the gaze overlay optionally returns.
    void endSelectionCaptureSuspension(std::optional<EventDrivenCaptureSuspensionToken> token, bool restoreGazeOverlay,
                                       std::optional<QString> sessionID);
    // Any thread: on the GUI thread, ends the suspension and then, while the manager lives, hands
    // the file on.
    using ScreenshotCompletion = std::function<void(RecordingStateManager& manager, std::optional<QString> filePath)>;
    static void deliverScreenshotCompletion(std::optional<QString> filePath, std::function<void()> endSuspension,
                                            QPointer<RecordingStateManager> manager, ScreenshotCompletion completion);
    static bool preservesSpatialGeometry(const std::optional<QString>& bundleID, const std::optional<QString>& appName);
    // Ends the operations in the order of their identifiers' text, without restoring overlays;
    // each releases its selection-capture suspension once.
    void finishScreenshotCaptureOperation(const QSet<QUuid>& ids);

    // ---- Screenshot hotkey during a recording ----
    // Whether a screenshot press captures now: a Quick Answer or prompt recording, or a dictation
    // with spatial capture on (enhanced voice input, a practice turn or spatial annotations).
    bool screenshotCaptureAvailable() const;
    bool spatialCaptureEnabled() const;
    // A screenshot press during the recording: the frontmost window after a double press, else a
    // region the user drags out. What the picture becomes depends on the mode.
    void handleScreenshotHotkey(bool windowCapture);
    void completeQAScreenshotCapture(std::optional<QString> path, int generation, bool windowCapture);
    static void completePromptScreenshotCapture(std::optional<QString> path);
    void completeDictalineScreenshotCapture(std::optional<QString> path, bool windowCapture);
    // A spatial dictation's press: an annotation is opened, then its capture started.
    void captureDictalineScreenshotAnnotation(bool windowCapture);
    // The capture of the annotation `leaseID` ended: its material, or none (the file removed).
    void completeDictalineScreenshotAnnotation(const QUuid& leaseID, std::optional<QString> path, bool windowCapture);
    // A material joins the session; everything but recognised text pulses the widget.
    void commitDictalineMaterial(const DLMaterial& material,
                                 const std::optional<SelectionGestureToken>& gestureToken = std::nullopt,
                                 const std::optional<DictalineCaptureGeometry>& geometry = std::nullopt);
    // Reads the text of an image material as a job of the material's session.
    void startDictalineMaterialOCR(const DLMaterial& material, const QUrl& imageURL, const QString& source);
    void presentScreenRecordingPermissionDenied();
    // Holds event-driven selection capture for one screenshot until the token is released.
    EventDrivenCaptureSuspensionToken suspendSelectionCapture();
    // The session the turn's material events and recognition jobs belong to (the Quick Answer
    // conversation or the dictation session, by mode), made on first use; the same one after.
    DictalineSessionIDProvider& dictalineSessionIDProvider();

    // ---- Start of a recording ----
    // Turns a hotkey press into a running recording in `mode`; nothing while a turn is recording
    // or processing, or while the microphone may not be used.
    void startRecording(RecordingMode mode);
    // A start now is refused only because the turn before has not reached its result yet.
    bool isFinishingTurn() const;
    // The hint for a press held while the turn before was finishing and let go of before it
    // could record.
    void reportPressNotRecorded();
    // The pointing turn of a starting dictation, when pointing is on for it.
    void prepareDictalineDeixisTurn(bool isPractice, const QDateTime& startedAt);
    // What a previous turn left: its materials, replay events, OCR and prefetch work, context,
    // clipboard baseline, Finder visits and pending screenshot paths.
    void discardTurnLeftovers(const std::optional<QString>& sessionID);

    // ---- Material removal, utilities, annotation boundaries, main window (speech) ----

    // ---- The annotation turn of a spatial dictation (RecordingStateManager+AnnotationTurn.cpp) ----
    // The adapter of the turn for tap generation `generation`; its sink is installed only while
    // the tap is still in that generation.
    void startDictalineStreamingSpeechAdapter(quint64 generation);
    // The tap's speech sink for `adapter`, which it holds weakly.
    static AudioTapState::SpeechSink
    dictalineSpeechSink(const std::shared_ptr<DictalineStreamingSpeechAdapter>& adapter);
    void applyDictalineStreamingSpeechResult(const DictalineStreamingSpeechResult& result);
    // The tap's speech sink goes and its generation moves on; with `installingClosingBoundary`
    // the release's closing boundary and screenshot drain are installed (a later detach keeps
    // what this turn installed).
    void detachDictalineAudioTapSinks(bool cancellingDeixisTurn, bool installingClosingBoundary);
    QSet<QUuid> dictalineClosingBoundarySelectionTokens() const;

    // ---- Annotation boundaries (RecordingStateManager+AnnotationBoundaries.cpp) ----
    using DictalineAnnotationBoundaryAction = ostrel::DictalineAnnotationBoundaryAction;
    // A boundary the speech adapter places on the audio time line and hands back on the GUI
    // thread. The hooks are optional: the admission decides whether the action is built, the
    // completion hears whether it was applied, the after-apply hook runs only when it was.
    struct DictalineScheduledAnnotationBoundary {
        QPointer<RecordingStateManager> manager;
        quint64 audioGeneration = 0;
        std::function<bool(DictalineAudioPoint)> admission;
        std::function<void(bool applied)> completion;
        std::function<DictalineAnnotationBoundaryAction(DictalineAudioPoint)> action;
        std::function<void()> afterApply;
    };
    // The point a boundary of generation `generation` goes to: the live tap's frame count, or the
    // closing boundary's point when it allows `token` or `leaseID`. Under the tap lock.
    static std::optional<DictalineAudioPoint> dictalineBoundaryPoint(const AudioTapState& tap, quint64 generation,
                                                                     const std::optional<QUuid>& token,
                                                                     const std::optional<QUuid>& leaseID);
    // Queues `boundary` on the adapter at (generation, point); false when the adapter's fence
    // moved on. Under the tap lock.
    bool queueDictalineAnnotationBoundary(DictalineAudioPoint point, DictalineScheduledAnnotationBoundary boundary);
    // Places and queues a boundary of the turn's generation; false (nothing queued) when it
    // cannot be placed. Takes the tap lock.
    bool placeDictalineAnnotationBoundary(const std::optional<QUuid>& token, const std::optional<QUuid>& leaseID,
                                          DictalineScheduledAnnotationBoundary boundary);
    // The turn's audio generation; none without spatial annotations, an adapter or a turn.
    std::optional<quint64> dictalineAnnotationAudioGeneration() const;
    bool
    scheduleDictalineSelectionBoundary(const SelectionGestureToken& token,
                                       std::function<DictalineAnnotationBoundaryAction(DictalineAudioPoint)> action);
    void handleDictalineAnnotationBoundary(DictalineAudioPoint point,
                                           const DictalineScheduledAnnotationBoundary& boundary);
    bool applyDictalineAnnotationBoundaryAction(const DictalineAnnotationBoundaryAction& action,
                                                DictalineAudioPoint at);
    void beginDictalinePendingWaveform(const QUuid& token);
    void transferDictalinePendingWaveform(const QUuid& token, const QUuid& materialID);
    // A gesture that ends without material: one selectionCancelled per token.
    void endDictalineSelectionGesture(const std::optional<SelectionGestureToken>& token);

    // ---- Screenshot annotations (RecordingStateManager+ScreenshotAnnotations.cpp) ----
    // The lease id of the annotation opened at the current audio point; none when one is pending
    // already, the turn does not annotate, or the boundary could not be placed.
    std::optional<QUuid> openDictalineScreenshotAnnotation(ScreenshotCaptureMode mode);
    bool acceptsDictalineScreenshotCommit(const QUuid& leaseID);
    // Sets the terminal once (a material id: committed; none: cancelled) and queues it.
    void finishPendingDictalineScreenshotAnnotation(const QUuid& leaseID, const std::optional<QUuid>& materialID);
    void queueDictalineScreenshotTerminal(const QUuid& leaseID);
    // A deletion waiting in pendingDictalineAnnotationDeletedMaterialIDs is placed on the time
    // line; it leaves the set once applied.
    void emitDictalineMaterialDeletedBoundary(const QUuid& materialID);
    // Waits, polling every 40 ms on the clock, until the turn's screenshot leases settle or
    // `timeout` passes; what is still pending then is expired and its selection cancelled.
    QCoro::Task<void> awaitDictalineScreenshotDrain(QString sessionID, Clock::Duration timeout,
                                                    std::function<bool()> isCancelled = nullptr);
    // After an audio engine rebuild: the annotation time line starts again at 0 of a new
    // generation, and pending screenshots, terminals and deletions are placed on it again.
    void resetDictalineAnnotationAudioTimeline(const std::optional<QString>& sessionID, quint64 ledgerGeneration);
    static constexpr qint64 dictalineScreenshotDrainPollNanoseconds = 40'000'000;

    // The overlay's delete button: only while recording a spatial dictation.
    bool handleAnnotationDeleteRequest(const QUuid& materialID);
    // Brings the manager's per-material state in line with a removal from the session; false
    // (after the material list and maps) when the removed material was recognised text.
    bool applyMaterialRemoval(const DictalineMaterialRemoval& removal, bool updatingAnnotation);
    // The materials' pending events are withdrawn from the session that queued them (their
    // owner, else the running dictation), and their replay entries dropped.
    void retractMaterialEvents(const QList<QString>& materialIDs);

    // ---- Annotation overlay (RecordingStateManager+AnnotationOverlay.cpp) ----
    // Made on first use; every turn reuses it.
    DictalineAnnotationOverlayController& dictalineAnnotationOverlayController();
    // Rebuilds the overlay from the turn's projection; `levels` (the microphone's bars) on every
    // tick of the recording timer, none after a change of the turn or its materials.
    void updateDictalineAnnotationOverlay(const std::optional<QList<float>>& levels = std::nullopt);
    void applyDictalineAnnotationOverlayState(DictalineAnnotationOverlayViewState state, QList<QRectF> screenFrames);
    void startDictalineAnnotationOverlayTracking();
    void stopDictalineAnnotationOverlayTracking();
    // The delete button of a decoration: the injected sink, else the deletion.
    void handleDictalineAnnotationDeleteRequest(const QUuid& materialID);
    bool deleteDictalineAnnotationMaterial(const QUuid& materialID);
    void invalidateDictalineAnnotationGeometry(DictalineAnnotationGeometryInvalidationReason reason);
    // Follows the frontmost window; a move, resize or loss withdraws the placed decorations.
    void refreshDictalineAnnotationTrackedWindowBounds();
    void suspendDictalineAnnotationOverlayForCapture();
    void resumeDictalineAnnotationOverlayAfterCapture();
    // The screens in window space: the override, else the platform's in its order.
    QList<QRectF> dictalineAnnotationScreenFrames() const;

    // Quietly removes a turn's temporary file; no path, or no file, does nothing.
    static void removeFileIfPresent(const std::optional<QString>& path);
    // One summary line per text material not yet in `seen` (extended), formatted for the plan.
    QList<QString> materialSummaries(const QList<DLMaterial>& materials, QSet<QString>& seen,
                                     const DictalineDeliveryPlan& plan) const;

    // The main window on `page`: through the application's opener when installed, else this
    // application comes forward as a regular one and the open window is asked to switch.
    void openMainWindow(SidebarPage page);

    // The context handed to delivery, with the focus as it is now (the activity target's, or a
    // fresh snapshot); the context's own focus stays when none can be taken.
    TranscriptRequestContext requestContextWithLiveFocus(const TranscriptRequestContext& context,
                                                         bool useActivityTarget);
    std::optional<QList<T4LocalResourceCandidate>> lastT4Resources;
    // ---- Selection tracking of a turn and its callbacks ----
    TranscriptSelectionTrackingState selectionTracking;
    // Ends the turn's selection, downloads and Finder tracking, with a last capture when final;
    // the clipboard baseline then equals the pasteboard's state.
    void stopTranscriptSelectionTracking(bool finalCapture);
    // Gives the shared selection coordinator the turn's callbacks and follows the frontmost window.
    void startTranscriptSelectionTracking();
    void handleTranscriptSelectionSnapshot(const SelectionSnapshot& snapshot);
    // Finder came to the front: its selected image files are read (one query at a time).
    void refreshFinderImageMaterials(const std::optional<QString>& bundleID);
    // ---- The window a turn follows (RecordingStateManager+TurnWindowTracking.cpp) ----
    // One process-wide queue for naming the frontmost window off the GUI thread.
    static SerialQueue& transcriptWindowIdentityQueue();
    // The activation observer, and the tick when the application changed.
    void handleTranscriptAppActivation();
    // Any thread: the frontmost window's key.
    std::optional<QString> resolveActivatedWindowIdentity() const;
    void applyActivatedWindowIdentity(const RunningApplication& app, const std::optional<QString>& key);
    // The 0.5 s tick: the clipboard, then a window change inside the application.
    void pollTranscriptSelectionWindow();
    // Follows `key` inside the application; with `flushingOldWindow` the old window's geometry is
    // withdrawn and its selection captured first.
    void switchTranscriptWindow(const QString& key, bool flushingOldWindow);
    void scheduleTranscriptSelectionBaseline(const QString& key);
    void captureTranscriptSelectionBaseline(const QString& windowKey);
    // Finder's selection is read shortly after the user left it.
    void scheduleFinderLeaveCapture();
    static constexpr double finderLeaveCaptureDelaySeconds = 0.1;
    // A fresh baseline with `policy`; no trigger time means now.
    void recordTranscriptSelectionBaseline(const SelectionCapturePolicy& policy,
                                           std::optional<QDateTime> triggerAt = std::nullopt,
                                           std::optional<QString> windowKey = std::nullopt);
    void cancelPendingTranscriptSelection();
    // The debounced selection becomes a material now: that of `windowKey` only, or any.
    void flushPendingTranscriptSelection(const std::optional<QString>& windowKey);
    void commitPendingTranscriptSelection(const SelectionSnapshot& snapshot);
    // While the left button stays down the pending selection waits; checked again every 0.15 s.
    void recheckDraggingGate();
    // Detaches the coordinator's callbacks when `token` is still the tracking session's.
    void clearSelectionTasksIfCurrent(quint64 token);
    // Reads Finder's selection off the GUI thread; its files become materials on return.
    void captureFinderSelection();
    // A selection intent seen in a window while recording: the baseline tracker hears of it and,
    // in a spatial dictation, the pending gesture is tied to the window.
    void handleSelectionIntent(const QString& windowKey, const QDateTime& at);
    // The selection observer's callback, from any thread: handled on the GUI thread while the
    // manager lives.
    static void deliverSelectionIntent(QPointer<RecordingStateManager> manager, QString windowKey, QDateTime at);

    // ---- Scene prefetch of a dictation turn ----
    void startScenePrefetch();
    // In a turn that had no frame at its start, reads the scene frame a window change brought,
    // for the upload (nothing is posted ahead for it).
    void startLateSceneReading();
    // The recording stopped: the turn's readings of the screen end with what they have read.
    void finishSceneReadings();
    // The current namespace's user profile; none without a context, a profile store or a profile.
    std::optional<UserProfileSnapshot> currentUserProfileSnapshot() const;

    // ---- Cancelling processing and a failed turn ----
    // Abandons a released turn whose result has not arrived, a failed one whose recording is
    // still being kept (which then shows and keeps nothing), or a successful one whose delivery
    // has not started (which then delivers and keeps nothing); false when there was none.
    bool cancelProcessing();
    // A turn whose audio could not be encoded fails, from a later turn of the main loop.
    void presentAudioEncodingFailure(RecordingMode mode, std::optional<ResultAttribution> attribution,
                                     std::optional<ErrorSurface> surface = std::nullopt);

    // ---- Stop, cancel and the Quick Answer turn ----
    // The processing turn a Quick Answer or prompt result must name to be shown; a new start or
    // a cancel replaces it, so a late answer of an earlier turn is dropped.
    std::optional<QUuid> processingTurnID;
    // The destination round at release.
    using QuickAnswerDestinationSnapshot = ostrel::QuickAnswerDestinationSnapshot;
    QuickAnswerDestinationSnapshot captureDestinationSnapshot() const;
    QCoro::Task<void> runQuickAnswerReleaseHandoff(QuickAnswerDestinationSnapshot destination,
                                                   std::vector<AudioChunk> chunks);
    // Starts the Quick Answer request with the context; without audio, the turn's own WAV.
    void submitQuickAnswerAudio(std::optional<QAContext> context, std::optional<QByteArray> audio,
                                ErrorSurface errorSurface);
    void logStaleRoundCapture(const QString& stage);
    static void presentTurnResultOnMain(BackendResult result, QPointer<RecordingStateManager> manager,
                                        RecordingMode mode, std::optional<ResultAttribution> attribution);
    // The stop's own steps.
    void captureReleaseTarget(const std::optional<FocusSnapshot>& snapshot);
    std::optional<FocusSnapshot> resolveReleaseTarget() const;
    void finishAudioCapture(bool closingAnnotations);
    void sealDeixisTurnForRelease();
    void completeEnhancedRelease(bool isPractice);
    void beginAnnotatedProcessing(const QString& sessionID, int durationMs, bool isPractice);
    void startAnnotatedSubmissionHandoff(const QString& sessionID, bool isPractice);
    // The plain hand-off of a released dictation with speech (its WAV already kept).
    void submitSpokenTranscript();

    // ---- Turn result presentation ----
    // True without an attribution or when it belongs to the current namespace context.
    bool isAttributionCurrent(const std::optional<ResultAttribution>& attribution) const;
    // The error hint of a failed turn, with a retry of the same recording where one may help.
    void presentFailedTurn(RecordingMode mode, const BackendResult& result,
                           const std::optional<ResultAttribution>& attribution, const std::optional<QByteArray>& audio);
    static std::optional<ErrorActionKind> failedTurnActionKind(const MappedUserFacingError& mapped);
    // The history item of a finished turn (its files written off the GUI thread), then, when
    // current, its result window.
    void storeTurnResult(RecordingMode mode, const BackendResult& result,
                         const std::optional<ResultAttribution>& attribution, const std::optional<QByteArray>& audio,
                         std::optional<double> duration, bool current);
    void clearPromptFields();

    // ---- The error hint's retry of a failed Quick Answer or prompt turn ----
    // Each holds the manager weakly and resubmits the turn's recording; refused (with a notice)
    // once another account is signed in than the one in `attribution`.
    static std::function<void()> retryTurnSubmission(QPointer<RecordingStateManager> manager,
                                                     std::optional<T4CaptureBundle> bundle,
                                                     std::optional<QByteArray> audio, ErrorSurface surface,
                                                     std::optional<ResultAttribution> attribution);
    static std::function<void()> retryTranscriptSubmission(QPointer<RecordingStateManager> manager,
                                                           std::optional<QAContext> context,
                                                           std::optional<QByteArray> audio, ErrorSurface surface,
                                                           std::optional<ResultAttribution> attribution);
    void resubmitTurn(const std::optional<T4CaptureBundle>& bundle, const std::optional<QByteArray>& audio,
                      ErrorSurface surface, const std::optional<ResultAttribution>& attribution);
    void runTranscriptSubmission(const std::optional<QAContext>& context, const std::optional<QByteArray>& audio,
                                 ErrorSurface surface, const std::optional<ResultAttribution>& attribution);

    // ---- Retry and re-answer from history ----
    // ---- Re-answer of a stored Quick Answer ----
    // The item's question (or an edited one) answered again into a fresh stream window.
    // The re-answer and the re-ask read the item's screenshots off the GUI thread first; the
    // handle ends once they have started (or found the item gone from the current account's
    // history). None when there is no such item to read.
    static void reanswerQuickAnswer(const QUuid& historyItem, const std::optional<QString>& question = std::nullopt);
    std::optional<TaskHandle<void>> reanswerQuickAnswerItem(const QUuid& historyItemID,
                                                            const std::optional<QString>& editedQuestion);
    using QuickAnswerReanswer = ostrel::QuickAnswerReanswer; // QuickAnswerReanswerTypes.h
    void startQuickAnswerReanswer(QuickAnswerReanswer reanswer);
    // Reads the files the re-ask of a Quick Answer item sends, then hands `start` its re-ask
    // while the item is still in the same, current account's history.
    std::optional<TaskHandle<void>> readQuickAnswerReanswer(const QUuid& itemID,
                                                            const std::optional<QString>& editedQuestion,
                                                            void (RecordingStateManager::*start)(QuickAnswerReanswer));
    // The files of the item's folder a re-ask sends: its evidence screenshots and region image.
    static QList<QString> quickAnswerReanswerFiles(const HistoryItem& item);
    // The re-answer of an item in the current account's history, with the files read for it.
    std::optional<QuickAnswerReanswer> currentQuickAnswerReanswer(const QUuid& itemID,
                                                                  const std::optional<QString>& editedQuestion,
                                                                  const QHash<QString, QByteArray>& files) const;
    // The request of a stored Quick Answer: its envelope's ids, evidence texts and screenshots,
    // else its selected text, and its region image (those of `files`, by stored name); none for
    // another kind of item.
    static std::optional<QuickAnswerReanswer> makeQuickAnswerReanswer(const HistoryItem& item,
                                                                      const std::optional<QString>& editedQuestion,
                                                                      const QHash<QString, QByteArray>& files);
    // The result and stream windows' re-answer action, holding the manager weakly.
    static std::function<void(const QString&)> reanswerFromResultWidget(QPointer<RecordingStateManager> manager,
                                                                        QUuid itemID);
    // Opens the stream window once per re-answer (`shown` is the re-answer's own flag).
    void showQuickAnswerStream(bool& shown, std::shared_ptr<QAStreamViewModel> model, const QString& question,
                               const std::optional<QString>& roiBase64, const QUuid& itemID);
    QCoro::Task<void> runQuickAnswerReanswer(QuickAnswerReanswer reanswer, std::shared_ptr<QAStreamViewModel> model,
                                             std::function<void()> showStream, CancellationToken token);
    void presentQuickAnswerReanswerFailure(const QuickAnswerReanswer& reanswer,
                                           const std::shared_ptr<QAStreamViewModel>& model,
                                           const MappedUserFacingError& mapped);
    // ---- Small rules of a Quick Answer turn ----
    // The first active-window frame among `activeIDs`, else the first one.
    static std::optional<QuickAnswerAttentionMaterial>
    activeWindowFrameMaterial(const QList<QuickAnswerAttentionMaterial>& materials, const QSet<QString>& activeIDs);
    // The window point of the latest sample that has one (the first of equal times).
    static std::optional<QAPointCodable> latestWindowGazePoint(const QList<QuickAnswerGazeSample>& samples);
    // The text a failed Quick Answer shows: a provider's own words first, then the mapped error's
    // title and message, else a fixed English line with the error's description.
    static QString quickAnswerFailureMessage(const std::optional<MappedUserFacingError>& mapped,
                                             const std::exception_ptr& error);
    // The answer window's "download audio": asks where (the save panel), then writes the WAV there.
    void downloadQuestionAudio(const QByteArray& wav);
    void saveQuestionAudio(const std::optional<QString>& chosenPath, const QByteArray& wav);
    // Stands in for the save panel when set: the chosen path, or none when cancelled.
    std::function<std::optional<QString>(const QString& suggestedName)> testSaveLocationChooser;
    // The save panel (or its stand-in): the chosen path, or none when cancelled.
    std::optional<QString> chooseSaveLocation(const QString& suggestedName, const QString& filter) const;

    // ---- Export of a stored recording, names of stored files ----
    // Reads the item's recording off the GUI thread, then asks where and copies it there. Only a
    // bare stored name is read from the item's folder, through no link; an unreadable or refused
    // recording or a failed write shows the export notice, and a failed write keeps the file that
    // was there. The handle ends with the export.
    TaskHandle<void> exportRecording(const HistoryItem& historyItem, const HistoryStore* historyStore);
    void saveExportedRecording(const RegularFileReader::Result& recording);
    // "stem.ext": the URL's extension (else the fallback) lower-cased, letters and digits only;
    // the fallback unchanged when nothing is left.
    static QString fileName(const QString& stem, const QUrl& url, const QString& fallbackExtension);

    // ---- Re-ask of a stored Quick Answer in the conversation window ----
    static void retryQuickAnswer(const QUuid& historyItem, const std::optional<QString>& question = std::nullopt);
    std::optional<TaskHandle<void>> retryQuickAnswerItem(const QUuid& historyItemID,
                                                         const std::optional<QString>& editedQuestion);
    void startQuickAnswerRerun(QuickAnswerReanswer reanswer);
    using QuickAnswerRerun = ostrel::QuickAnswerRerun; // QuickAnswerReanswerTypes.h
    QCoro::Task<void> rerunQuickAnswerTurn(QuickAnswerRerun run, CancellationToken token);
    void recordQuickAnswerRerunAnswer(const QuickAnswerRerun& run);
    void recordQuickAnswerRerunFailure(const QuickAnswerRerun& run, const std::exception_ptr& error);

    // ---- Chips of a restored Quick Answer turn ----
    // A selected text or manual screenshot of the stored evidence as a chip (the screenshot read
    // from the item's folder when a store is given); other kinds give none.
    static std::optional<QuickAnswerMaterialChip> quickAnswerChip(const QuickAnswerEvidenceItem& evidence,
                                                                  const QUuid& itemID, const HistoryStore* store);
    static QList<QuickAnswerMaterialChip> quickAnswerChips(const HistoryItem& item, const HistoryStore* store);

    // ---- A stored Quick Answer conversation continued from its history items ----
    // The prior-turn messages: failed Quick Answers left out, oldest first (stable), each
    // question and its non-empty answer; the last 12.
    static QList<QAAttentionHistoryMessage> conversationHistory(const QList<HistoryItem>& items);
    // One record per item, oldest first (stable), failed ones too, with its chips rebuilt from the
    // stored evidence.
    static QList<QATurnRecord> turnRecords(const QList<HistoryItem>& items, const HistoryStore& store);
    // The chip of one stored evidence item of any material kind, its image read from the item's
    // folder when the name stays inside it; none for an unknown kind.
    static std::optional<QuickAnswerMaterialChip> materialChip(const QuickAnswerEvidenceItem& evidence,
                                                               const HistoryItem& item, const HistoryStore* store);
    // The item in the history of the account signed in now, with that history and its generation.
    using CurrentHistoryItem = ostrel::CurrentHistoryItem; // RecordingRetryTypes.h
    std::optional<CurrentHistoryItem> currentHistoryItem(const QUuid& id) const;
    std::shared_ptr<HistoryStore> currentHistoryStore() const;

    // ---- Transcript upload, result, history and delivery ----
    TranscriptTurnDeliveryState transcriptDelivery;
    // Stand-ins used by tests; empty in normal operation.
    std::function<std::optional<FocusSnapshot>()> testLiveFocusSnapshotOverride;
    std::function<DictalineInjectionDispatch(const QString& text, const QList<QUrl>& imageURLs,
                                             const FocusSnapshot& target)>
        testDictalineInjectionOverride;
    std::optional<QString> testFrontmostBundleIDOverride;
    std::function<std::function<void()>(double seconds, std::function<void()> action)> testExpiryScheduler;
    std::function<void(double seconds, std::function<void()> block)> testPresentationScheduler;
    std::function<void(const DictalinePresentationEffect&)> testPresentationEffectObserver;

    // What a turn's memory write calls once it is done: when stored, the one-time awareness
    // notice, else the updated notice of `memoryID` (while the manager lives).
    std::function<void(bool stored)> memoryNoticeOnceStored(QString memoryID);
    // What the upload composes and the result handler records from a successful turn
    // (TranscriptHistoryRecordTypes.h).
    using HistoryMaterialCopies = ostrel::HistoryMaterialCopies;
    using RecordedTranscript = ostrel::RecordedTranscript;
    // Copies the turn's screenshots and image files into the item's folder, on the store's write
    // queue; one that cannot be read now stays where it is. Never fails. The copies answered are
    // those asked for; once they are written (when any were asked for), `written` gets them as
    // they came out, on the GUI thread.
    HistoryMaterialCopies
    copyMaterialsIntoHistory(const QList<DLMaterial>& materials, const QUuid& itemID, HistoryStore& store,
                             std::function<void(const HistoryMaterialCopies& written)> written = nullptr) const;
    static QList<SerializedDLMaterial> serializedMaterials(const QList<DLMaterial>& materials);
    // Writes a successful turn into `store` (a new item, or the retried one) and mirrors it into
    // the memory. `written` gets what a delivery hands out, once the copies are written (before
    // this returns when there are none).
    RecordedTranscript recordTranscriptSuccess(const TranscriptRequestContext& context, const BackendResult& result,
                                               const QString& transcript, HistoryStore& store, bool materialAware,
                                               std::function<void(const RecordedTranscript&)> written = nullptr);
    // A successful turn's item on its way into its history's index file: the next turn's text
    // goes in only once it is there (or its write failed) and every earlier turn's is, so a kill
    // loses at most the turn whose text is going in.
    struct TurnIndexed {
        std::shared_ptr<const HistoryListWrite> write;
        std::shared_ptr<TurnIndexed> earlier; // until it has settled
        // Its write has reached the disk, and every earlier turn's.
        bool settled();
    };
    std::shared_ptr<TurnIndexed> lastTurnIndexed;
    // A successful turn's text on its way to its delivery: it leaves once its own files are
    // written (`deliver` is set then) and `earlier` has settled, and only after every text handed
    // over before it, so the texts go in in the order the turns were said.
    struct WaitingTurnText {
        std::shared_ptr<TurnIndexed> earlier;
        std::function<void()> deliver;
    };
    std::deque<std::shared_ptr<WaitingTurnText>> waitingTurnTexts;
    // Hands over, from the front, each waiting text whose wait is over.
    void deliverWaitingTurnTexts();
    // Keeps a failed turn's recording as a history item to retry from. `done` gets its id once
    // the recording is written and the index has been written with it, `saved` when that write
    // succeeded (the item then stays in the list for the next write); none when nothing was kept;
    // at once when nothing is written. `wanted`, asked once the recording is written and again
    // once the index is, may say the turn was cancelled meanwhile: nothing is kept then.
    void preserveFailedRecording(const TranscriptRequestContext& context, const MappedUserFacingError& error,
                                 std::optional<double> duration,
                                 std::function<void(std::optional<QUuid> preserved, bool saved)> done,
                                 std::function<bool()> wanted = nullptr);
    // The failed turns whose recordings are being kept, then whose hints are on their way
    // (isKeepingFailedRecording while any is).
    quint64 keepFailedRecording();
    // False when the keep was cancelled; else the turn's hint is on its way until
    // endFailureHintWait.
    bool endKeepingFailedRecording(quint64 keep);
    void endFailureHintWait(quint64 keep);
    // Cancels the newest keep; true when there was one.
    bool cancelNewestFailedRecordingKeep();
    QSet<quint64> keptFailedRecordings;
    QSet<quint64> failureHintsOnTheirWay;
    // Numbers the keeps and the delivery gaps below in the order their turns ended, so that an
    // Escape finds the newest of them.
    quint64 turnEndsNumbered = 0;
    // A successful dictation on its way into its target, by session: until its delivery starts
    // (`posting`) a cancel still ends it, with the history item the turn made.
    struct TranscriptDeliveryGap {
        bool posting = false;
        std::optional<QUuid> madeItem;
        std::weak_ptr<HistoryStore> store;
        quint64 opened = 0; // from turnEndsNumbered
    };
    QHash<QString, TranscriptDeliveryGap> transcriptDeliveryGaps;
    // Cancelled in their gap: what is still on its way for them delivers nothing, and the items
    // they made are being taken back.
    QSet<QString> cancelledTranscriptDeliveries;
    QSet<QUuid> cancelledTranscriptItems;
    void openTranscriptDeliveryGap(const QString& sessionID);
    // Its delivery posts its first key: from now on it goes in whole.
    void markTranscriptDeliveryPosting(const QString& sessionID);
    void closeTranscriptDeliveryGap(const QString& sessionID, bool evenWhilePosting = true);
    bool transcriptDeliveryPosting() const;
    // Cancels that gap unless its delivery has begun; true when it did.
    bool cancelTranscriptDeliveryGap(QString sessionID); // by value: the gap it names goes
    bool materialAwareDictaline(const TranscriptRequestContext& context) const;
    // The store a turn's result is written to: its attribution's, else the current account's.
    std::shared_ptr<HistoryStore> transcriptHistoryStore(const TranscriptRequestContext& context) const;
    // The account context generation results are compared with.
    quint64 currentContextGeneration() const;

    // Ends a dictation turn with its result or failure; false when the result was dropped.
    bool handleTranscriptResult(const TranscriptRequestContext& context, const BackendResult& result);
    bool reportMissingTranscriptAudio(const TranscriptRequestContext& context);
    bool reportNoSpeechResult(const TranscriptRequestContext& context);
    // ---- Transcript retries: from the failed turn's error hint and from its history item ----
    // The hint's retry: the failed turn's recording as a new transcript session, answered through
    // the result handler. Refused (with a notice) once the account it was made in is gone.
    void retryFailedTranscript(const TranscriptRequestContext& context);
    // The failed context with a new session, its events moved to it, its active materials filled
    // in, the current start time and no turn generation; it keeps its own attribution.
    TranscriptRequestContext makeRetryRequestContext(const TranscriptRequestContext& context) const;
    QCoro::Task<void> runTranscriptRetry(std::shared_ptr<TranscriptRequestContext> context, QString audioBase64,
                                         std::function<void(double)> onProgress, bool useActivityTarget,
                                         CancellationToken token);
    // A history item's saved recording sent again; the outcome updates the item and is shown in
    // the transcript widget or an error hint.
    static void retryTranscript(const QUuid& historyItem);
    // The handle ends once the recording read off the GUI thread is in and the retry has started,
    // or been given up; none when nothing is read (a live turn, no such item or recording).
    std::optional<TaskHandle<void>> retryTranscriptItem(const QUuid& historyItemID);
    // The retry of `readItem` once its recording and images are in; nothing when a turn started
    // meanwhile, the item changed or its history is no longer the current account's.
    void startHistoryTranscriptRetry(const std::shared_ptr<HistoryStore>& store, const HistoryItem& readItem,
                                     const QByteArray& wav, QList<TranscriptImageAttachment> attachments);
    // What the history retry carries to its outcome (RecordingRetryTypes.h).
    using HistoryTranscriptRetry = ostrel::HistoryTranscriptRetry;
    QCoro::Task<void> runHistoryTranscriptRetry(HistoryTranscriptRetry retry, QString audioBase64,
                                                std::function<void(double)> onProgress, CancellationToken token);
    void presentTranscriptRetryResult(const HistoryTranscriptRetry& retry, const QString& transcript);
    void showTranscriptRetryWidget(const QString& sessionID, const QString& text, const std::optional<QUuid>& itemID,
                                   const QList<QImage>& images, const QList<TranscriptImageAttachment>& attachments,
                                   const QList<SerializedDLMaterial>& materials,
                                   const std::optional<QString>& exportDraft);
    void presentTranscriptRetryFailure(const HistoryTranscriptRetry& retry, const MappedUserFacingError& mapped);
    // The transcript followed by the summaries of the stored materials that count (all when
    // `active` is empty).
    QString retryDeliveryText(const QString& transcript, const QList<SerializedDLMaterial>& stored,
                              const QList<QString>& active) const;
    QString historyItemDisplayText(const HistoryItem& item) const;
    // True (and the item's processing quietly ended) when the account changed while it ran.
    bool endHistoryRetryElsewhere(const HistoryTranscriptRetry& retry);
    // A retry belongs to the account its recording was made in: false once another is signed in.
    bool retryAttributionMatches(const std::optional<ResultAttribution>& original) const;
    void presentRetryRefusedForAccount();
    void reportRetryUploadProgress(const QString& sessionID, double fraction);
    std::function<void(double)> retryProgressCallback(const QString& sessionID);
    QCoro::Task<void> uploadRetryMaterialEvents(QList<DictalineMaterialEventRequest> events, QString sessionID,
                                                CancellationToken token);
    // The post to "/api/transcribe", its body built again for each rate-limit retry.
    QCoro::Task<TranscriptionData> postTranscription(std::function<TranscribeRequest()> body,
                                                     std::function<void(double)> onProgress, CancellationToken token);

    // The release of a dictation with speech, and of one with materials only.
    void submitAudioTranscript();
    void submitMaterialsOnlyTranscript();
    // The hand-off of a released dictation: waits for its captures, then submits.
    void startTranscriptSubmissionHandoff(bool audio);
    QCoro::Task<void> waitForOCRTasks(std::optional<QString> sessionID, double timeoutSeconds);

    // ---- Spatial annotations of a dictation: gestures, overlay, seal, material mutations ----
    DictalineSpatialAnnotationState spatialAnnotations;
    std::unique_ptr<DictalineAnnotationOverlayController> dictalineAnnotationOverlayController_;
    void admitDictalineMaterialMutation(const QString& sessionID,
                                        DictalineMaterialMutationBarrier::Operation operation);
    // A new barrier generation for the session, then the upload queue takes its events again;
    // stored as the session's first admission.
    void beginDictalineMaterialMutations(const QString& sessionID);
    // The session's admissions are cancelled and the barrier refuses its mutations from now on.
    void cancelDictalineMaterialMutations(const std::optional<QString>& sessionID);
    // After the session's pending admissions: true when the barrier closed with every admitted
    // mutation finished (false when the hand-off was cancelled meanwhile).
    QCoro::Task<bool> settleMaterialMutations(QString sessionID);
    // The barrier's close, unless the hand-off is cancelled: true when it named a boundary.
    QCoro::Task<bool> awaitSettledDictalineMaterials(QString sessionID);
    QCoro::Task<void> uploadTranscript(TranscriptRequestContext context, QString audioBase64, bool useRecentSpeech,
                                       std::optional<DictalineSceneCapture::SceneInputs> sceneInputs,
                                       std::optional<TaskHandle<DictalineSceneCapture::SceneInputs>> sceneTask,
                                       std::optional<QString> scenePrefetchID, std::function<void(double)> onProgress,
                                       bool useActivityTarget, CancellationToken token);
    QCoro::Task<void> runMaterialsOnlyTranscriptRequest(TranscriptRequestContext context,
                                                        TranscriptRequestContext replayContext,
                                                        QList<QString> activeMaterialIDs, bool useActivityTarget,
                                                        CancellationToken token);
    // The text delivered for `text`: it and the summaries of the context's active text materials.
    QString composeTranscriptDeliveryText(const QString& text, const TranscriptRequestContext& context) const;
    void clearTranscriptRequestTask(const QString& sessionID);

    void planTranscriptDelivery(QString displayText, std::optional<QString> translatedText, QUuid historyItemID,
                                QList<QUrl> imageURLs, QString composedText, std::optional<FocusSnapshot> releaseFocus,
                                QList<DLMaterial> materials, QList<QString> activeMaterialIDs,
                                std::optional<QString> sessionID, DictalineTurnID turn, quint64 contextGeneration,
                                bool usesClassicFormatting);
    // The turn's result as the delivery session keeps it.
    DictalinePreparedTurnResult prepareTranscriptResult(QString displayText, std::optional<QString> translatedText,
                                                        QUuid historyItemID, QList<QUrl> imageURLs,
                                                        QString composedText, std::optional<FocusSnapshot> releaseFocus,
                                                        QList<DLMaterial> materials, QList<QString> activeMaterialIDs,
                                                        DictalineTurnID turn, quint64 contextGeneration,
                                                        bool usesClassicFormatting);
    // The result of a turn a later one has replaced in the delivery session while it waited: it
    // goes in on its own, to the target of its release, behind the deliveries asked for before
    // it; or its turn says it did not and offers its text.
    void deliverEarlierTurnResult(DictalinePreparedTurnResult prepared, std::optional<FocusSnapshot> releaseFocus);
    // The delivery session's dispatch. A turn a later one replaced while its text went in settles
    // on its own, since the session settles nothing onto the newer turn.
    QCoro::Task<DictalineInjectionDispatch> dispatchTurnResult(DictalinePreparedTurnResult result, QString text,
                                                               FocusSnapshot target);
    // Ends a transcript turn that will not be delivered.
    void finishTranscriptTurn(const QString& sessionID);
    TranscriptDeliveryTargetStatus transcriptTargetStatus(const std::optional<FocusSnapshot>& snapshot) const;
    void armTranscriptDeliveryWatchdog(const std::optional<QString>& sessionID, int imageCount,
                                       std::function<void()> onTimeout);
    void cancelTranscriptDeliveryWatchdog(const std::optional<QString>& sessionID);
    void fireDueTranscriptDeliveryWatchdog(const QString& sessionID);
    // Through the text injector, after any delivery still under way; `sessionID` is the turn's.
    // `stopped`, when given, is set when nothing went in for a cancel or the program's end.
    QCoro::Task<DictalineInjectionDispatch> dispatchTranscriptDelivery(QString text, QList<QUrl> imageURLs,
                                                                       FocusSnapshot target,
                                                                       std::optional<QString> sessionID = std::nullopt,
                                                                       std::shared_ptr<bool> stopped = nullptr);
    // Text a delivery put in at a caret, oldest first: where and how much, from before it set the
    // caret to when its dispatch ended.
    struct DeliveredInsertion {
        qint64 pid = 0;
        qint64 location = 0;
        qint64 length = 0;
        QDateTime began;
        QDateTime ended;
    };
    QList<DeliveredInsertion> deliveredInsertions;
    // Where a turn's text goes, for a snapshot that may not have seen the texts put in before it.
    FocusSnapshot placedAfterEarlierText(FocusSnapshot target) const;
    // The focused field's caret in that program, when it has one and nothing is selected.
    std::optional<qint64> liveCaret(qint64 pid) const;
    TranscriptDeliveryOutcome settleTranscriptDelivery(const DictalineDeliveryReport& report);
    void releaseHeldTranscriptResult(const DictalinePreparedTurnResult& result);
    // `deliveredTo`: where a delivery went, for one asked from the island after the turn's end.
    void completeTranscriptDelivery(std::optional<QString> sessionID, std::optional<DictalineTurnID> turn,
                                    std::optional<TranscriptDeliveryFeedback> feedback, TranscriptSessionLog log,
                                    std::function<void()> onFallback, bool usesClassicFormatting,
                                    quint64 contextGeneration, std::optional<FocusSnapshot> deliveredTo = std::nullopt);
    bool isCurrentTranscriptPresentation(const std::optional<DictalineTurnID>& turn, quint64 contextGeneration);
    void applyTranscriptPresentation(DictalinePresentationToken token, std::optional<QString> sessionID,
                                     std::function<void()> onFallback);
    void closeTranscriptSession(const std::optional<QString>& sessionID);
    void resetTranscriptPresentation(const std::optional<QString>& sessionID);
    // The id, times and retry flag of a log of the session (else the active one).
    TranscriptLogHeader transcriptLogHeader(const std::optional<QString>& sessionID) const;
    // The newest first, at most 20.
    void publishTranscriptSessionLog(TranscriptSessionLog log);
    void showTranscriptFallbackWidget(const DictalinePreparedTurnResult& result);
    // The delivery session's effects, bound to this manager (weakly).
    void bindTurnDeliveryDependencies(DictalineTurnDeliverySession& session);

    // ---- The Quick Answer turn: question transcription, materials, capture, attention turn ----
    QuickAnswerTurnState qaTurn;
    // Transcribes a spoken question; rate limiting is retried after 5 s and 15 s. Reads no state
    // of the manager.
    static QCoro::Task<TranscriptionData>
    transcribeQuickAnswerQuestion(QByteArray audioWAV, std::optional<DictalineContext> context, QString sessionID,
                                  std::optional<UserProfileSnapshot> userProfile, CancellationToken token = {});
    // The transcription with the turn's context, session and profile fixed: the paper lane
    // supplies only the WAV.
    using QuickAnswerTranscriber = std::function<QCoro::Task<TranscriptionData>(QByteArray audioWAV)>;
    static QuickAnswerTranscriber boundQuickAnswerTranscriber(std::optional<DictalineContext> context,
                                                              QString sessionID,
                                                              std::optional<UserProfileSnapshot> userProfile);
    // Whether a released Quick Answer goes to the backend as one turn capture.
    static bool qaAttentionBackendTurnPipelineEnabled(const UserDefaults& defaults);
    static bool qaMultiSelectionMaterialsEnabled(const UserDefaults& defaults);
    // The selected texts offered to the question: the turn's own, and earlier ones that are active.
    QList<QuickAnswerSelectedTextEntry> quickAnswerSelectedTextMaterials(const QList<QString>& activeIDs) const;
    using QuickAnswerTurnMaterials = QuickAnswerCollectedTurnMaterials;
    QuickAnswerTurnMaterials collectQuickAnswerTurnMaterials(const QAContext& context) const;
    // The context the question is transcribed with: the materials' own, else the release's.
    std::optional<DictalineContext> quickAnswerTranscriptionContext(const QAContext& context) const;
    // The manager is idle again once a Quick Answer recording is handed over.
    void resetQuickAnswerRecordingState();
    // The same, unless another recording or turn holds the manager now.
    void releaseQuickAnswerRecordingState();
    // The current turn's and the active dictation material ids of a question.
    std::pair<QList<QString>, QList<QString>> quickAnswerMaterialIDs() const;
    static std::optional<DictalineContext> transcriptionContext(const std::optional<QAContext>& context);
    // Packs the released turn into one request and runs it. A cancelled turn is never sent.
    QCoro::Task<void> captureQuickAnswerAttentionTurn(QAContext qaContext, QString audioBase64, QByteArray audioWAV,
                                                      std::optional<ResultAttribution> resultAttribution,
                                                      CancellationToken token = {});
    // The per-turn boxes the stream fills while the runner keeps them, the prepared turn and the
    // attention turn's inputs (QuickAnswerTurnValueTypes.h).
    using QATurnQuestionBox = ostrel::QATurnQuestionBox;
    using QATurnEnvelopeBox = ostrel::QATurnEnvelopeBox;
    using PreparedQuickAnswerTurn = ostrel::PreparedQuickAnswerTurn;
    using AttentionTurnInputs = QuickAnswerAttentionTurnInputs;
    // The question of a turn until its transcript arrives.
    static inline const QString qaPlaceholderQuestion = QStringLiteral("\uFF08Placeholder question\uFF09");
    // Streams the answer of one attention turn and records it: delivery record, envelope, memory,
    // re-ask actions, dialogue history. Never throws.
    QCoro::Task<void> runQuickAnswerAttentionTurn(AttentionTurnInputs inputs);
    std::optional<PreparedQuickAnswerTurn> prepareQuickAnswerTurn(const AttentionTurnInputs& inputs,
                                                                  QAStreamViewModel& streamModel);
    static void markQuickAnswerSubmissionStarted(QAStreamViewModel& streamModel);
    QCoro::Task<void> streamQuickAnswerAttentionTurn(QuickAnswerAttentionTurnRequest request,
                                                     QPointer<QAStreamViewModel> streamModel,
                                                     std::shared_ptr<QATurnQuestionBox> question,
                                                     std::shared_ptr<QATurnEnvelopeBox> envelope,
                                                     PreparedQuickAnswerTurn turn, CancellationToken token);
    void endFailedAttentionTurn(std::exception_ptr error, QAStreamViewModel& streamModel,
                                const PreparedQuickAnswerTurn& turn, const AttentionTurnInputs& inputs);
    // The answered turn joins the follow-up history while the controller still serves its
    // conversation.
    void appendAttentionTurnExchange(const QString& sessionID, const QString& question, const QString& answer);
    // ---- The standard road of a released Quick Answer ----
    // The turn's capture as the attention controller exports it: materials, frames, gaze,
    // timeline, and the dictation ids left after the exported ones.
    struct QuickAnswerTurnCapture {
        QuickAnswerAttentionCapturePayload capture;
        std::optional<QList<QString>> currentTurnIDs;
        std::optional<QList<QString>> activeIDs;
        std::optional<DictalineContext> transcriptionContext;
    };
    QuickAnswerTurnCapture exportQuickAnswerTurnCapture(const QAContext& qaContext);
    // The transcribed turn as the attention controller's "quickanswer.turn.v2" bundle, with the
    // dictation selections and screenshots the turn offers (empty id lists go as absent).
    QuickAnswerAttentionBundle exportQuickAnswerTurnBundle(const TranscriptionData& transcription,
                                                           const std::optional<QAContext>& context);
    // From the release to the submission: the pipeline or the transcription, the material flush,
    // the bundle; failures until the submission are shown with a retry of the whole turn.
    QCoro::Task<void> quickAnswerTurnTask(std::optional<QAContext> context, QByteArray audioWAV,
                                          std::optional<ResultAttribution> attribution, ErrorSurface surface,
                                          CancellationToken token);
    void presentQuickAnswerTurnTaskError(const std::exception_ptr& error,
                                         const std::shared_ptr<QuickAnswerDeliverySession>& session,
                                         const std::optional<QAContext>& context, const QByteArray& audioWAV,
                                         const std::optional<ResultAttribution>& attribution, ErrorSurface surface);
    // Whether the conversation is blocked or answered by an agent provider.
    bool isProviderRoutedConversation(const QString& conversationID) const;
    // A transcribed question to its end: history item, delivery record, visible turn, the
    // dispatch decision, the answer stream (backend or agent provider) and one of the ends.
    // Never throws.
    QCoro::Task<void> submitQuickAnswerTurn(QuickAnswerSubmission submission);
    struct SubmittedQuickAnswerTurn {
        QuickAnswerSubmission submission;
        std::shared_ptr<HistoryStore> store;
        QUuid itemID;
        std::shared_ptr<QAStreamViewModel> stream;
        std::shared_ptr<QATurnEnvelopeBox> envelopeBox;
        QPointer<QuickAnswerConversationViewModel> conversation;
        std::shared_ptr<QATurnHandle> handle;
        // The bundle's backend body, encoded while the turn is recorded; none for an agent's turn.
        std::shared_ptr<PreparedRequestBody> backendBody;
        const QString& conversationID() const { return submission.bundle.sessionId; }
        const QString& turnID() const { return submission.bundle.turnId; }
    };
    QCoro::Task<std::optional<QuickAnswerAnswerAttribution>>
    streamSubmittedQuickAnswer(SubmittedQuickAnswerTurn turn, std::optional<QuickAnswerModelSelection> provider);
    void completeSubmittedQuickAnswer(const SubmittedQuickAnswerTurn& turn,
                                      const std::optional<QuickAnswerAnswerAttribution>& answerAttribution);
    // A finished question's memory, once the images its envelope names are written (with the
    // envelope as the store then holds it), and its notice.
    void mirrorQuickAnswerOnceWritten(HistoryStore& store, const QUuid& itemID, const QString& question,
                                      const QString& answer);
    void cancelSubmittedQuickAnswer(const SubmittedQuickAnswerTurn& turn);
    void blockSubmittedQuickAnswer(const SubmittedQuickAnswerTurn& turn, const QuickAnswerRouteBlock& block);
    void endSubmittedQuickAnswerWithError(const SubmittedQuickAnswerTurn& turn, const std::exception_ptr& error);
    void retrySubmittedQuickAnswer(QuickAnswerSubmission submission, QUuid itemID);
    static void failQuickAnswerTurnHandle(const std::shared_ptr<QATurnHandle>& handle,
                                          QuickAnswerConversationViewModel* conversation, const QString& turnID);
    // The envelope of a Quick Answer turn: one evidence item per material, the question's window
    // and gaze point, and the images it names, handed to the write queue of `historyStore` for the
    // item's folder (the window frame only while the memory link is on). Names made from material
    // and reference ids stay inside that folder and never collide within one envelope. Never
    // fails: an image that cannot be decoded or cropped is left out, and one that cannot be
    // written is dropped from the item's envelope by the store.
    static QuickAnswerContextEnvelope assembleQuickAnswerCapture(
        const QString& sessionId, const QString& turnId, const QList<QuickAnswerAttentionMaterial>& materials,
        const QMap<QString, QuickAnswerFrame>& frames, const QList<QuickAnswerGazeSample>& gazeSamples,
        const std::optional<QuickAnswerAttentionMeta>& meta,
        const QList<QuickAnswerReferencePreview>& referencePreviews, const QString& rawQuestion,
        const std::optional<QString>& selectedText, const std::optional<QAContext>& qaContext,
        const std::optional<QString>& questionLanguage, HistoryStore& historyStore, const QUuid& itemID,
        const std::optional<QuickAnswerAnswerAttribution>& attribution);
    // Asks a stored Quick Answer again (the same question, or an edited one).
    static void retryQuickAnswer(const HistoryItem& historyItem);
    static void reaskEditedFromHistory(const QUuid& itemID, const QString& question);
    // The paper lane's answerer for a conversation answered by an agent provider; none when the
    // backend answers it.
    std::optional<QuickAnswerModelSelection> agentModelSelection(const QString& conversationID) const;
    std::optional<QAZoteroLaneAnswerer> makePaperLaneAnswerer(const QString& conversationID,
                                                              const QString& turnID) const;
    // ---- The paper-lane hand-off of a Quick Answer turn (RecordingStateManager+PaperLane.cpp) ----
    // What the recording froze for the lane: the context (none when not usable) and its window
    // (0 and 0 when missing), and the frontmost application then.
    struct ZoteroLaneTurnInputs {
        std::optional<ZoteroContextResponse> snapshot;
        qint64 turnBeginEpochMs = 0;
        qint64 turnEndEpochMs = 0;
        bool windowMissing = true;
        std::optional<QString> foregroundBundleID;
    };
    // Takes the frozen lane state and clears it, so it serves at most one turn.
    ZoteroLaneTurnInputs takeZoteroLaneTurnInputs();
    // Drops the context (logging why) when the lane no longer applies to the turn.
    void checkZoteroLaneRoute(ZoteroLaneTurnInputs& inputs) const;
    // The generation of the lane turn now running.
    std::optional<QUuid> activeZoteroAgentGeneration;
    void releaseZoteroAgentGeneration(const std::optional<QUuid>& generation);
    struct PaperLaneHandOff {
        // notTaken: the standard road with its own transcription; fallback: the standard road
        // with this one; failed: the turn's error path; ended: the lane ended the turn.
        enum class Kind { notTaken, fallback, failed, ended };
        Kind kind = Kind::notTaken;
        TranscriptionData transcription;
        std::exception_ptr error;
    };
    // The lane runs when a usable context and window remain, the conversation is not answered by
    // a provider and there is a history store to record in; each outcome ends or hands back.
    QCoro::Task<PaperLaneHandOff> handOffToPaperLane(ZoteroLaneTurnInputs inputs, bool providerRouted,
                                                     QByteArray audioWAV, std::optional<QAContext> qaContext,
                                                     std::optional<ResultAttribution> attribution,
                                                     QuickAnswerTranscriber transcribe, CancellationToken token);
    void finishZoteroLaneTurn(const QUuid& generation, const std::optional<ResultAttribution>& attribution);
    void finishCancelledZoteroLaneTurn(const QUuid& generation, const std::optional<ResultAttribution>& attribution);
    // False once the account context changed under the turn, else whether processing was cancelled.
    bool isQuickAnswerTurnCancelled(const std::optional<ResultAttribution>& attribution) const;
    // Stand in for the shared plug-in client and one-shot agent when set.
    ZoteroLaneClient* zoteroLaneClientOverride = nullptr;
    std::function<AgentEventStream(AgentTurn)> zoteroLaneAgentOverride;
    // The processing side of a cancelled Quick Answer: its delivery record, the provider runs and
    // the destination round.
    void cleanUpCancelledQuickAnswerTurn();
    // Cancels the first turn of the store's active conversation that is still in flight (its
    // answer stops); true when none was.
    bool cancelLiveQuickAnswerTurn();
    // The paper lane of a Quick Answer turn.
    void clearZoteroLane();
    static bool qaZoteroLaneEnabled(const UserDefaults& defaults);
    // The Quick Answer side of a recording's start: the attention capture, the split between
    // earlier and this turn's materials, and the paper lane's snapshot request.
    void beginQuickAnswerTurnCapture(const QDateTime& startedAt);
    // Freezes the paper lane's snapshot at release; false when the round went stale meanwhile.
    QCoro::Task<bool> freezeZoteroLaneSnapshot(std::function<bool()> isCurrentRound);
    // The attention capture of the Quick Answer turn ends from a later turn of the main loop.
    void endQuickAnswerAttentionCapture();

private:
    Clock& clock() const { return *deps_.clock; }
    // ---- Shared steps of the start, the cancels and the reset ----
    // No screenshot is pending or accepted for the Quick Answer round any more.
    void closeScreenshotRound();
    // A processing turn of its own for a submission that has none (a retry from the hint).
    void beginProcessingTurnIfNone();
    void finishPendingScreenshotCaptureOperations();
    // A new empty tap time line, sums cleared, the pointing transport cancelled, no diagnostics.
    void discardTapTimeline();
    // The session's materials, events, OCR jobs, scene prefetch, context and clipboard baseline.
    void clearMaterialSessionAndContext(const std::optional<QString>& sessionID);
    // A fresh selection baseline; no focus, pending selection or dragging gate.
    void clearSelectionLeftovers();
    // A dictation's target, delivery turn, presentation, pointing and annotations let go.
    void abandonTranscriptTurn(const std::optional<QString>& sessionID);
    // The start time and what the turn left for retries: context, prompt data, WAV.
    void clearTurnProducts();
    void endCancelledPractice(bool wasPractice, PracticeTranscriptStatus status = PracticeTranscriptStatus::cancelled);
    // cancelRecording(); `silently`: no cancelled state on any surface.
    void discardRecording(bool silently);
    // The progress widget shows the cancel briefly, else every recording surface goes at once.
    void putAwayCancelledTurn(bool progressDisplay, const std::optional<QString>& sessionID, const QString& phase);
    void announceProcessing(const QString& sessionID, int durationMs, bool isPractice);
    // The island and a recording widget go; the processing surface is left to the caller.
    void putAwayRecordingSurfaces();
    // The release from its speech check on: the turn goes to its hand-off or ends.
    void finishStop(RecordingMode mode, int durationMs, bool isPractice, const std::vector<AudioChunk>& chunks,
                    bool hasSpeech);
    void awaitSpeechCheckThenFinishStop(RecordingMode mode, int durationMs, bool isPractice,
                                        std::vector<AudioChunk> chunks, float maxRMS);

    bool progressUIEnabled() const;
    void publishSessionMaterials();
    // Takes the pointing transport out of the tap state (under the lock).
    std::shared_ptr<DictalineDeixisTransporting> takeDeixisSink();
    void showMicErrorHint();
    // Installs the tap, asks the engine to start and arms the watchdog, whose first-buffer limit
    // counts from here; the outcome comes later. A rebuild's failure is not retried.
    void askEngineStart(bool rebuilding);
    void handleEngineStartOutcome(quint64 attempt, bool rebuilding, std::exception_ptr failure);
    // The elapsed timer, the watchdog and the engine stop; the recording flag goes down.
    void endRunningCapture(bool keepDiagnostics);

    Dependencies deps_;
    std::unique_ptr<DictalineTurnDeliverySession> turnDelivery_;
    std::unique_ptr<DictalineSessionIDProvider> dictalineSessionIDProvider_;
};

} // namespace ostrel
