// The attention turn of a Quick Answer: its answer streams from the backend (rate limiting is
// retried twice), then the finished answer is recorded: delivery record, context envelope, local
// memory, the conversation's re-ask actions and the dialogue history of follow-up turns.

#include "recording/RecordingStateManager.h"

#include "backend/BackendManager.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDeliverySession.h"
#include "quickanswer/QuickAnswerDispatchPreparer.h"
#include "quickanswer/QuickAnswerMaterialChip.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "recording/RateLimitRetry.h"
#include "recording/TurnErrorKinds.h"
#include "recording/TurnStreamStop.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>
#include <algorithm>

namespace ostrel {

namespace {

std::optional<HistoryItem> findItem(const HistoryStore& store, const QUuid& id) {
    const QList<HistoryItem> items = store.items.get();
    const auto it = std::find_if(items.cbegin(), items.cend(), [&](const HistoryItem& item) { return item.id == id; });
    if (it == items.cend()) return std::nullopt;
    return *it;
}

} // namespace

std::optional<RecordingStateManager::PreparedQuickAnswerTurn>
RecordingStateManager::prepareQuickAnswerTurn(const AttentionTurnInputs& inputs, QAStreamViewModel& streamModel) {
    assertMainThread();
    std::shared_ptr<NamespaceHistory> history =
        inputs.resultAttribution ? inputs.resultAttribution->historyStore : currentHistoryStore();
    std::shared_ptr<HistoryStore> store = std::dynamic_pointer_cast<HistoryStore>(history);
    if (!store) store = currentHistoryStore();
    // The manager is free for the next recording before the stream opens; a turn of an older
    // account context leaves the recording state to the account in front.
    const bool fresh = isAttributionCurrent(inputs.resultAttribution);
    if (fresh) releaseQuickAnswerRecordingState();
    if (!store) return std::nullopt;

    PreparedQuickAnswerTurn turn;
    turn.historyStore = store;
    turn.attribution = inputs.resultAttribution;
    const QString& conversationID = inputs.request.sessionId;
    if (inputs.historyItemID && findItem(*store, *inputs.historyItemID)) {
        // Asked again on its item: the new attempt's record is stored first (the earlier one
        // becomes an attempt of the item), then the session checkpoints it.
        turn.itemID = *inputs.historyItemID;
        const QuickAnswerDeliveryRecord record = QuickAnswerDeliveryRecord::make(
            inputs.request.turnId, makeDeliveryDestination(conversationID, nullptr, std::nullopt), clock().now());
        store->recordQuickAnswerDelivery(turn.itemID, record, std::nullopt);
        streamModel.deliverySession = std::make_shared<QuickAnswerDeliverySession>(turn.itemID, store, record);
    } else {
        streamModel.deliverySession =
            QuickAnswerDeliverySession::begin(store, conversationID, inputs.request.turnId, nullptr, std::nullopt,
                                              inputs.qaContext, inputs.audioWAV, inputs.durationSec);
        turn.itemID = streamModel.deliverySession->itemID;
    }

    // A turn of an older account context is recorded in its own history, never shown.
    if (isAttributionCurrent(inputs.resultAttribution)) {
        turn.conversation = deps_.attention->conversationViewModel(inputs.request.sessionId);
        if (isQAConversationEngineEnabled())
            if (const std::shared_ptr<QAConversationSession> session =
                    ConversationStore::shared().activeSession(inputs.request.sessionId)) {
                try {
                    turn.handle = session->beginTurn(inputs.request.turnId, QATurnHandle::Kind::live);
                } catch (...) {
                    // Another turn in flight or a closed session: this one runs without a handle.
                }
                if (turn.handle)
                    turn.handle->freezeCapture(
                        inputs.request.dictalineMaterial.currentTurnIds.value_or(QList<QString>{}), clock().now());
            }
    }
    return turn;
}

void RecordingStateManager::markQuickAnswerSubmissionStarted(QAStreamViewModel& streamModel) {
    if (const auto& session = streamModel.deliverySession) {
        session->recordEvent(QuickAnswerDeliveryRecord::Event::prepared(session->record.destination));
        session->recordEvent(QuickAnswerDeliveryRecord::Event::submissionStarted());
    }
}

QCoro::Task<void> RecordingStateManager::streamQuickAnswerAttentionTurn(QuickAnswerAttentionTurnRequest request,
                                                                        QPointer<QAStreamViewModel> streamModel,
                                                                        std::shared_ptr<QATurnQuestionBox> question,
                                                                        std::shared_ptr<QATurnEnvelopeBox> envelope,
                                                                        PreparedQuickAnswerTurn turn,
                                                                        CancellationToken token) {
    std::weak_ptr<HistoryStore> store = turn.historyStore;
    const QUuid itemID = turn.itemID;
    // Only a turn of the account in front has a conversation to show its question in: through
    // its handle's session while it has one, else the conversation it was prepared with.
    const QPointer<QuickAnswerConversationViewModel> prepared = turn.conversation;
    const std::shared_ptr<QATurnHandle> handle = turn.handle;
    const auto shown = [prepared, handle]() -> QuickAnswerConversationViewModel* {
        if (!handle) return prepared.data();
        const std::shared_ptr<QAConversationSession> session = handle->activeSession();
        return session ? session->viewModel.get() : nullptr;
    };
    const QString turnID = request.turnId;
    const QString sessionID = request.sessionId;
    QPointer<QuickAnswerAttentionController> attention(deps_.attention);
    auto onTranscript = [question, store, itemID, shown, turnID](const QString& transcript) {
        question->rawValue = transcript;
        if (question->displayValue.isEmpty()) question->displayValue = transcript;
        if (const auto history = store.lock()) history->updateText(itemID, question->displayValue, std::nullopt);
        if (QuickAnswerConversationViewModel* view = shown()) view->setQuestion(turnID, question->displayValue);
    };
    auto onMeta = [question, envelope, store, itemID, shown, turnID, sessionID,
                   attention](const QuickAnswerAttentionMeta& meta) {
        envelope->meta = meta;
        if (meta.refinedQuestion && !trimmedWhitespaceAndNewlines(*meta.refinedQuestion).isEmpty()) {
            question->displayValue = *meta.refinedQuestion;
            if (const auto history = store.lock()) history->updateText(itemID, question->displayValue, std::nullopt);
        }
        if (QuickAnswerConversationViewModel* view = shown()) {
            view->setQuestion(turnID, question->displayValue);
            view->markChipUsage(turnID, meta.usedMaterialIds);
            // What the answer used is the next turn's to know, in this conversation only.
            if (attention && !attention->qaConversationID().isEmpty() && attention->qaConversationID() == sessionID)
                attention->usedMaterialIds = meta.usedMaterialIds;
        }
    };
    auto stream = BackendManager::shared().streamQuickAnswerAttentionTurn(
        std::move(request), streamModel.data(), onTranscript, onMeta, envelope, std::move(token));
    co_await std::move(stream);
}

QCoro::Task<void> RecordingStateManager::runQuickAnswerAttentionTurn(AttentionTurnInputs inputs) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    auto streamModel = std::make_shared<QAStreamViewModel>();
    auto question = std::make_shared<QATurnQuestionBox>();
    auto envelope = std::make_shared<QATurnEnvelopeBox>();
    std::optional<PreparedQuickAnswerTurn> prepared;
    try {
        prepared = prepareQuickAnswerTurn(inputs, *streamModel);
    } catch (...) {
        // The preparation reports its own failures.
    }
    if (!prepared) co_return;
    if (QuickAnswerConversationViewModel* shown = prepared->conversation.data()) {
        // The question is the backend's to transcribe: the turn shows without one until then.
        QList<QuickAnswerMaterialChip> chips;
        for (const QuickAnswerAttentionMaterial& material : inputs.request.capture.materials)
            if (std::optional<QuickAnswerMaterialChip> chip = QuickAnswerMaterialChip::make(material, inputs.request))
                chips.append(std::move(*chip));
        shown->appendTurn(inputs.request.turnId, QString(), streamModel, std::move(chips), std::nullopt, false);
        shown->isStreaming.set(true);
    }
    if (isAttributionCurrent(inputs.resultAttribution) && !prepared->conversation)
        deps_.widgets->showQAStreamWidget(qaPlaceholderQuestion, streamModel, std::nullopt, prepared->itemID);
    if (const std::shared_ptr<QATurnHandle>& handle = prepared->handle;
        handle && handle->phase <= QATurnHandle::Phase::submitting)
        handle->phase = QATurnHandle::Phase::streaming;
    markQuickAnswerSubmissionStarted(*streamModel);

    // A retry made from the hint has a token of its own: the handle's stop is its only cancel.
    const CancellationToken token = inputs.token;
    std::exception_ptr failure;
    // The conversation's stop reaches the answer through the turn's handle.
    std::optional<TurnStreamStop> stop;
    stop.emplace(token);
    if (prepared->handle) prepared->handle->streamTask = stop->task();
    try {
        auto stream = withRateLimitRetries<bool>(
            clock(), token,
            [self, &inputs, &prepared, streamModel, question, envelope, token](int n) -> QCoro::Task<bool> {
                if (!self) throw CancellationError(); // the manager is gone between attempts
                // A retry answers from the start: what the failed attempt streamed goes.
                if (n > 0) streamModel->restartAnswer();
                auto attempt = self->streamQuickAnswerAttentionTurn(inputs.request, streamModel.get(), question,
                                                                    envelope, *prepared, token);
                co_await std::move(attempt);
                co_return true;
            });
        co_await std::move(stream);
    } catch (...) {
        failure = std::current_exception();
    }
    stop.reset();
    if (!self) co_return;
    if (failure) {
        endFailedAttentionTurn(failure, *streamModel, *prepared, inputs);
        co_return;
    }

    // The finished answer: the delivery record first, unless another path has ended it.
    HistoryStore& store = *prepared->historyStore;
    const QString answer = streamModel->answer.get();
    if (const auto& session = streamModel->deliverySession;
        session && !QuickAnswerDeliveryRecord::isTerminal(session->record.stage)) {
        session->partialAnswer = answer;
        session->recordEvent(QuickAnswerDeliveryRecord::Event::completed());
    }
    const QString envelopeQuestion = question->rawValue.isEmpty() ? question->displayValue : question->rawValue;
    const QuickAnswerAttentionCapturePayload& capture = inputs.request.capture;
    const QuickAnswerContextEnvelope captured = assembleQuickAnswerCapture(
        inputs.request.sessionId, inputs.request.turnId, capture.materials, capture.frames, capture.gazeSamples,
        envelope->meta, envelope->previews, envelopeQuestion, inputs.qaContext.selectedText, inputs.qaContext,
        std::nullopt, store, prepared->itemID, std::nullopt);
    store.updateQuickAnswerContextEnvelope(prepared->itemID, captured);
    mirrorQuickAnswerOnceWritten(store, prepared->itemID, question->displayValue, answer);

    QuickAnswerConversationViewModel* conversation = prepared->conversation.data();
    if (const std::shared_ptr<QATurnHandle>& handle = prepared->handle) {
        const std::shared_ptr<QAConversationSession> session = handle->activeSession();
        conversation = session ? session->viewModel.get() : nullptr;
        QATurnRecord record;
        record.turnID = inputs.request.turnId;
        record.question = question->displayValue;
        record.answer = answer;
        for (const QuickAnswerAttentionMaterial& material : capture.materials)
            if (std::optional<QuickAnswerMaterialChip> chip = QuickAnswerMaterialChip::make(material, inputs.request))
                record.chips.append(std::move(*chip));
        record.itemId = prepared->itemID;
        record.envelope = captured;
        handle->finish(record);
        streamModel->endStreaming();
    } else {
        streamModel->endStreaming();
        if (conversation) conversation->stopStreaming(inputs.request.turnId);
    }
    if (!conversation) {
        appendAttentionTurnExchange(inputs.request.sessionId, question->displayValue, answer);
        co_return;
    }

    if (const std::optional<HistoryItem> item = findItem(store, prepared->itemID);
        item && item->quickAnswerContextEnvelope) {
        QPointer<QuickAnswerConversationViewModel> weakConversation(conversation);
        std::weak_ptr<HistoryStore> weakStore = prepared->historyStore;
        const QUuid itemID = prepared->itemID;
        const QString turnID = inputs.request.turnId;
        conversation->reaskAction = [weakConversation, weakStore, itemID] {
            const auto history = weakStore.lock();
            if (!weakConversation || !history) return;
            if (const std::optional<HistoryItem> stored = findItem(*history, itemID)) retryQuickAnswer(*stored);
        };
        conversation->reaskEditedQuestionAction = [weakConversation, weakStore, itemID,
                                                   turnID](const QString& calledTurnID, const QString& edited) {
            if (!weakConversation || calledTurnID != turnID || weakStore.expired()) return;
            reaskEditedFromHistory(itemID, edited);
        };
    }

    appendAttentionTurnExchange(inputs.request.sessionId, question->displayValue, answer);
}

void RecordingStateManager::appendAttentionTurnExchange(const QString& sessionID, const QString& question,
                                                        const QString& answer) {
    const QString conversationID = deps_.attention->qaConversationID();
    if (!conversationID.isEmpty() && conversationID == sessionID)
        deps_.attention->appendHistoryExchange(question, answer);
}

void RecordingStateManager::endFailedAttentionTurn(std::exception_ptr error, QAStreamViewModel& streamModel,
                                                   const PreparedQuickAnswerTurn& turn,
                                                   const AttentionTurnInputs& inputs) {
    assertMainThread();
    const std::shared_ptr<QuickAnswerDeliverySession>& session = streamModel.deliverySession;
    const auto endStreaming = [&](QuickAnswerProgress::Outcome outcome) {
        if (const std::optional<QuickAnswerProgress>& run = streamModel.providerProgress.get())
            streamModel.finishProviderProgress(run->runID, outcome, clock().now());
        streamModel.endStreaming();
    };
    // A turn its conversation stopped ends as cancelled, whatever error the stop caused.
    if ((turn.handle && turn.handle->phase == QATurnHandle::Phase::cancelled) || isCancellationError(error)) {
        if (session && !QuickAnswerDeliveryRecord::isTerminal(session->record.stage)) {
            session->partialAnswer = streamModel.answer.get();
            session->recordEvent(QuickAnswerDeliveryRecord::Event::cancelled());
        }
        const bool hadProviderRun = streamModel.providerProgress.get().has_value();
        endStreaming(QuickAnswerProgress::Outcome::cancelled);
        // A handle still in flight would hold the conversation's next turns off: it ends too.
        if (turn.handle)
            turn.handle->cancel(false);
        else if (hadProviderRun && turn.conversation)
            turn.conversation->stopStreaming(inputs.request.turnId);
        return;
    }

    const std::optional<MappedUserFacingError> mapped = MappedUserFacingError::fromError(error);
    const QString message = quickAnswerFailureMessage(mapped, error);
    if (session && !QuickAnswerDeliveryRecord::isTerminal(session->record.stage)) {
        session->partialAnswer = streamModel.answer.get();
        session->recordEvent(
            QuickAnswerDeliveryRecord::Event::failed(QuickAnswerDeliverySession::failureRecord(error, message),
                                                     QuickAnswerDeliverySession::isDeliveryUncertain(error)));
    }
    if (mapped && isAttributionCurrent(inputs.resultAttribution)) {
        QPointer<RecordingStateManager> self(this);
        AttentionTurnInputs again = inputs;
        again.historyItemID = turn.itemID;
        again.token = {};
        auto retry = [self, again] {
            spawn([self, again]() -> QCoro::Task<void> {
                if (!self) co_return;
                auto run = self->runQuickAnswerAttentionTurn(again);
                co_await std::move(run);
            });
        };
        deps_.widgets->showErrorHint(ErrorPresentation{*mapped, ErrorSurface::qaStream,
                                                       errorButton(failedTurnActionKind(*mapped), retry), std::nullopt,
                                                       std::nullopt});
        reportUserFacingError(*mapped, ErrorSurface::qaStream);
    }
    streamModel.fail(message);
    if (turn.handle)
        turn.handle->fail();
    else if (turn.conversation)
        turn.conversation->stopStreaming(inputs.request.turnId);
}

void RecordingStateManager::reaskEditedFromHistory(const QUuid& itemID, const QString& question) {
    shared().retryQuickAnswerItem(itemID, question);
}

} // namespace ostrel
