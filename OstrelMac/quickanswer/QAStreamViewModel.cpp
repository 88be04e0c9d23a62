#include "quickanswer/QAStreamViewModel.h"

#include "quickanswer/QuickAnswerDeliverySession.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include <utility>

namespace ostrel {

QAStreamViewModel::QAStreamViewModel(QObject* parent) : QAStreamReceiving(parent) {}

void QAStreamViewModel::appendChunk(const QString& text) {
    answer.set(answer.get() + text);
    // The turn's history item follows the answer (the session throttles the writes).
    if (deliverySession) deliverySession->updatePartialAnswer(answer.get(), Clock::shared().now());
    if (auto first = std::exchange(onFirstChunk, nullptr)) first();
}

void QAStreamViewModel::endStreaming() { isStreaming.set(false); }

void QAStreamViewModel::finishProviderProgress(QuickAnswerProgress::Outcome outcome) {
    if (!providerProgress || providerProgress->outcome) return;
    providerProgress->outcome = outcome;
    providerProgress->finishedAt = Clock::shared().now();
}

void QAStreamViewModel::clearPendingApprovals() {
    if (providerProgress) providerProgress->waitingForApproval = false;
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
