// The paper lane's answerer: a conversation answered by a local agent provider streams through
// that provider's shared bridge; a blocked conversation or a disabled provider is refused by the
// answerer's stream at once.

#include "recording/RecordingStateManager.h"

#include "providers/QuickAnswerConversationBindingStore.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDispatchPreparer.h"
#include "quickanswer/QuickAnswerRouteBlockedError.h"
#include "runtime/MainActor.h"
#include "runtime/UserDefaults.h"

namespace ostrel {

namespace {

bool isProviderOwnedFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const QuickAnswerProviderErrorDescribing&) {
        return true;
    } catch (...) {
        return false;
    }
}

QAZoteroLaneAnswerer refusingAnswerer(std::function<std::exception_ptr()> refusal) {
    QAZoteroLaneAnswerer answerer;
    answerer.stream = [refusal](QString, QuickAnswerTurnEventSink) -> QCoro::Task<void> {
        std::rethrow_exception(refusal());
        co_return;
    };
    answerer.resolvedAttribution = [] { return std::optional<QuickAnswerModelSelection>(); };
    answerer.ownsFailure = isProviderOwnedFailure;
    answerer.cancel = [] {};
    return answerer;
}

} // namespace

std::optional<QuickAnswerModelSelection>
RecordingStateManager::agentModelSelection(const QString& conversationID) const {
    assertMainThread();
    const QuickAnswerConversationViewModel* viewModel = deps_.attention->conversationViewModel(conversationID);
    if (!viewModel) return std::nullopt;
    const QuickAnswerModelSelection selection = viewModel->modelSelection.get();
    if (selection.providerID == QuickAnswerProviderID::ostrelBackend) return std::nullopt;
    return selection;
}

std::optional<QAZoteroLaneAnswerer> RecordingStateManager::makePaperLaneAnswerer(const QString& conversationID,
                                                                                 const QString& /*turnID*/) const {
    assertMainThread();
    if (const std::optional<QuickAnswerRouteBlock> block =
            QuickAnswerDispatchPreparer::liveRouteBlock(conversationID)) {
        const QuickAnswerRouteBlock refused = *block;
        return refusingAnswerer([refused] { return std::make_exception_ptr(QuickAnswerRouteBlockedError(refused)); });
    }
    const std::optional<QuickAnswerModelSelection> selection = agentModelSelection(conversationID);
    if (!selection) return std::nullopt;
    const std::shared_ptr<QuickAnswerProviderBridging> bridge =
        QuickAnswerProviderBridges::sharedBridge(selection->providerID);
    if (!bridge) {
        const QuickAnswerProviderID provider = selection->providerID;
        return refusingAnswerer([provider] {
            return std::make_exception_ptr(QuickAnswerProviderRuntimeError::providerDisabled(provider));
        });
    }

    const QuickAnswerConversationViewModel* viewModel = deps_.attention->conversationViewModel(conversationID);
    const QList<AgentHistoryEntry> recovery = viewModel ? viewModel->recoveryHistory() : QList<AgentHistoryEntry>();
    auto attribution = std::make_shared<ProviderAgentStreamAdapter::AttributionBox>();
    auto adapters = std::make_shared<ProviderAgentStreamAdapterBox>();

    QAZoteroLaneAnswerer answerer;
    answerer.stream = [bridge, attribution, adapters, conversationID, selection = *selection,
                       recovery](QString question, QuickAnswerTurnEventSink onEvent) -> QCoro::Task<void> {
        auto adapter = std::make_shared<ProviderAgentStreamAdapter>(bridge, conversationID);
        {
            std::lock_guard lock(adapters->mutex);
            adapters->adapter = adapter;
        }
        const std::optional<QuickAnswerConversationBinding> binding =
            QuickAnswerConversationBindingStore::binding(conversationID, UserDefaults::standard());
        QuickAnswerProviderTurnRequest request;
        request.conversationID = conversationID;
        request.question = std::move(question);
        request.modelID = selection.modelID;
        request.effort = selection.effort;
        request.approvalMode = QuickAnswerApprovalCatalog::resolvedMode(
            binding ? binding->approvalMode : QuickAnswerApprovalCatalog::defaultModeFor(selection.providerID),
            selection.providerID);
        if (binding && binding->providerID == selection.providerID) {
            request.resumeSessionID = binding->threadID;
            request.workingDirectory = binding->workspacePath;
        }
        request.developerInstructions = developerInstructions(bridge->providerID());
        request.recoveryHistory = recovery;
        QuickAnswerModelSelection answered = selection;
        const QuickAnswerTurnStream stream = bridge->startTurn(request);
        while (true) {
            auto next = stream.next();
            const std::optional<QuickAnswerTurnEvent> event = co_await std::move(next);
            if (!event) break;
            if (event->kind == QuickAnswerTurnEvent::Kind::threadStarted)
                QuickAnswerConversationBindingStore::record(event->text, {conversationID}, request.approvalMode,
                                                            selection.providerID, std::nullopt, std::nullopt,
                                                            std::nullopt, UserDefaults::standard());
            if (event->kind == QuickAnswerTurnEvent::Kind::rerouted) {
                answered.modelID = event->text;
                answered.modelDisplayName = event->text;
            }
            if (onEvent) onEvent(*event);
        }
        std::lock_guard lock(attribution->mutex);
        attribution->attribution = answered;
    };
    answerer.resolvedAttribution = [attribution] {
        std::lock_guard lock(attribution->mutex);
        return attribution->attribution;
    };
    answerer.ownsFailure = isProviderOwnedFailure;
    answerer.cancel = [adapters] {
        std::shared_ptr<ProviderAgentStreamAdapter> adapter;
        {
            std::lock_guard lock(adapters->mutex);
            adapter = adapters->adapter;
        }
        if (!adapter) return;
        {
            std::lock_guard lock(adapter->cancellation.mutex);
            adapter->cancellation.requested = true;
        }
        // No box lock is held while the bridge is asked.
        adapter->bridge->cancelTurn(adapter->conversationID);
    };
    return answerer;
}

} // namespace ostrel
