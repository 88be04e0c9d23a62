#include "quickanswer/ProviderTurnRunner.h"

#include "providers/QuickAnswerConversationBindingStore.h"
#include "quickanswer/ProviderTurnClaims.h"
#include "quickanswer/QuickAnswerDeliverySession.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/UserDefaults.h"

namespace ostrel {

namespace {

using Event = QuickAnswerDeliveryRecord::Event;

bool isToolOrThinking(const QuickAnswerProgressEvent& event) {
    return event.kind == QuickAnswerProgressEvent::Kind::tool ||
           event.kind == QuickAnswerProgressEvent::Kind::thinkingDelta;
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

QCoro::Task<QuickAnswerAnswerAttribution> run(ProviderTurnInputs inputs,
                                              QPointer<QuickAnswerConversationViewModel> conversation,
                                              bool tellConversation, std::optional<QString> turnID,
                                              CancellationToken token) {
    assertMainThread();
    const std::shared_ptr<QuickAnswerProviderBridging> bridge = inputs.bridge;
    const QuickAnswerProviderID provider = bridge->providerID();
    const QString conversationID = inputs.conversationID;
    const QPointer<QAStreamViewModel> model = inputs.streamViewModel;
    if (!model) throw CancellationError();

    std::optional<QuickAnswerConversationBinding> binding =
        QuickAnswerConversationBindingStore::binding(conversationID, UserDefaults::standard());
    if (binding && binding->providerID != provider) binding.reset();

    const QuickAnswerApprovalMode mode =
        QuickAnswerApprovalCatalog::resolvedMode(inputs.approvalMode ? *inputs.approvalMode
                                                 : binding           ? binding->approvalMode
                                                           : QuickAnswerApprovalCatalog::defaultModeFor(provider),
                                                 provider);
    QuickAnswerProviderTurnRequest request;
    request.conversationID = conversationID;
    request.question = inputs.question;
    request.images = inputs.images;
    request.modelID = inputs.selection.modelID;
    request.effort = inputs.selection.effort;
    request.approvalMode = mode;
    request.resumeSessionID = inputs.resumeThreadID ? inputs.resumeThreadID
                              : binding             ? binding->threadID
                                                    : std::nullopt;
    request.developerInstructions = developerInstructions(provider);
    request.recoveryHistory = inputs.recoveryHistory;
    if (binding) request.workingDirectory = binding->workspacePath;

    model->preparationCanceller.set(nullptr);
    const QUuid runID = QUuid::createUuid();
    model->clearPendingApprovals();
    QuickAnswerProgress progress = QuickAnswerProgress::start(provider, Clock::shared().now());
    progress.runID = runID;
    model->providerProgress.set(progress);
    // Marks that the user's stop has asked the bridge already.
    const auto cancelSent = std::make_shared<bool>(false);
    model->cancelProviderTurn = [bridge, conversationID, cancelSent] {
        *cancelSent = true;
        bridge->cancelTurn(conversationID);
    };
    model->isStreaming.set(true);
    emit model->changed();

    const auto record = [&model](Event event) {
        if (model && model->deliverySession) model->deliverySession->recordEvent(event);
    };
    record(Event::connecting());

    QuickAnswerAnswerAttribution attribution{inputs.selection, std::nullopt};
    bool sessionAnnounced = false;
    const auto announce = [&](const QString& sessionID) {
        sessionAnnounced = true;
        if (tellConversation && conversation) conversation->syncProviderState(sessionID, turnID);
    };
    const auto isThisRun = [&] {
        return model && model->providerProgress.get() && model->providerProgress.get()->runID == runID;
    };
    const auto isCancellingThisRun = [&] { return isThisRun() && model->providerProgress.get()->isCancelling(); };

    const std::uint64_t claim = ProviderTurnClaims::claim(bridge.get(), conversationID);
    const QuickAnswerTurnStream events = bridge->startTurn(request);
    bool cancelled = false;
    bool completed = false;
    std::exception_ptr failure;
    try {
        while (true) {
            auto next = events.next(token);
            const std::optional<QuickAnswerTurnEvent> event = co_await std::move(next);
            if (token.isCancelled() || !isThisRun()) {
                cancelled = true;
                break;
            }
            if (!event) {
                completed = !isCancellingThisRun();
                cancelled = !completed;
                break;
            }
            if (model->providerProgress.get()->isCancelling()) continue;

            using Kind = QuickAnswerTurnEvent::Kind;
            if (!sessionAnnounced && request.resumeSessionID &&
                (event->kind == Kind::delta || event->kind == Kind::approvalRequested ||
                 event->kind == Kind::completed))
                announce(*request.resumeSessionID);
            switch (event->kind) {
            case Kind::threadStarted:
                record(Event::sessionReady(event->text));
                QuickAnswerConversationBindingStore::record(event->text, {conversationID}, mode, provider, std::nullopt,
                                                            std::nullopt, std::nullopt, UserDefaults::standard());
                announce(event->text);
                model->applyProgressEvent(QuickAnswerProgressEvent::phase(QuickAnswerProgressPhase::processing), runID,
                                          Clock::shared().now());
                break;
            case Kind::turnAccepted:
                record(Event::accepted(event->text.isEmpty() ? std::nullopt : std::optional<QString>(event->text),
                                       event->turnID));
                break;
            case Kind::delta:
                model->appendChunk(event->text);
                break;
            case Kind::progress:
                if (isToolOrThinking(event->progressEvent)) record(Event::accepted());
                model->applyProgressEvent(event->progressEvent, runID, Clock::shared().now());
                break;
            case Kind::rerouted: {
                QuickAnswerModelSelection rerouted = inputs.selection;
                rerouted.providerID = provider;
                rerouted.modelID = event->text;
                rerouted.modelDisplayName = event->text;
                attribution = {rerouted, inputs.selection.modelID};
                record(Event::modelResolved(rerouted));
                break;
            }
            case Kind::approvalRequested:
                record(Event::waitingForApproval());
                if (event->request) model->enqueueApproval(*event->request);
                break;
            case Kind::completed:
                if (model->answer.get().isEmpty() && !event->text.isEmpty()) model->appendChunk(event->text);
                break;
            case Kind::submissionStarted:
                record(Event::submissionStarted());
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
        cancelled = isCancellation(failure) || token.isCancelled() || isCancellingThisRun();
    }

    // A turn given up while the agent still works (the task was cancelled, or a newer turn took
    // the stream model) is stopped on the bridge, unless the user's stop did so already or a
    // newer turn of this conversation runs on the same bridge.
    if (cancelled && !events.isFinished() && !*cancelSent)
        ProviderTurnClaims::cancelUnlessSuperseded(*bridge, conversationID, claim);
    ProviderTurnClaims::release(bridge.get(), conversationID, claim);

    const QDateTime now = Clock::shared().now();
    if (completed) {
        model->finishProviderProgress(runID, QuickAnswerProgressOutcome::completed, now);
        co_return attribution;
    }
    if (model) {
        model->finishProviderProgress(
            runID, cancelled ? QuickAnswerProgressOutcome::cancelled : QuickAnswerProgressOutcome::failed, now);
    }
    if (cancelled) throw CancellationError();
    std::rethrow_exception(failure);
}

} // namespace

QCoro::Task<QuickAnswerAnswerAttribution> runProviderTurn(ProviderTurnInputs inputs,
                                                          QPointer<QuickAnswerConversationViewModel> conversation,
                                                          QuickAnswerAttentionBundle bundle, CancellationToken token) {
    const bool tell = !conversation.isNull();
    auto turn = run(std::move(inputs), conversation, tell, bundle.turnId, std::move(token));
    QuickAnswerAnswerAttribution attribution = co_await std::move(turn);
    co_return attribution;
}

QCoro::Task<QuickAnswerAnswerAttribution> runProviderReanswer(ProviderTurnInputs inputs,
                                                              QPointer<QuickAnswerConversationViewModel> conversation,
                                                              CancellationToken token) {
    auto turn = run(std::move(inputs), conversation, true, std::nullopt, std::move(token));
    QuickAnswerAnswerAttribution attribution = co_await std::move(turn);
    co_return attribution;
}

} // namespace ostrel
