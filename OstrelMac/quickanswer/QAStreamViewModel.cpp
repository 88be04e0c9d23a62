#include "quickanswer/QAStreamViewModel.h"

#include "runtime/Clock.h"
#include "runtime/Text.h"
#include <utility>

namespace ostrel {

QAStreamViewModel::QAStreamViewModel(QObject* parent) : QAStreamReceiving(parent) {}

void QAStreamViewModel::appendChunk(const QString& text) {
    if (providerProgress && providerProgress->isCancelling()) return;
    answer.set(answer.get() + text);
    if (auto first = std::exchange(onFirstChunk, nullptr)) first();
}

void QAStreamViewModel::endStreaming() { isStreaming.set(false); }

void QAStreamViewModel::finishProviderProgress(QuickAnswerProgress::Outcome outcome) {
    if (!providerProgress || providerProgress->outcome) return;
    providerProgress->outcome = outcome;
    providerProgress->finishedAt = Clock::shared().now();
}

void QAStreamViewModel::finishProviderProgress(const QUuid& runID, QuickAnswerProgress::Outcome outcome,
                                               const QDateTime& at) {
    if (!providerProgress || providerProgress->runID != runID) return;
    if (!providerProgress->outcome) {
        providerProgress->outcome = outcome;
        providerProgress->finishedAt = at;
        providerProgress->waitingForApproval = false;
        providerProgress->failureMessage.reset();
    }
    cancelProviderTurn = nullptr;
    emit changed();
}

void QAStreamViewModel::applyProgressEvent(const QuickAnswerProgressEvent& event, const QUuid& runID,
                                           const QDateTime& at) {
    if (!providerProgress || providerProgress->runID != runID) return;
    providerProgress->apply(event, at);
    emit changed();
}

void QAStreamViewModel::enqueueApproval(const QuickAnswerApprovalRequest& request) {
    if (providerProgress && providerProgress->isCancelling()) return;
    pendingApprovals.append(request);
    emit changed();
}

void QAStreamViewModel::clearPendingApprovals() {
    pendingApprovals.clear();
    if (providerProgress) providerProgress->waitingForApproval = false;
}

void QAStreamViewModel::cancel() {
    if (auto canceller = std::exchange(preparationCanceller, nullptr)) {
        canceller();
        return;
    }
    if (!isStreaming.get()) return;
    if (providerProgress) providerProgress->beginCancelling(Clock::shared().now());
    // A copy: the handler may be replaced while it runs.
    if (const std::function<void()> cancelTurn = cancelProviderTurn) cancelTurn();
    emit changed();
}

void QAStreamViewModel::failStreaming(const QString& message) {
    preparationCanceller = nullptr;
    if (!providerProgress) {
        answer.set(message);
    } else if (!providerProgress->outcome) {
        providerProgress->outcome = QuickAnswerProgress::Outcome::failed;
        providerProgress->finishedAt = Clock::shared().now();
        providerProgress->waitingForApproval = false;
        providerProgress->failureMessage = graphemePrefix(message, 600);
    } else if (providerProgress->outcome == QuickAnswerProgress::Outcome::failed) {
        providerProgress->failureMessage = graphemePrefix(message, 600);
    }
    isStreaming.set(false);
    clearPendingApprovals();
}

} // namespace ostrel
