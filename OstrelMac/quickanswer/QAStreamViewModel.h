#pragma once
// The answer of one Quick Answer turn as it streams in: the text so far and whether more is
// coming. The backend's streams drive it; views observe it. Main thread only.

#include "backend/QAStreamReceiving.h"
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
    // Stops the preparation of the answer while it has not begun streaming.
    std::function<void()> preparationCanceller;
    std::optional<QuickAnswerProgress> providerProgress;
    // Asks the agent to stop the running turn; installed by the provider turn runner.
    std::function<void()> cancelProviderTurn;
    std::shared_ptr<QuickAnswerDeliverySession> deliverySession;
    // Approvals the agent is waiting for, oldest first.
    QList<QuickAnswerApprovalRequest> pendingApprovals;

    // Runs once, when the first chunk of the answer arrives.
    std::function<void()> onFirstChunk;

    // Dropped while the provider run is being cancelled.
    void appendChunk(const QString& text) override;
    void endStreaming() override;

    // Closes a provider run that has not ended with `outcome`.
    void finishProviderProgress(QuickAnswerProgress::Outcome outcome);
    // The same for the run `runID` only, at `at`; also drops the cancel handler. A run that
    // another turn replaced is left alone.
    void finishProviderProgress(const QUuid& runID, QuickAnswerProgress::Outcome outcome, const QDateTime& at);
    // Folds the event into the run `runID`; nothing for another run.
    void applyProgressEvent(const QuickAnswerProgressEvent& event, const QUuid& runID, const QDateTime& at);
    // Queues an approval for the user; dropped while the run is being cancelled.
    void enqueueApproval(const QuickAnswerApprovalRequest& request);
    void clearPendingApprovals();
    // The user's stop: the preparation when it has not finished, else the provider run.
    void cancel();
    // The answer failed: without a provider run the message becomes the answer; a run that has
    // not ended fails with (the first 600 characters of) it.
    void failStreaming(const QString& message);
};

} // namespace ostrel
