#pragma once
// The Quick Answer attention controller: for now the open conversation's ID, which the dictation
// session identifier provider reads, and which dictation turn owns the attention capture. Main
// thread only.

#include "backend/QAContext.h"
#include "backend/QAConversationIDReading.h"
#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "foundation/AppLogger.h"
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
    // The full-resolution encodings of the turn's frames, by frame id.
    QHash<QString, DictalineNativeFrameSource> nativeSourcesByID;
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

    // A press starts a new turn of the open conversation.
    void beginQuickAnswerCapture();
    // The release: the turn's gaze stream is let go; the turn stays for its answer.
    void stopTurnCapture();
    // Skipped while a dictation capture owns the controller.
    void endQuickAnswerCapture();
    // Records the turn's dictation selections and screenshots as session materials, appends their
    // ids to `materialIDs` and returns the dictation material ids the export covers.
    QSet<QString> exportTurnMaterials(const QAContext& context,
                                      const QList<QuickAnswerSelectedTextEntry>& selectedTexts,
                                      const QList<QuickAnswerTurnScreenshotEntry>& screenshots,
                                      QList<QString>& materialIDs);
    void appendFrameMaterialIDs(const QList<QString>& frameIDs, QList<QString>& materialIDs);
    // The turn's gaze samples, thinned to at most `limit`.
    QList<QuickAnswerGazeSample> exportTurnRecord(qsizetype limit) const;
    void appendGazeMaterialID(const QList<QuickAnswerGazeSample>& gazeSamples, const QList<QString>& frameIDs,
                              QList<QString>& materialIDs);
    QMap<QString, QuickAnswerFrame> bundleFrames(const QList<QuickAnswerAttentionMaterial>& materials) const;
    // (missing current frame, stale current frame)
    std::pair<bool, bool> currentFrameFlags() const;
    void adoptTurnFrame(const QuickAnswerFrame& frame);
    // The frontmost window as a frame at `turnTimeSec`; none without a window or an image.
    std::optional<QuickAnswerFrame> captureFrontmostWindow(double turnTimeSec) const;
    // "action", "session_hash" and "turn_hash", with `extra` merged over them.
    AppLogger::Fields logFields(const QString& action, const AppLogger::Fields& extra) const;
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

private:
    void openConversationSession(const std::shared_ptr<QuickAnswerConversationViewModel>& viewModel,
                                 const QList<QAAttentionHistoryMessage>& messages, const QString& groupID,
                                 const QList<QATurnRecord>& turnRecords);

    bool quickAnswerCaptureActive_ = false;
    // Set at the release of the turn, cleared by the next press.
    bool turnStopRequested_ = false;
    QHash<QString, QPointer<QuickAnswerConversationViewModel>> conversations_;
    QString qaConversationID_;
    std::optional<QString> dictalineCaptureTurnID_;
    bool deixisCaptureAvailable_ = true;
};

} // namespace ostrel

namespace ostrel {

// The timeline of a capture: one event per material and per gaze sample, in time order.
QList<QuickAnswerTimelineEvent> attentionTimeline(const QList<QuickAnswerAttentionMaterial>& materials,
                                                  const QList<QuickAnswerGazeSample>& gazeSamples);
// `ids` without those in `excluded`; absent stays absent.
std::optional<QList<QString>> excludingIDs(const std::optional<QList<QString>>& ids, const QSet<QString>& excluded);
// Repeats removed, the first occurrence kept in place.
QList<QString> orderedUniqueIDs(const QList<QString>& ids);

} // namespace ostrel
