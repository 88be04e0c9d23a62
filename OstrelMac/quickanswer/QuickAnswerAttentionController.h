#pragma once
// The attention controller: for one push-to-talk turn at a time, the gaze samples, window frames
// and window of a Quick Answer question or of a dictation turn's pointing, and the Quick Answer
// conversation the next question continues, with its dialogue history and turn export. Main
// thread only.

#include "backend/QAContext.h"
#include "backend/QAConversationIDReading.h"
#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "backend/TranscriptionData.h"
#include "capture/ScreenCaptureManager.h"
#include "capture/WindowChangeMonitor.h"
#include "foundation/AppLogger.h"
#include "gaze/AttentionRecords.h"
#include "gaze/GazeSampleStore.h"
#include "history/QuickAnswerProviderID.h"
#include "quickanswer/AttentionFrameCache.h"
#include "quickanswer/DictalinePinnedEvidence.h"
#include "quickanswer/QuickAnswerTurnMaterials.h"
#include "quickanswer/SelectedTextEvidence.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>
#include <utility>

namespace ostrel {

class QuickAnswerConversationViewModel;
struct QATurnRecord;

// Who owns the current attention capture: a dictation turn's pointing step (by its turn id),
// nobody, or Quick Answer.
struct AttentionCaptureOwner {
    enum class Kind { dictaline, none, quickAnswer };
    Kind kind = Kind::none;
    QString turnID; // dictaline only

    static AttentionCaptureOwner dictaline(QString turnID) { return {Kind::dictaline, std::move(turnID)}; }
    static AttentionCaptureOwner none() { return {}; }
    static AttentionCaptureOwner quickAnswer() { return {Kind::quickAnswer, {}}; }
    bool isDictaline() const { return kind == Kind::dictaline; }
    friend bool operator==(const AttentionCaptureOwner&, const AttentionCaptureOwner&) = default;
};

enum class AttentionTurnState { idle, recording, stopping, stopped };

// Made when a dictation turn's key is released: frames captured after it stay out of the turn.
struct PendingDictalineSeal {
    QString turnID;
    quint64 generation = 0;
    double releasedAtSec = 0;
    bool finalCaptureAttempted = false;
    std::optional<QuickAnswerFrame> finalFrame;
    std::shared_ptr<WindowChangeMonitor> monitor;
};

class QuickAnswerAttentionController : public QAConversationIDReading {
public:
    explicit QuickAnswerAttentionController(QObject* parent = nullptr);

    // Made on first use on the main thread; kept for the life of the process.
    static QuickAnswerAttentionController& shared();

    QString qaConversationID() const override { return qaConversationID_; }
    void setQAConversationID(QString conversationID);

    // ---- The current conversation ----
    QString conversationGroupId;
    // The conversation's model; owned here (a test may lend one it keeps alive).
    std::shared_ptr<QuickAnswerConversationViewModel> conversationModel;
    QList<QString> usedMaterialIds;
    QList<QAAttentionHistoryMessage> history; // oldest first
    // A question and its answer; the newest 12 messages are kept.
    static constexpr qsizetype maxHistoryMessages = 12;
    void appendHistoryExchange(const QString& question, const QString& answer);
    // With the session guard on: the current conversation's model for its own id only (none for
    // a blank or stale id). With it off: the current model whatever the id, made for the
    // conversation from the preferred agent provider's stored choice when there is none.
    QuickAnswerConversationViewModel* conversationViewModel(const QString& conversationID);
    // Lends the controller a model its caller keeps alive, as the current conversation's.
    void registerConversationViewModel(QuickAnswerConversationViewModel* viewModel);
    // Closes the store's active session and opens a fresh conversation: its id, group and model,
    // with what the previous one gathered (materials, frames, history) and the cache let go.
    void startNewConversationSession();
    // The open conversation ends: the agent bridges forget it, the store closes it, and what it
    // gathered goes. A Quick Answer capture ends with it; a dictation capture owning the
    // controller keeps its turn and has the frame cache reset when it ends.
    void endSession();
    // Makes a stored conversation the current one: the open conversation ends, the store's active
    // session closes, and a session around `viewModel` (its id, else a new one) becomes active with
    // its history from the turn records, else from the messages; `history` takes the messages.
    void restoreHistory(const std::shared_ptr<QuickAnswerConversationViewModel>& viewModel,
                        const QList<QAAttentionHistoryMessage>& messages, const QString& groupID,
                        const QList<QATurnRecord>& turnRecords);
    // Moves the just-captured question into another conversation, keeping the turn's materials:
    // only after the release of a Quick Answer turn, with a current conversation whose session has
    // no turn in flight. True without change when `viewModel` already is the current one.
    bool adoptConversation(const std::shared_ptr<QuickAnswerConversationViewModel>& viewModel,
                           const QList<QAAttentionHistoryMessage>& messages, const QString& groupID,
                           const QList<QATurnRecord>& turnRecords);

    // ---- Capture state ----
    AttentionCaptureOwner captureOwner;
    AttentionTurnState turnState = AttentionTurnState::idle;
    // Raised (wrapping) at every begin and end of a capture; late work of an earlier one is dropped.
    quint64 captureGeneration = 0;
    QString turnId;
    std::optional<QDateTime> turnStartedAt;
    // Monotonic start of the turn, ns; the epochs' turn start.
    std::optional<quint64> turnStartedAtUptime;
    QHash<QString, QuickAnswerAttentionMaterial> sessionMaterials;
    QHash<QString, QuickAnswerFrame> sessionFrames;
    QList<QString> currentTurnFrameIds;
    bool quickAnswerGazeEnabledForTurn = false;
    bool pttFinalCaptured = false;
    qint64 lateGazeAfterStopCount = 0;
    bool quickAnswerCaptureActive() const { return captureOwner.kind == AttentionCaptureOwner::Kind::quickAnswer; }
    AttentionFrameCache& frameCache() const { return AttentionFrameCache::shared(); }
    // Adds a frame to the current turn (a dictation turn keeps its frames in the cache only).
    void registerFrame(const QuickAnswerFrame& frame);
    // "action", "session_hash" and "turn_hash", with `extra` merged over them.
    AppLogger::Fields logFields(const QString& action, const AppLogger::Fields& extra) const;
    // The frame fields of a record ("frame_id_hash", "capture_method", "captured_at_sec",
    // "window_key_hash", "image_b64_len") under `action`.
    void logFrameCaptured(const QString& action, const QuickAnswerFrame& frame) const;
    // Seconds since the turn's start; 0 without one.
    double turnAge() const;

    // ---- The Quick Answer turn's capture ----
    // A press starts a new turn: refused while a dictation capture records or stops; opens a new
    // conversation when there is none. Takes the frontmost window's frame, watches the window
    // and, with gaze on for a backend answer, holds the gaze stream and shows the bubble.
    void beginQuickAnswerCapture();
    // The answer provider chosen during the recording decides whether the turn keeps gaze.
    void updateGazeForTurn(QuickAnswerProviderID provider);
    // The release: recording to stopping; the turn's gaze stream and bubble are let go.
    void stopTurnCapture();
    // At the submission: the final frame of the window, the monitor flushed and stopped, then
    // stopped. A capture begun meanwhile is left alone (no final frame, never marked stopped).
    QCoro::Task<void> finishPushToTalkCapture();
    // Skipped while a dictation capture owns the controller.
    void endQuickAnswerCapture();
    // The window last seen outside this application (else the frontmost one) captured now, not
    // cached; none for this application's windows or without a window.
    std::optional<QuickAnswerFrame> captureFinalFrame(double turnTimeSec, bool useCurrentTurnTime);
    // The frontmost window, with its address and screen; none without one.
    std::optional<AttentionWindowSnapshot> frontmostWindowSnapshot() const;

    // ---- A dictation turn's pointing capture ----
    // Opens the capture of pointing turn `turnID` begun at `startedAt` (now when absent): false
    // while a Quick Answer capture records or stops. With `captureWindow` the frontmost window is
    // captured and watched at once; else at `captureDictalineWindow`.
    bool beginDictalineCapture(const QString& turnID, std::optional<QDateTime> startedAt = std::nullopt,
                               bool captureWindow = false);
    void captureDictalineWindow(const QString& turnID);
    // The release: gaze is let go and the seal is made once with the window's final frame,
    // dated at the release. False when the turn's capture cannot be sealed.
    bool ensureDictalineSealFinalFrame(const QString& turnID);
    // After the release: the monitor's pending frames, the final frame into the turn, the
    // monitor stopped; state stopped. An end or a new capture during its waits stops the rest.
    QCoro::Task<void> finishDictalineCapture(QString turnID);
    // Ending another turn's capture changes nothing. The frames the capture added leave the
    // shared cache (the whole cache goes when a conversation ended meanwhile).
    void endDictalineCapture(const QString& turnID);
    std::optional<QString> dictalineCaptureTurnID() const {
        return captureOwner.isDictaline() ? std::optional(captureOwner.turnID) : std::nullopt;
    }
    std::optional<PendingDictalineSeal> pendingDictalineSeal;
    QSet<QString> dictalineFrameBaselineIDs;
    QSet<QString> dictalineOwnedFrameIDs;
    bool resetFrameCacheAfterDictaline = false;
    bool deixisCaptureIndicatorActive = false;
    std::optional<QUuid> dictalineGazeListenerID;

    // ---- Gaze ----
    // Gaze samples count for the current capture when received from `gazeAdmissionFromUptime`
    // through `gazeAdmissionThroughUptime` (none while no sample has been admitted) under
    // `captureGeneration`.
    quint64 gazeAdmissionFromUptime = 0;
    std::optional<quint64> gazeAdmissionThroughUptime;
    qint64 staleEvidenceExcludedCount = 0;
    // One gaze sample into a recording turn (see the admission window above): refused outside
    // recording (counted when it comes after the stop) and when the conversation guard fails;
    // it moves the admission window's end, follows the gaze window and feeds the bubble. `now`
    // (uptime) is when the sample is taken in: it spaces the window look-ups and dates the sample
    // in the turn.
    void ingestGaze(const StoredGazeSample& sample, bool logEvents, bool updateBubble, Clock::Duration now);
    void recordStaleEvidenceExcluded(int count, const QString& reason);
    // What the user looked at `atTurnTimeSec` into the dictation turn: the turn's frame of the
    // gazed window nearest that moment (one with a native encoding within 0.5 s preferred), the
    // gaze point in it and its image. None unless this turn owns the capture, a tracking sample
    // lies within 1 s and the frame's image opens. Never waits, never captures.
    std::optional<DictalinePinnedEvidence> captureDictalinePin(const QString& turnID, double atTurnTimeSec);

    // ---- The turn's export ----
    // The context a Quick Answer question is asked in: the frontmost application and window, and
    // the turn's screenshots (standard Base64) as its regions of interest; unreadable files are
    // left out.
    QCoro::Task<QAContext> collectQuickAnswerContext(QStringList screenshotPaths);
    static constexpr qsizetype exportedGazeSampleLimit = 180;
    // The whole turn as the "quickanswer.turn.v2" bundle; logs "bundle_ready" and each stale
    // window. Minimal context sharing leaves every window image out.
    QuickAnswerAttentionBundle exportTurn(const TranscriptionData& transcription,
                                          const std::optional<QAContext>& context,
                                          std::optional<QList<QString>> currentTurnDictalineMaterialIds,
                                          std::optional<QList<QString>> activeDictalineMaterialIds,
                                          const QList<DLSelectionSnapshot>& selections,
                                          const QList<DLScreenshotSnapshot>& screenshots);
    // The context's selection and screenshots and the dictation snapshots as session materials;
    // appends their ids and returns the dictation selection ids the selected-text cap dropped.
    QSet<QString> exportTurnMaterials(const std::optional<QAContext>& context,
                                      const QList<DLSelectionSnapshot>& selections,
                                      const QList<DLScreenshotSnapshot>& screenshots, QList<QString>& materialIDs);
    // The recording manager's form: its selected texts and screenshot files, kept as "dl_" ids.
    QSet<QString> exportTurnMaterials(const QAContext& context,
                                      const QList<QuickAnswerSelectedTextEntry>& selectedTexts,
                                      const QList<QuickAnswerTurnScreenshotEntry>& screenshots,
                                      QList<QString>& materialIDs);
    // A window-frame material per named frame, oldest first; one made by an earlier turn is kept.
    void exportFrameMaterials(const QList<QString>& frameIDs, QList<QString>& materialIDs);
    // The turn's admitted gaze samples from the store (rejects counted as stale evidence),
    // thinned to at most `maxCount` + 1 with the first and last kept.
    QList<QuickAnswerGazeSample> exportGazeSamples(qsizetype maxCount);
    void exportGazeEvidenceMaterial(const QList<QuickAnswerGazeSample>& gazeSamples, const QList<QString>& frameIDs,
                                    QList<QString>& materialIDs);
    bool hasGazeVisualEvidence();
    QMap<QString, QuickAnswerFrame> collectBundleFrames(const QList<QuickAnswerAttentionMaterial>& materials) const;
    struct CurrentFrameStatus {
        bool missing = false;
        bool stale = false;
        std::optional<double> age;
    };
    // The newest cached frame of the window last seen outside this application, against the
    // last word's end (the turn age without words): stale past 2 s.
    CurrentFrameStatus currentFrameStatus(const QList<QAAttentionWord>& words) const;
    void logTurnSummary(const WindowChangeMonitorMetrics& metrics) const;
    // The window pictures kept to share their encodings (RecentImageEncodings) go this long after
    // the last capture ended, and the heap is then trimmed (HeapTrim); a capture begun meanwhile
    // keeps them for its own press, which often sees the picture the previous turn ended on.
    static constexpr Clock::Duration encodingsKeptAfterCapture = std::chrono::seconds(10);
    void releaseEncodingsLater();
    void keepEncodings() { encodingsRelease_.cancel(); }

    // Earlier names the recording manager's turn request uses.
    void appendFrameMaterialIDs(const QList<QString>& frameIDs, QList<QString>& materialIDs) {
        exportFrameMaterials(frameIDs, materialIDs);
    }
    QList<QuickAnswerGazeSample> exportTurnRecord(qsizetype limit) { return exportGazeSamples(limit); }
    void appendGazeMaterialID(const QList<QuickAnswerGazeSample>& gazeSamples, const QList<QString>& frameIDs,
                              QList<QString>& materialIDs) {
        exportGazeEvidenceMaterial(gazeSamples, frameIDs, materialIDs);
    }
    QMap<QString, QuickAnswerFrame> bundleFrames(const QList<QuickAnswerAttentionMaterial>& materials) const {
        return collectBundleFrames(materials);
    }
    // (missing current frame, stale current frame)
    std::pair<bool, bool> currentFrameFlags() const {
        const CurrentFrameStatus status = currentFrameStatus({});
        return {status.missing, status.stale};
    }
    void adoptTurnFrame(const QuickAnswerFrame& frame) { registerFrame(frame); }
    // The frontmost window's frame at `turnTimeSec` from the frame cache (a clean window's cached
    // one, else a new capture); none without a window or an image, or for this application's.
    std::optional<QuickAnswerFrame> captureFrontmostWindow(double turnTimeSec);

    // ---- The window under the gaze ----
    static constexpr Clock::Duration fastSnapshotRefreshInterval = std::chrono::milliseconds(120);
    static constexpr Clock::Duration richSnapshotRefreshInterval = std::chrono::seconds(1);
    std::optional<AttentionWindowSnapshot> cachedFastSnapshot;
    std::optional<AttentionWindowSnapshot> cachedRichSnapshot;
    std::optional<Clock::Duration> lastFastSnapshotAt; // uptime
    std::optional<Clock::Duration> lastRichSnapshotAt;
    std::optional<QString> lastFastWindowKey;
    std::optional<QString> lastObservedWindowKey;
    std::optional<AttentionWindowSnapshot> lastNonOstrelSnapshot;
    std::optional<CGRect> turnGazeScreenBounds;
    // Follows the gaze point (normalised to the gaze screen) at `now` (uptime) `turnTime` s into
    // a recording turn: the window under it, looked up at most every 0.12 s, and with its browser
    // address at most every 1 s or when the window changed; on that fuller look the window
    // becomes the turn's gaze epoch and, unless it is this application's, is captured and watched.
    // Gives the window now current; none outside a recording turn or without any window.
    std::optional<AttentionWindowSnapshot> updateAttentionWindow(Clock::Duration now, bool logEvents,
                                                                 CGPoint screenNorm, double turnTime);
    void clearWindowTracking();
    // Gaze may feed the current conversation: always for a dictation capture or without the
    // conversation engine; else only the store's active conversation (or none) when this one has
    // an id.
    bool conversationGuardPasses() const;
    // The companion saw the gaze move to another window: both looks are refreshed at once from
    // the newest sample, so a recording turn captures the new window without waiting.
    void handleGazeWindowChange(const GazeWindowChange& change);

    // ---- The window-change monitor and its settled frames ----
    std::shared_ptr<WindowChangeMonitor> windowChangeMonitor;
    WindowChangeMonitor::Target makeMonitorTarget(const AttentionWindowSnapshot& snapshot) const;
    // Starts the monitor on the window, or moves it there; only while recording.
    void startWindowChangeMonitor(const AttentionWindowSnapshot& snapshot, bool logEvents);
    // Lets the monitor go; its stop runs on the main loop and is kept as the pending stop.
    void stopWindowChangeMonitorAsync(bool discardPending);
    // At termination: stops the monitor (or waits for the pending stop) for at most `timeout`,
    // blocking the caller. A stop still running afterwards stays pending.
    void stopWindowChangeMonitor(std::chrono::nanoseconds timeout);
    // The stop of the last monitor let go, while it may still run.
    const std::optional<TaskHandle<void>>& pendingWindowChangeMonitorStopTask() const {
        return pendingWindowChangeMonitorStopTask_;
    }
    // A settled frame from `from`: dropped after the dictation release, outside recording or
    // stopping, or from a monitor no longer current; else realigned to a full-resolution
    // recapture when retention is on, or taken into the turn.
    void handleSettledFrame(const QuickAnswerFrame& frame, const WindowChangeMonitor* from, bool logEvents);
    // True when a recapture took the frame over (it then reaches the turn through a callback).
    bool requestAlignedRecapture(const QuickAnswerFrame& frame);

private:
    void openConversationSession(const std::shared_ptr<QuickAnswerConversationViewModel>& viewModel,
                                 const QList<QAAttentionHistoryMessage>& messages, const QString& groupID,
                                 const QList<QATurnRecord>& turnRecords);
    bool sealDrops(quint64 generation, double capturedAtSec) const;
    bool sealDictalineTurn(const QString& turnID);
    void installDictalineGazeListener(const QString& turnID);
    void removeDictalineGazeListener();
    // Lets go of what the previous capture held before a dictation capture opens.
    void releasePreviousCapture();
    void alignedRecaptureLanded(const QuickAnswerFrame& recaptured, const QString& streamFrameID, quint64 generation,
                                quint64 startUptime);
    void keepDegradedFrame(const QuickAnswerFrame& streamFrame, quint64 generation, quint64 startUptime,
                           AttentionFrameCache::AlignedRecaptureOutcome outcome);
    // From the current uptime, none admitted: at every begin and end of a capture.
    void reopenGazeAdmission();
    std::optional<AttentionWindowSnapshot> windowSnapshot(const ScreenCaptureManager::WindowInfo& window,
                                                          bool withBrowserURL) const;
    std::optional<TaskHandle<void>> spawnMonitorStop(std::shared_ptr<WindowChangeMonitor> monitor, bool discardPending,
                                                     std::shared_ptr<Executor> executor) const;

    std::optional<TaskHandle<void>> pendingWindowChangeMonitorStopTask_;
    std::weak_ptr<WindowChangeMonitor> pendingStopMonitor_;
    QString qaConversationID_;
    TimerHandle encodingsRelease_;
};

} // namespace ostrel

namespace ostrel {

// `ids` without those in `excluded`; absent stays absent.
std::optional<QList<QString>> excludingIDs(const std::optional<QList<QString>>& ids, const QSet<QString>& excluded);
// Repeats removed, the first occurrence kept in place.
QList<QString> orderedUniqueIDs(const QList<QString>& ids);

} // namespace ostrel
