// A finished, failed or interrupted Quick Answer asked again from its history item, in the
// conversation window: the question goes to the re-answer stream (an answer of a local agent
// whose provider is not available fails as such), and the run's own delivery record is written
// into the item at each step, so the history tells how the re-ask ended.

#include "recording/RecordingStateManager.h"

#include "backend/BackendManager.h"
#include "foundation/URLError.h"
#include "history/HistoryStore.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "recording/RateLimitRetry.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>
#include <algorithm>

namespace ostrel {

namespace {

// A failure that leaves open whether the question reached the backend.
bool isTransportError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const URLError& e) {
        return !e.isCancelled();
    } catch (...) {
        return false;
    }
}

// The provider of an answer stored under a provider-scoped model key ("<provider>:<model>").
std::optional<QString> answeringProvider(const std::optional<QuickAnswerContextEnvelope>& envelope) {
    if (!envelope || !envelope->answerModel) return std::nullopt;
    const qsizetype colon = envelope->answerModel->indexOf(QLatin1Char(':'));
    if (colon <= 0) return std::nullopt;
    return envelope->answerModel->left(colon);
}

} // namespace

void RecordingStateManager::retryQuickAnswer(const QUuid& historyItem, const std::optional<QString>& question) {
    shared().retryQuickAnswerItem(historyItem, question);
}

std::optional<TaskHandle<void>>
RecordingStateManager::retryQuickAnswerItem(const QUuid& historyItemID, const std::optional<QString>& editedQuestion) {
    return readQuickAnswerReanswer(historyItemID, editedQuestion, &RecordingStateManager::startQuickAnswerRerun);
}

void RecordingStateManager::startQuickAnswerRerun(QuickAnswerReanswer reanswer) {
    assertMainThread();
    const std::shared_ptr<HistoryStore>& store = reanswer.store;
    const HistoryItem* const it = &reanswer.item;

    QuickAnswerRerun run;
    run.store = store;
    run.itemID = it->id;
    run.question = reanswer.question;
    run.questionEdited = reanswer.question != it->text;
    run.request = reanswer.request;
    run.provider = answeringProvider(it->quickAnswerContextEnvelope);
    run.fallbackEnvelope = it->quickAnswerContextEnvelope.value_or(QuickAnswerContextEnvelope());
    run.turnID = run.fallbackEnvelope.turnId.value_or(newUuidUpper());
    // What the window keeps showing when the run fails before anything streamed.
    run.answerText = it->answer.value_or(QString());
    run.streamModel = std::make_shared<QAStreamViewModel>();
    run.conversation =
        std::make_shared<QuickAnswerConversationViewModel>(run.fallbackEnvelope.sessionId.value_or(newUuidUpper()));
    QuickAnswerDeliveryRecord::Destination destination;
    destination.conversationID = run.conversation->sessionId.get();
    destination.conversationGroupID = run.fallbackEnvelope.conversationGroupId;
    run.record = std::make_shared<QuickAnswerDeliveryRecord>(
        QuickAnswerDeliveryRecord::make(run.turnID, destination, clock().now()));
    run.record->apply(QuickAnswerDeliveryRecord::Event::prepared(destination), clock().now());
    store->recordQuickAnswerDelivery(run.itemID, *run.record, std::nullopt);

    // The first chunk is the backend's acceptance of the question.
    const std::shared_ptr<QuickAnswerDeliveryRecord> record = run.record;
    Clock* time = deps_.clock;
    run.streamModel->onFirstChunk = [record, time] {
        record->apply(QuickAnswerDeliveryRecord::Event::answering(), time->now());
    };

    QPointer<RecordingStateManager> self(this);
    const QUuid itemID = run.itemID;
    std::function<void()> download;
    if (it->audioFilePath) {
        // Read when asked for, off the GUI thread and through no link.
        download = [self, held = QPointer<HistoryStore>(store.get()), itemID, name = *it->audioFilePath] {
            spawn([self, held, itemID, name]() -> QCoro::Task<void> {
                if (!held) co_return;
                auto read = held->readItemFile(itemID, name, HistoryStore::kMaxRecordingBytes);
                const RegularFileReader::Result wav = co_await std::move(read);
                if (self && wav.ok()) self->downloadQuestionAudio(wav.bytes);
            });
        };
    }
    deps_.widgets->showQuickAnswerConversationWindow(run.conversation, download, [self, itemID] {
        if (self) self->retryQuickAnswerItem(itemID, std::nullopt);
    });
    qaTurn.quickAnswerRerunTask = spawn([self, run](CancellationToken token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto body = self->rerunQuickAnswerTurn(run, token);
        co_await std::move(body);
    });
}

QCoro::Task<void> RecordingStateManager::rerunQuickAnswerTurn(QuickAnswerRerun run, CancellationToken token) {
    QPointer<RecordingStateManager> self(this);
    std::exception_ptr failure;
    try {
        if (run.provider) {
            // No local agent bridge is available to this build: the provider counts as switched off.
            throw QuickAnswerProviderRuntimeError::providerDisabled(*run.provider);
        }
        run.record->apply(QuickAnswerDeliveryRecord::Event::submissionStarted(), clock().now());
        run.store->recordQuickAnswerDelivery(run.itemID, *run.record, std::nullopt);
        auto stream = withRateLimitRetries<bool>(
            clock(), token, [request = run.request, model = run.streamModel, token](int attempt) -> QCoro::Task<bool> {
                co_await mainActor();
                if (attempt > 0) model->restartAnswer(); // a retry answers from the start
                auto answer = BackendManager::shared().streamQuickAnswerReanswer(request, model.get(), token);
                co_await std::move(answer);
                co_return true;
            });
        co_await std::move(stream);
        token.checkCancelled();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await mainActor();
    if (!self) co_return;
    if (failure)
        recordQuickAnswerRerunFailure(run, failure);
    else
        recordQuickAnswerRerunAnswer(run);
}

void RecordingStateManager::recordQuickAnswerRerunAnswer(const QuickAnswerRerun& run) {
    assertMainThread();
    const QString answer = run.streamModel->answer.get();
    if (run.questionEdited) run.store->updateText(run.itemID, run.question, std::nullopt);
    // Another path may have ended the record already; the first ending stays.
    if (!QuickAnswerDeliveryRecord::isTerminal(run.record->stage)) {
        run.record->apply(QuickAnswerDeliveryRecord::Event::completed(), clock().now());
        run.store->recordQuickAnswerDelivery(run.itemID, *run.record, answer);
    }
    run.streamModel->isStreaming.set(false);
}

void RecordingStateManager::recordQuickAnswerRerunFailure(const QuickAnswerRerun& run,
                                                          const std::exception_ptr& error) {
    assertMainThread();
    const QString partial = run.streamModel->answer.get();
    if (!QuickAnswerDeliveryRecord::isTerminal(run.record->stage)) {
        const QDateTime now = clock().now();
        if (isCancellationError(error))
            run.record->apply(QuickAnswerDeliveryRecord::Event::cancelled(), now);
        else
            run.record->apply(QuickAnswerDeliveryRecord::Event::failed(
                                  QuickAnswerFailureRecord::make(error, std::nullopt, now), isTransportError(error)),
                              now);
        // A run that streamed nothing leaves the stored answer as it was.
        run.store->recordQuickAnswerDelivery(run.itemID, *run.record,
                                             partial.isEmpty() ? std::nullopt : std::optional(partial));
    }
    // Nothing streamed: the window keeps showing the stored answer.
    if (partial.isEmpty()) run.streamModel->answer.set(run.answerText);
    run.streamModel->isStreaming.set(false);
}

} // namespace ostrel
