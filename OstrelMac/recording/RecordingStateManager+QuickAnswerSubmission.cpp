// A transcribed Quick Answer question to its end: its history item, delivery record and visible
// turn, the dispatch decision, the answer stream from the backend (rate limiting retried twice)
// or from an agent provider, and the four ends. Every end closes the delivery record, the
// provider run and its pending approvals once; a retry keeps the history item.

#include "recording/RecordingStateManager.h"

#include "backend/BackendManager.h"
#include "foundation/Loc.h"
#include "foundation/URLError.h"
#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "providers/QuickAnswerContextComposer.h"
#include "providers/QuickAnswerRouteBlockedError.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/ProviderAgentStreamAdapter.h"
#include "quickanswer/ProviderTurnRunner.h"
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
#include "transport/PreparedRequestBody.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>
#include <algorithm>

namespace ostrel {

namespace {

using Event = QuickAnswerDeliveryRecord::Event;

std::optional<HistoryItem> storedItem(const HistoryStore& store, const QUuid& id) {
    const QList<HistoryItem> items = store.items.get();
    const auto it = std::find_if(items.cbegin(), items.cend(), [&](const HistoryItem& item) { return item.id == id; });
    if (it == items.cend()) return std::nullopt;
    return *it;
}

bool isOpen(const std::shared_ptr<QuickAnswerDeliverySession>& session) {
    return session && !QuickAnswerDeliveryRecord::isTerminal(session->record.stage);
}

// The end of a record that is still open; a record another path has ended keeps its end.
void endRecord(QAStreamViewModel& stream, const Event& event) {
    const std::shared_ptr<QuickAnswerDeliverySession>& session = stream.deliverySession;
    if (!isOpen(session)) return;
    session->partialAnswer = stream.answer.get();
    session->recordEvent(event);
}

// The provider run and its approvals end with the turn, whichever end it takes; a run still
// open ends as cancelled for a cancelled turn, else as completed.
void closeStream(QAStreamViewModel& stream, bool cancelled = false) {
    stream.preparationCanceller.set({});
    if (const std::optional<QuickAnswerProgress>& run = stream.providerProgress.get();
        cancelled && run && !run->outcome)
        stream.finishProviderProgress(run->runID, QuickAnswerProgressOutcome::cancelled, Clock::shared().now());
    stream.finishProviderProgress();
    stream.clearPendingApprovals();
    stream.isStreaming.set(false);
}

bool isCancellationOf(const std::exception_ptr& error, const std::shared_ptr<QATurnHandle>& handle) {
    if (handle && handle->phase == QATurnHandle::Phase::cancelled) return true;
    if (isCancellationError(error)) return true;
    try {
        std::rethrow_exception(error);
    } catch (const URLError& e) {
        return e.isCancelled();
    } catch (...) {
        return false;
    }
}

QList<QuickAnswerMaterialChip> bundleChips(const QuickAnswerAttentionBundle& bundle) {
    QList<QuickAnswerMaterialChip> chips;
    for (const QuickAnswerAttentionMaterial& material : bundle.materials)
        if (std::optional<QuickAnswerMaterialChip> chip = QuickAnswerMaterialChip::make(material, bundle))
            chips.append(std::move(*chip));
    return chips;
}

// The turn's view model: the handle's live session's, else (without a handle) the conversation.
QuickAnswerConversationViewModel* visibleConversation(const std::shared_ptr<QATurnHandle>& handle,
                                                      QuickAnswerConversationViewModel* conversation) {
    if (!handle) return conversation;
    const std::shared_ptr<QAConversationSession> session = handle->activeSession();
    return session ? session->viewModel.get() : nullptr;
}

} // namespace

void RecordingStateManager::failQuickAnswerTurnHandle(const std::shared_ptr<QATurnHandle>& handle,
                                                      QuickAnswerConversationViewModel* conversation,
                                                      const QString& turnID) {
    if (handle && handle->owningSession()) {
        handle->fail();
        return;
    }
    if (conversation) conversation->stopStreaming(turnID);
}

QCoro::Task<void> RecordingStateManager::submitQuickAnswerTurn(QuickAnswerSubmission submission) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    const QuickAnswerAttentionBundle& bundle = submission.bundle;
    const QString conversationID = bundle.sessionId;
    const QString turnID = bundle.turnId;

    // 1. The conversation's agent model, else the one its early record was written for.
    std::optional<QuickAnswerModelSelection> selection = agentModelSelection(conversationID);
    if (!selection && submission.previousDeliverySession)
        selection = submission.previousDeliverySession->record.destination.selection;
    // A backend turn's body is encoded while its record is written: megabytes of pictures take
    // milliseconds of the road to the request.
    const std::shared_ptr<PreparedRequestBody> backendBody = selection ? nullptr : PreparedRequestBody::encode(bundle);

    // 2. Where the turn is recorded, and whether it still belongs to the account in front.
    std::shared_ptr<HistoryStore> store =
        submission.attribution ? std::dynamic_pointer_cast<HistoryStore>(submission.attribution->historyStore)
                               : nullptr;
    if (!store) store = currentHistoryStore();
    const bool stale = !isAttributionCurrent(submission.attribution);
    if (!store) {
        if (!stale) releaseQuickAnswerRecordingState();
        co_return;
    }

    // 3. The conversation and the turn's handle.
    QPointer<QuickAnswerConversationViewModel> conversation;
    std::shared_ptr<QATurnHandle> handle;
    if (!stale) {
        conversation = deps_.attention->conversationViewModel(conversationID);
        if (isQAConversationEngineEnabled())
            if (const std::shared_ptr<QAConversationSession> session =
                    ConversationStore::shared().activeSession(conversationID)) {
                try {
                    handle = session->beginTurn(turnID, QATurnHandle::Kind::live);
                } catch (...) {
                    // Another turn in flight or a closed session: this one runs without a handle.
                }
                if (handle)
                    handle->freezeCapture(bundle.currentTurnDictalineMaterialIds.value_or(QList<QString>{}),
                                          clock().now());
            }
        // 4. The manager is free for the next recording before any answer streams.
        releaseQuickAnswerRecordingState();
    }

    // 5.-7. The history item and the attempt's delivery record.
    auto stream = std::make_shared<QAStreamViewModel>();
    std::shared_ptr<QuickAnswerDeliverySession> session = submission.previousDeliverySession;
    const std::optional<QUuid> wantedID = session ? std::optional(session->itemID) : submission.presetItemID;
    if (!session) {
        if (wantedID && storedItem(*store, *wantedID)) {
            // A retry on its item: a new attempt; the earlier record becomes one of its attempts.
            const QuickAnswerDeliveryRecord record = QuickAnswerDeliveryRecord::make(
                turnID, makeDeliveryDestination(conversationID, conversation.data(), selection), clock().now());
            store->recordQuickAnswerDelivery(*wantedID, record, std::nullopt);
            session = std::make_shared<QuickAnswerDeliverySession>(*wantedID, store, record);
        } else {
            session = QuickAnswerDeliverySession::begin(store, conversationID, turnID, conversation.data(), selection,
                                                        submission.context, submission.audioWAV.value_or(QByteArray()),
                                                        submission.duration);
        }
    }
    const QUuid itemID = session->itemID;
    stream->deliverySession = session;
    stream->syncDeliveryState();

    // 8. The first envelope.
    const std::optional<QString> selectedText =
        submission.context ? submission.context->selectedText : std::optional<QString>();
    std::optional<QuickAnswerContextEnvelope> envelope =
        assembleQuickAnswerCapture(conversationID, turnID, bundle.materials, bundle.frames, bundle.gazeSamples,
                                   std::nullopt, {}, submission.question, selectedText, submission.context,
                                   submission.questionLanguage, *store, itemID, std::nullopt);

    // 9. Prepared, unless the record is no longer this attempt's to write. The envelope goes in
    // once: by a later call the store may have dropped images that failed, which this copy names.
    const auto recordPrepared = [&](const std::optional<QuickAnswerModelSelection>& chosen) {
        if (!isOpen(session) || !session->ownsActiveStoredRecord()) return;
        store->updateText(itemID, submission.question, std::nullopt);
        if (envelope) store->updateQuickAnswerContextEnvelope(itemID, *std::exchange(envelope, std::nullopt));
        session->recordEvent(Event::prepared(makeDeliveryDestination(conversationID, conversation.data(), chosen)));
    };
    recordPrepared(selection);

    // 10. The visible turn.
    if (!stale) {
        if (conversation) {
            conversation->appendTurn(turnID, submission.question, stream, bundleChips(bundle), std::nullopt, false);
            // The window is shown for a conversation the store owns; any other keeps its own.
            if (const std::shared_ptr<QAConversationSession> owner =
                    ConversationStore::shared().session(conversationID);
                owner && owner->viewModel.get() == conversation.data())
                deps_.widgets->showQuickAnswerConversationWindow(owner->viewModel);
        } else {
            deps_.widgets->showQAStreamWidget(submission.question, stream, std::nullopt, itemID);
        }
    }

    SubmittedQuickAnswerTurn turn{submission,   store,  itemID,     stream, std::make_shared<QATurnEnvelopeBox>(),
                                  conversation, handle, backendBody};

    // 11.-12. The dispatch decision.
    QuickAnswerDispatchPreparer::Inputs inputs;
    inputs.conversationID = conversationID;
    inputs.turnID = turnID;
    inputs.question = submission.question;
    inputs.attachmentCount = int(bundle.activeMaterialIds.size());
    inputs.hasSelectedText =
        std::any_of(bundle.materials.cbegin(), bundle.materials.cend(), [](const QuickAnswerAttentionMaterial& m) {
            return m.kind == QuickAnswerAttentionMaterialKind::selectedText;
        });
    inputs.providerSelection = selection;
    const CancellationToken token = submission.token;
    auto isCancelled = [self, conversationID, turnID, token] {
        if (!self || token.isCancelled()) return true;
        const QuickAnswerConversationViewModel* viewModel =
            self->deps_.attention->conversationViewModel(conversationID);
        return viewModel && viewModel->cancelledPreparationTurnIDs.contains(turnID);
    };
    auto decide =
        QuickAnswerDispatchPreparer::prepare(inputs, QuickAnswerDispatchPreparer::liveRouteBlock,
                                             QuickAnswerDispatchPreparer::liveConversationViewModel, isCancelled);
    const QuickAnswerDispatchPreparer::Outcome outcome = co_await std::move(decide);
    co_await mainActor();
    if (!self) co_return;

    using Kind = QuickAnswerDispatchPreparer::Outcome::Kind;
    if (outcome.kind == Kind::blocked) {
        blockSubmittedQuickAnswer(turn, outcome.block);
        co_return;
    }
    // 13. A late cancellation: the user stopped the turn while its route was decided.
    const bool handleEnded = handle && !handle->isInFlight();
    if (outcome.kind == Kind::cancelled || handleEnded || isCancelled()) {
        cancelSubmittedQuickAnswer(turn);
        co_return;
    }

    // 14. Dispatch.
    if (handle && handle->phase <= QATurnHandle::Phase::submitting) handle->phase = QATurnHandle::Phase::streaming;
    stream->preparationCanceller.set({});
    std::optional<QuickAnswerModelSelection> provider;
    if (outcome.kind == Kind::provider) {
        provider = outcome.selection;
        recordPrepared(provider);
        if (conversation) conversation->setAttribution(turnID, QuickAnswerAnswerAttribution{*provider, std::nullopt});
    }
    std::exception_ptr failure;
    std::optional<QuickAnswerAnswerAttribution> answerAttribution;
    {
        // The conversation's stop reaches the answer through the turn's handle.
        const TurnStreamStop stop(token);
        if (handle) handle->streamTask = stop.task();
        try {
            auto answer = streamSubmittedQuickAnswer(turn, provider);
            answerAttribution = co_await std::move(answer);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    co_await mainActor();
    if (!self) co_return;
    if (failure)
        endSubmittedQuickAnswerWithError(turn, failure);
    else
        completeSubmittedQuickAnswer(turn, answerAttribution);
}

QCoro::Task<std::optional<QuickAnswerAnswerAttribution>>
RecordingStateManager::streamSubmittedQuickAnswer(SubmittedQuickAnswerTurn turn,
                                                  std::optional<QuickAnswerModelSelection> provider) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    const CancellationToken token = turn.submission.token;
    token.checkCancelled();
    const std::shared_ptr<QAStreamViewModel> stream = turn.stream;
    const QuickAnswerSubmission& submission = turn.submission;

    if (provider) {
        const std::shared_ptr<QuickAnswerProviderBridging> bridge =
            QuickAnswerProviderBridges::sharedBridge(provider->providerID);
        if (!bridge) throw QuickAnswerProviderRuntimeError::providerDisabled(provider->providerID);
        ProviderTurnInputs inputs;
        inputs.conversationID = turn.conversationID();
        inputs.selection = *provider;
        if (turn.conversation) {
            inputs.approvalMode = turn.conversation->approvalMode.get();
            inputs.resumeThreadID = turn.conversation->providerSessionID.get();
        }
        if (qaContextMessageV2Enabled()) {
            const QuickAnswerComposedMessage composed = QuickAnswerContextComposer::composeProviderMessage(
                submission.question, submission.bundle, submission.context, submission.questionLanguage, 4, 8000);
            inputs.question = composed.text;
            inputs.images = composed.images;
        } else {
            const ProviderAgentStreamAdapter::Evidence evidence =
                ProviderAgentStreamAdapter::gazeFocusedImages(submission.bundle);
            const QuickAnswerComposedMessage composed =
                providerImagesFromMaterials(submission.question, evidence.lines, evidence.images);
            inputs.question = composed.text;
            inputs.images = composed.images;
        }
        for (const QAAttentionHistoryMessage& message : submission.bundle.history) {
            if (message.role == QLatin1String("user"))
                inputs.recoveryHistory.append(AgentHistoryEntry{AgentHistoryEntry::Role::user, message.content});
            else if (message.role == QLatin1String("assistant"))
                inputs.recoveryHistory.append(AgentHistoryEntry{AgentHistoryEntry::Role::assistant, message.content});
        }
        inputs.streamViewModel = stream.get();
        inputs.bridge = bridge;
        token.checkCancelled();
        auto run = runProviderTurn(std::move(inputs), turn.conversation, submission.bundle, token);
        QuickAnswerAnswerAttribution answered = co_await std::move(run);
        co_await mainActor();
        if (self && turn.conversation) turn.conversation->setAttribution(turn.turnID(), answered);
        co_return answered;
    }

    if (const auto& session = stream->deliverySession) session->recordEvent(Event::submissionStarted());
    const std::shared_ptr<QATurnEnvelopeBox> envelopeBox = turn.envelopeBox;
    const std::optional<ResultAttribution> attribution = submission.attribution;
    const QString conversationID = turn.conversationID();
    const QString turnID = turn.turnID();
    const std::shared_ptr<QATurnHandle> handle = turn.handle;
    const QPointer<QuickAnswerConversationViewModel> conversation = turn.conversation;
    auto onMeta = [self, envelopeBox, attribution, conversationID, turnID, handle,
                   conversation](const QuickAnswerAttentionMeta& meta) {
        envelopeBox->meta = meta;
        if (!self || !self->isAttributionCurrent(attribution)) return;
        if (QuickAnswerConversationViewModel* shown = visibleConversation(handle, conversation.data()))
            shown->markChipUsage(turnID, meta.usedMaterialIds);
    };
    const QuickAnswerAttentionBundle bundle = submission.bundle;
    const std::shared_ptr<PreparedRequestBody> body = turn.backendBody;
    auto answer = withRateLimitRetries<bool>(
        clock(), token, [bundle, body, stream, onMeta, envelopeBox, token](int attempt) -> QCoro::Task<bool> {
            co_await mainActor();
            if (attempt > 0) stream->restartAnswer(); // a retry answers from the start
            auto request = BackendManager::shared().streamQuickAnswerAttention(
                bundle, stream.get(), onMeta, QStringLiteral("balanced"), envelopeBox, token, body);
            co_await std::move(request);
            co_return true;
        });
    co_await std::move(answer);
    co_return std::nullopt;
}

void RecordingStateManager::completeSubmittedQuickAnswer(
    const SubmittedQuickAnswerTurn& turn, const std::optional<QuickAnswerAnswerAttribution>& answerAttribution) {
    assertMainThread();
    QAStreamViewModel& stream = *turn.stream;
    HistoryStore& store = *turn.store;
    const QuickAnswerSubmission& submission = turn.submission;
    const QString answer = stream.answer.get();
    if (answerAttribution && stream.deliverySession)
        stream.deliverySession->recordEvent(Event::modelResolved(answerAttribution->selection));
    endRecord(stream, Event::completed());

    const QuickAnswerAttentionBundle& bundle = submission.bundle;
    const std::optional<QString> selectedText =
        submission.context ? submission.context->selectedText : std::optional<QString>();
    const QuickAnswerContextEnvelope envelope = assembleQuickAnswerCapture(
        turn.conversationID(), turn.turnID(), bundle.materials, bundle.frames, bundle.gazeSamples,
        turn.envelopeBox->meta, turn.envelopeBox->previews, submission.question, selectedText, submission.context,
        submission.questionLanguage, store, turn.itemID, answerAttribution);
    store.updateQuickAnswerContextEnvelope(turn.itemID, envelope);
    mirrorQuickAnswerOnceWritten(store, turn.itemID, submission.question, answer);

    QuickAnswerConversationViewModel* shown = turn.conversation.data();
    if (turn.handle) {
        const std::shared_ptr<QAConversationSession> session = turn.handle->activeSession();
        shown = session ? session->viewModel.get() : nullptr;
        QATurnRecord record;
        record.turnID = turn.turnID();
        record.question = submission.question;
        record.answer = answer;
        record.chips = bundleChips(bundle);
        record.itemId = turn.itemID;
        record.envelope = envelope;
        turn.handle->finish(record);
        // The session settles its own views; the stream's run ends here either way.
        closeStream(stream);
    } else {
        closeStream(stream);
        if (shown) shown->stopStreaming(turn.turnID());
    }
    if (!shown) return;
    if (const std::optional<HistoryItem> item = storedItem(store, turn.itemID);
        item && item->quickAnswerContextEnvelope) {
        QPointer<QuickAnswerConversationViewModel> weakConversation(shown);
        std::weak_ptr<HistoryStore> weakStore = turn.store;
        const QUuid itemID = turn.itemID;
        const QString turnID = turn.turnID();
        shown->reaskAction = [weakConversation, weakStore, itemID] {
            const auto history = weakStore.lock();
            if (!weakConversation || !history) return;
            if (const std::optional<HistoryItem> stored = storedItem(*history, itemID)) retryQuickAnswer(*stored);
        };
        shown->reaskEditedQuestionAction = [weakConversation, weakStore, itemID, turnID](const QString& calledTurnID,
                                                                                         const QString& edited) {
            if (!weakConversation || calledTurnID != turnID || weakStore.expired()) return;
            reaskEditedFromHistory(itemID, edited);
        };
    }
    const QString attentionConversation = deps_.attention->qaConversationID();
    if (!attentionConversation.isEmpty() && attentionConversation == turn.conversationID())
        deps_.attention->appendHistoryExchange(submission.question, answer);
}

void RecordingStateManager::mirrorQuickAnswerOnceWritten(HistoryStore& store, const QUuid& itemID,
                                                         const QString& question, const QString& answer) {
    // The memory names the envelope's images: they are on disk before it.
    store.whenFilesWritten([self = QPointer<RecordingStateManager>(this), held = QPointer<HistoryStore>(&store), itemID,
                            question, answer] {
        if (!self || !held) return;
        const std::optional<HistoryItem> item = storedItem(*held, itemID);
        if (!item || !item->quickAnswerContextEnvelope) return;
        // Told once the memory is on disk; the write runs off the GUI thread.
        held->mirrorQuickAnswerToMemory(*item, question, answer, *item->quickAnswerContextEnvelope, true,
                                        self->memoryNoticeOnceStored(QStringLiteral("mem_qa_") + uuidLower(itemID)));
    });
}

void RecordingStateManager::cancelSubmittedQuickAnswer(const SubmittedQuickAnswerTurn& turn) {
    assertMainThread();
    endRecord(*turn.stream, Event::cancelled());
    closeStream(*turn.stream, true);
    failQuickAnswerTurnHandle(turn.handle, turn.conversation.data(), turn.turnID());
}

void RecordingStateManager::blockSubmittedQuickAnswer(const SubmittedQuickAnswerTurn& turn,
                                                      const QuickAnswerRouteBlock& block) {
    assertMainThread();
    QAStreamViewModel& stream = *turn.stream;
    const auto blocked = std::make_exception_ptr(QuickAnswerRouteBlockedError(block));
    const QString text = block.islandText();
    endRecord(stream, Event::failed(QuickAnswerDeliverySession::failureRecord(blocked, text), false));
    stream.fail(text);
    closeStream(stream);
    failQuickAnswerTurnHandle(turn.handle, turn.conversation.data(), turn.turnID());
}

void RecordingStateManager::endSubmittedQuickAnswerWithError(const SubmittedQuickAnswerTurn& turn,
                                                             const std::exception_ptr& error) {
    assertMainThread();
    QAStreamViewModel& stream = *turn.stream;
    if (isCancellationOf(error, turn.handle)) {
        // The handle is left to whoever cancelled it.
        endRecord(stream, Event::cancelled());
        closeStream(stream, true);
        return;
    }
    const std::optional<MappedUserFacingError> mapped = MappedUserFacingError::fromError(error);
    const QString message = quickAnswerFailureMessage(mapped, error);
    endRecord(stream, Event::failed(QuickAnswerDeliverySession::failureRecord(error, message),
                                    QuickAnswerDeliverySession::isDeliveryUncertain(error)));
    if (mapped && isAttributionCurrent(turn.submission.attribution)) {
        QPointer<RecordingStateManager> self(this);
        const QuickAnswerSubmission again = turn.submission;
        const QUuid itemID = turn.itemID;
        auto retry = [self, again, itemID] {
            if (self) self->retrySubmittedQuickAnswer(again, itemID);
        };
        deps_.widgets->showErrorHint(ErrorPresentation{*mapped, ErrorSurface::qaStream,
                                                       errorButton(failedTurnActionKind(*mapped), retry), std::nullopt,
                                                       std::nullopt});
        reportUserFacingError(*mapped, ErrorSurface::qaStream);
    }
    stream.fail(message);
    closeStream(stream);
    if (turn.handle)
        turn.handle->fail();
    else if (turn.conversation)
        turn.conversation->stopStreaming(turn.turnID());
}

void RecordingStateManager::retrySubmittedQuickAnswer(QuickAnswerSubmission submission, QUuid itemID) {
    assertMainThread();
    // A conversation closed since the failure is not opened again by its retry.
    if (qaSessionGuardEnabled() && !deps_.attention->conversationViewModel(submission.bundle.sessionId)) return;
    submission.presetItemID = itemID;
    submission.previousDeliverySession.reset();
    QPointer<RecordingStateManager> self(this);
    qaTurn.quickAnswerTask = spawn([self, submission](CancellationToken token) mutable -> QCoro::Task<void> {
        if (!self) co_return;
        submission.token = token;
        auto run = self->submitQuickAnswerTurn(std::move(submission));
        co_await std::move(run);
    });
}

} // namespace ostrel
