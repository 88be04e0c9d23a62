#pragma once
// The Quick Answer attention controller: for now the open conversation's ID, which the dictation
// session identifier provider reads, and which dictation turn owns the attention capture. Main
// thread only.

#include "backend/QAContext.h"
#include "backend/QAConversationIDReading.h"
#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "capture/ScreenCaptureManager.h"
#include "capture/WindowChangeMonitor.h"
#include "foundation/AppLogger.h"
#include "gaze/AttentionRecords.h"
#include "gaze/GazeSampleStore.h"
#include "history/QuickAnswerProviderID.h"
#include "quickanswer/AttentionFrameCache.h"
#include "quickanswer/DictalinePinnedEvidence.h"
#include "quickanswer/QuickAnswerTurnMaterials.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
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
    // The open conversation ends: its id and what the session gathered (materials, frames,
    // exchanges) go, and so does the Quick Answer turn's capture unless a dictation capture owns
    // the controller; the next question starts a new conversation.
    void endSession();

    // The dictation-owned capture of a turn: begun at the turn's start, ended when its pointing
    // turn closes (ending another turn's capture changes nothing).
    void beginDictalineCapture(const QString& turnID);
    void endDictalineCapture(const QString& turnID);
    const std::optional<QString>& dictalineCaptureTurnID() const { return dictalineCaptureTurnID_; }
    // Readies pointing capture for a dictation turn starting at `startedAt`; false when it
    // cannot be captured, and the turn then goes on without pointing.
    bool prepareDeixisCapture(const QString& turnID, const QDateTime& startedAt);
    void setDeixisCaptureAvailable(bool available) { deixisCaptureAvailable_ = available; }
    // The release of the turn's dictation: false when this controller holds no capture of it,
    // so there is no seal to wait for.
    bool beginDictalineSeal(const QString& turnID) const { return dictalineCaptureTurnID_ == turnID; }
    bool claimDictalineSeal(const QString& turnID) const { return dictalineCaptureTurnID_ == turnID; }
    // Completes the claimed seal of the turn's capture.
    QCoro::Task<void> awaitDictalineSeal(QString turnID);

    // ---- A dictation turn's pointing evidence ----
    // Gaze samples count for the current capture when received from `gazeAdmissionFromUptime`
    // through `gazeAdmissionThroughUptime` (none while no sample has been admitted) under
    // `captureGeneration`.
    quint64 gazeAdmissionFromUptime = 0;
    std::optional<quint64> gazeAdmissionThroughUptime;
    quint64 captureGeneration = 0;
    qint64 staleEvidenceExcludedCount = 0;

    // What the user looked at `atTurnTimeSec` into the dictation turn: the turn's frame of the
    // gazed window nearest that moment (one with a native encoding within 0.5 s preferred), the
    // gaze point in it and its image. None unless this turn owns the capture, a tracking sample
    // lies within 1 s and the frame's image opens. Never waits, never captures.
    std::optional<DictalinePinnedEvidence> captureDictalinePin(const QString& turnID, double atTurnTimeSec);
    void recordStaleEvidenceExcluded(int count, const QString& reason);

    // The context a Quick Answer question is asked in: the frontmost application and window, and
    // the turn's screenshots (standard Base64) as its regions of interest; unreadable files are
    // left out.
    QCoro::Task<QAContext> collectQuickAnswerContext(QStringList screenshotPaths);

    // ---- The Quick Answer turn's attention capture ----
    QString turnId;
    std::optional<QDateTime> turnStartedAt;
    QList<QString> currentTurnFrameIds;
    QHash<QString, QuickAnswerAttentionMaterial> sessionMaterials;
    QHash<QString, QuickAnswerFrame> sessionFrames;
    QList<QAAttentionHistoryMessage> history; // oldest first
    QList<QuickAnswerGazeSample> turnGazeSamples;
    bool quickAnswerCaptureActive() const { return quickAnswerCaptureActive_; }

    // A press starts a new turn of the open conversation: refused while a dictation capture
    // records or stops. Takes the frontmost window's frame, watches the window and, with gaze on
    // for a backend answer, holds the gaze stream and shows the bubble.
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
    bool quickAnswerGazeEnabledForTurn = false;
    bool pttFinalCaptured = false;
    qint64 lateGazeAfterStopCount = 0;
    // The frontmost window, with its address and screen; none without one.
    std::optional<AttentionWindowSnapshot> frontmostWindowSnapshot() const;
    // One gaze sample into a recording turn (see the admission window above): refused outside
    // recording (counted when it comes after the stop) and when the conversation guard fails;
    // it moves the admission window's end, follows the gaze window and feeds the bubble.
    void ingestGaze(const StoredGazeSample& sample, bool logEvents, bool updateBubble);
    // Records the turn's dictation selections and screenshots as session materials, appends their
    // ids to `materialIDs` and returns the dictation material ids the export covers.
    QSet<QString> exportTurnMaterials(const QAContext& context,
                                      const QList<QuickAnswerSelectedTextEntry>& selectedTexts,
                                      const QList<QuickAnswerTurnScreenshotEntry>& screenshots,
                                      QList<QString>& materialIDs);
    void appendFrameMaterialIDs(const QList<QString>& frameIDs, QList<QString>& materialIDs);
    // The turn's gaze samples (those the store holds for the admission window, stale ones and
    // other captures' counted as excluded), thinned to at most `limit` + 1 with first and last.
    QList<QuickAnswerGazeSample> exportTurnRecord(qsizetype limit);
    void appendGazeMaterialID(const QList<QuickAnswerGazeSample>& gazeSamples, const QList<QString>& frameIDs,
                              QList<QString>& materialIDs);
    QMap<QString, QuickAnswerFrame> bundleFrames(const QList<QuickAnswerAttentionMaterial>& materials) const;
    // (missing current frame, stale current frame)
    std::pair<bool, bool> currentFrameFlags() const;
    void adoptTurnFrame(const QuickAnswerFrame& frame);
    // The frontmost window's frame at `turnTimeSec` from the frame cache (a clean window's cached
    // one, else a new capture); none without a window or an image, or for this application's.
    std::optional<QuickAnswerFrame> captureFrontmostWindow(double turnTimeSec);
    // "action", "session_hash" and "turn_hash", with `extra` merged over them.
    AppLogger::Fields logFields(const QString& action, const AppLogger::Fields& extra) const;
    // A question and its answer; the newest 12 messages are kept.
    static constexpr qsizetype maxHistoryMessages = 12;
    void appendHistoryExchange(const QString& question, const QString& answer);

    // The conversation models of open conversations, by conversation id.
    QuickAnswerConversationViewModel* conversationViewModel(const QString& conversationID) const;
    void registerConversationViewModel(QuickAnswerConversationViewModel* viewModel);

    // ---- The current conversation ----
    QString conversationGroupId;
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
    // Monotonic start of the turn, ns; the epochs' turn start.
    std::optional<quint64> turnStartedAtUptime;
    std::optional<PendingDictalineSeal> pendingDictalineSeal;
    QSet<QString> dictalineFrameBaselineIDs;
    QSet<QString> dictalineOwnedFrameIDs;
    AttentionFrameCache& frameCache() const { return AttentionFrameCache::shared(); }
    // Adds a frame to the current turn (a dictation turn keeps its frames in the cache only).
    void registerFrame(const QuickAnswerFrame& frame);
    // The frame fields of a record ("frame_id_hash", "capture_method", "captured_at_sec",
    // "window_key_hash", "image_b64_len") under `action`.
    void logFrameCaptured(const QString& action, const QuickAnswerFrame& frame) const;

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
    void stopWindowChangeMonitorAsync(bool discardPending);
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
    void alignedRecaptureLanded(const QuickAnswerFrame& recaptured, const QString& streamFrameID, quint64 generation,
                                quint64 startUptime);
    void keepDegradedFrame(const QuickAnswerFrame& streamFrame, quint64 generation, quint64 startUptime,
                           AttentionFrameCache::AlignedRecaptureOutcome outcome);
    // From the current uptime, none admitted: at every begin and end of a capture.
    void reopenGazeAdmission();
    std::optional<AttentionWindowSnapshot> windowSnapshot(const ScreenCaptureManager::WindowInfo& window,
                                                          bool withBrowserURL) const;

    std::optional<TaskHandle<void>> pendingWindowChangeMonitorStopTask_;
    bool quickAnswerCaptureActive_ = false;
    QHash<QString, QPointer<QuickAnswerConversationViewModel>> conversations_;
    QString qaConversationID_;
    std::optional<QString> dictalineCaptureTurnID_;
    bool deixisCaptureAvailable_ = true;
};

} // namespace ostrel

namespace ostrel {

// `ids` without those in `excluded`; absent stays absent.
std::optional<QList<QString>> excludingIDs(const std::optional<QList<QString>>& ids, const QSet<QString>& excluded);
// Repeats removed, the first occurrence kept in place.
QList<QString> orderedUniqueIDs(const QList<QString>& ids);

} // namespace ostrel
