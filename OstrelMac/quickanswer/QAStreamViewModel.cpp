#include "quickanswer/QAStreamViewModel.h"

#include "quickanswer/QuickAnswerDeliverySession.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"

#include <QPointer>
#include <algorithm>
#include <utility>

namespace ostrel {

QAStreamViewModel::QAStreamViewModel(QObject* parent) : QAStreamReceiving(parent) {}

bool QAStreamViewModel::runIsLive() const {
    const std::optional<QuickAnswerProgress>& run = providerProgress.get();
    return run && !run->outcome && run->phase != QuickAnswerProgressPhase::cancelling;
}

template <class F>
void QAStreamViewModel::updateProgress(F&& change) {
    std::optional<QuickAnswerProgress> run = providerProgress.get();
    if (!run) return;
    change(*run);
    providerProgress.set(std::move(run));
}

void QAStreamViewModel::syncWaitingForApproval() {
    pendingCodexApproval.set(codexApprovalQueue.isEmpty() ? std::nullopt : std::optional(codexApprovalQueue.first()));
    const bool waiting = pendingCodexApproval.get().has_value();
    updateProgress([waiting](QuickAnswerProgress& run) { run.waitingForApproval = waiting; });
}

void QAStreamViewModel::appendChunk(const QString& text) {
    if (providerProgress.get() && !runIsLive()) return;
    const bool first = answer.get().isEmpty() && !text.isEmpty();
    answer.set(answer.get() + text);
    const QDateTime now = Clock::shared().now();
    if (deliverySession) deliverySession->updatePartialAnswer(answer.get(), now);
    if (!text.isEmpty() && runIsLive()) {
        updateProgress([&](QuickAnswerProgress& run) {
            run.lastActivityAt = now;
            run.phase = QuickAnswerProgressPhase::writing;
        });
    }
    if (first) {
        if (auto callback = std::exchange(onFirstChunk, nullptr)) callback();
    }
}

void QAStreamViewModel::applyProgressEvent(const QuickAnswerProgressEvent& event, const QUuid& runID,
                                           const QDateTime& at) {
    if (!providerProgress.get() || providerProgress.get()->runID != runID) return;
    updateProgress([&](QuickAnswerProgress& run) { run.apply(event, at); });
}

void QAStreamViewModel::finishProviderProgress(const QUuid& runID, QuickAnswerProgressOutcome outcome,
                                               const QDateTime& at) {
    if (!providerProgress.get() || providerProgress.get()->runID != runID) return;
    updateProgress([&](QuickAnswerProgress& run) {
        if (run.outcome) return;
        run.outcome = outcome;
        run.finishedAt = at;
        run.waitingForApproval = false;
        run.failureMessage.reset();
    });
    cancelProviderTurn = nullptr;
    clearPendingApprovals();
}

void QAStreamViewModel::finishProviderProgress() {
    const std::optional<QuickAnswerProgress>& current = providerProgress.get();
    if (current && !current->outcome) {
        const QuickAnswerProgressOutcome outcome = current->phase == QuickAnswerProgressPhase::cancelling
                                                       ? QuickAnswerProgressOutcome::cancelled
                                                       : QuickAnswerProgressOutcome::completed;
        const QDateTime now = Clock::shared().now();
        updateProgress([&](QuickAnswerProgress& run) {
            run.outcome = outcome;
            run.finishedAt = now;
            run.waitingForApproval = false;
            run.failureMessage.reset();
        });
    }
    cancelProviderTurn = nullptr;
}

void QAStreamViewModel::enqueueApproval(const QuickAnswerApprovalRequest& request) {
    if (providerProgress.get() && !runIsLive()) return;
    const bool queued = std::any_of(codexApprovalQueue.cbegin(), codexApprovalQueue.cend(),
                                    [&](const QuickAnswerApprovalRequest& r) { return r.id == request.id; });
    if (queued) return;
    codexApprovalQueue.append(request);
    syncWaitingForApproval();
}

void QAStreamViewModel::resolveApproval(const QString& id) {
    const auto it = std::find_if(codexApprovalQueue.cbegin(), codexApprovalQueue.cend(),
                                 [&](const QuickAnswerApprovalRequest& r) { return r.id == id; });
    if (it == codexApprovalQueue.cend()) return;
    codexApprovalQueue.erase(it);
    syncWaitingForApproval();
    if (runIsLive()) {
        const QDateTime now = Clock::shared().now();
        updateProgress([&](QuickAnswerProgress& run) {
            run.lastActivityAt = now;
            run.phase = QuickAnswerProgressPhase::processing;
        });
    }
}

void QAStreamViewModel::clearPendingApprovals() {
    codexApprovalQueue.clear();
    pendingCodexApproval.set(std::nullopt);
    updateProgress([](QuickAnswerProgress& run) { run.waitingForApproval = false; });
}

void QAStreamViewModel::endStream() {
    finishProviderProgress();
    isStreaming.set(false);
    clearPendingApprovals();
}

void QAStreamViewModel::complete(const QString& text) {
    preparationCanceller.set(nullptr);
    answer.set(text);
    endStream();
}

void QAStreamViewModel::endStreaming() {
    preparationCanceller.set(nullptr);
    endStream();
}

void QAStreamViewModel::fail(const QString& message) {
    preparationCanceller.set(nullptr);
    if (!providerProgress.get()) {
        answer.set(message);
    } else {
        const QDateTime now = Clock::shared().now();
        updateProgress([&](QuickAnswerProgress& run) {
            if (!run.outcome) {
                run.outcome = QuickAnswerProgressOutcome::failed;
                run.finishedAt = now;
                run.waitingForApproval = false;
            }
            if (run.outcome == QuickAnswerProgressOutcome::failed) run.failureMessage = graphemePrefix(message, 600);
        });
        cancelProviderTurn = nullptr;
    }
    isStreaming.set(false);
    clearPendingApprovals();
}

void QAStreamViewModel::stop() {
    if (const std::function<void()> cancel = preparationCanceller.get()) {
        cancel();
        preparationCanceller.set(nullptr);
        return;
    }
    if (!canStop()) return;
    const QDateTime now = Clock::shared().now();
    updateProgress([&](QuickAnswerProgress& run) { run.beginCancelling(now); });
    clearPendingApprovals();
    // A copy: the call may close the run, which clears the field.
    if (const std::function<void()> cancel = cancelProviderTurn) cancel();
}

bool QAStreamViewModel::canStop() const {
    if (preparationCanceller.get()) return true;
    return runIsLive() && cancelProviderTurn;
}

void QAStreamViewModel::resetForRetry() {
    deliverySession.reset();
    syncDeliveryState();
    restoredDeliveryFailure.set(std::nullopt);
    restoredDeliveryStatusKey.set(std::nullopt);
    preparationCanceller.set(nullptr);
    clearPendingApprovals();
    providerProgress.set(std::nullopt);
    cancelProviderTurn = nullptr;
    answer.set(QString());
    isStreaming.set(true);
}

void QAStreamViewModel::restartAnswer() {
    answer.set(QString());
    isStreaming.set(true);
}

void QAStreamViewModel::syncDeliveryState() {
    deliveryRecord.set(deliverySession ? std::optional(deliverySession->record) : std::nullopt);
    previousDeliveryAttempts.set(deliverySession ? deliverySession->storedAttempts()
                                                 : QList<QuickAnswerDeliveryAttempt>());
    if (!deliverySession) return;
    deliverySession->onChange = [self = QPointer<QAStreamViewModel>(this)](const QuickAnswerDeliveryRecord& record) {
        if (self) self->deliveryRecord.set(record);
    };
}

} // namespace ostrel
