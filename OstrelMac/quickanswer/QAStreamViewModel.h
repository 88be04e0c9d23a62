#pragma once
// The answer of one Quick Answer turn, while it streams and after it ended: the text, the run of a
// local agent with its approval queue, and mirrors of the turn's delivery record. The backend's
// streams, the provider adapter and the paper lane drive it; views observe it. Main thread only.
//
// Late input is harmless: text and approval requests for a run that has ended or is cancelling,
// and progress or closings naming another run, are dropped.

#include "backend/QAStreamReceiving.h"
#include "history/QuickAnswerDeliveryRecord.h"
#include "history/TurnFailureRecords.h"
#include "providers/QuickAnswerProgress.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/Published.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class QuickAnswerDeliverySession;

class QAStreamViewModel : public QAStreamReceiving {
public:
    explicit QAStreamViewModel(QObject* parent = nullptr);

    Published<QString> answer{this};
    Published<bool> isStreaming{this, true};
    // Always the first queued request; none when the queue is empty.
    Published<std::optional<QuickAnswerApprovalRequest>> pendingCodexApproval{this};
    // The current run of a local agent; none for answers from the backend.
    Published<std::optional<QuickAnswerProgress>> providerProgress{this};
    Published<std::optional<QuickAnswerDeliveryRecord>> deliveryRecord{this};
    Published<std::optional<QuickAnswerFailureRecord>> restoredDeliveryFailure{this};
    Published<std::optional<QString>> restoredDeliveryStatusKey{this};
    Published<QList<QuickAnswerDeliveryAttempt>> previousDeliveryAttempts{this};
    // Set while the turn still prepares its model; stop() calls it.
    Published<std::function<void()>> preparationCanceller{this};

    std::shared_ptr<QuickAnswerDeliverySession> deliverySession;
    // Cancels the running provider turn; set when a run is opened.
    std::function<void()> cancelProviderTurn;
    // Oldest first, no two with the same id.
    QList<QuickAnswerApprovalRequest> codexApprovalQueue;
    // Runs once, when the first non-empty text arrives on an empty answer.
    std::function<void()> onFirstChunk;

    void appendChunk(const QString& text) override;
    void applyProgressEvent(const QuickAnswerProgressEvent& event, const QUuid& runID, const QDateTime& at);
    // Closes the run with that id (an earlier run's id changes nothing).
    void finishProviderProgress(const QUuid& runID, QuickAnswerProgressOutcome outcome, const QDateTime& at);
    // Closes an unfinished run now: cancelled while it was cancelling, else completed.
    void finishProviderProgress();
    void enqueueApproval(const QuickAnswerApprovalRequest& request);
    void resolveApproval(const QString& id);
    void clearPendingApprovals();

    // The stored text replaces what streamed.
    void complete(const QString& text);
    void endStreaming() override;
    // Without a run the message becomes the answer; a run keeps its text and fails with (the
    // first 600 characters of) the message.
    void fail(const QString& message);
    // The stop button.
    void stop();
    bool canStop() const;

    // Back to a fresh answer before the retry of a history item attaches a new delivery session.
    void resetForRetry();
    // A rate-limited stream asked again: the answer starts over, the delivery session stays.
    void restartAnswer();
    // Mirrors the delivery session's record and earlier attempts, and keeps mirroring its
    // checkpoints.
    void syncDeliveryState();

private:
    bool runIsLive() const;
    template <class F>
    void updateProgress(F&& change);
    void endStream();
    void syncWaitingForApproval();
};

} // namespace ostrel
