// The paper lane's answerer: a conversation answered by a local agent provider streams through
// that provider's shared bridge by a ProviderAgentStreamAdapter; a blocked conversation or a disabled provider is
// refused by the answerer's stream at once.

#include "recording/RecordingStateManager.h"

#include "providers/QuickAnswerConversationBindingStore.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "providers/QuickAnswerRouteBlockedError.h"
#include "quickanswer/ProviderAgentStreamAdapter.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDispatchPreparer.h"
#include "runtime/Executor.h"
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
    answerer.stream = [refusal](AgentTurn) { return AgentEventStream::failing(refusal()); };
    answerer.resolvedAttribution = [] { return std::optional<QuickAnswerAnswerAttribution>(); };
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
                                                                                 const QString& turnID) const {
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

    QuickAnswerConversationViewModel* viewModel = deps_.attention->conversationViewModel(conversationID);
    const QList<AgentHistoryEntry> recovery = viewModel ? viewModel->history() : QList<AgentHistoryEntry>();
    auto attribution = std::make_shared<ProviderAgentStreamAdapter::AttributionBox>();
    auto adapters = std::make_shared<ProviderAgentStreamAdapterBox>();
    // Read on the main thread only; the adapter's callback runs on the turn's task.
    auto conversation = std::make_shared<QPointer<QuickAnswerConversationViewModel>>(viewModel);

    QAZoteroLaneAnswerer answerer;
    answerer.stream = [bridge, attribution, adapters, conversation, conversationID, turnID, selection = *selection,
                       recovery](AgentTurn turn) {
        ProviderAgentStreamAdapter adapter(conversationID, selection, attribution, bridge);
        const std::optional<QuickAnswerConversationBinding> binding =
            QuickAnswerConversationBindingStore::binding(conversationID, UserDefaults::standard());
        if (binding && binding->providerID == bridge->providerID()) {
            adapter.approvalMode = binding->approvalMode;
            adapter.resumeThreadID = binding->threadID;
        }
        adapter.recoveryHistory = recovery;
        adapter.onThreadAvailable = [conversation, turnID](const QString& threadID) {
            if (const std::shared_ptr<Executor> main = Executor::main())
                main->post([conversation, turnID, threadID] {
                    if (QuickAnswerConversationViewModel* model = conversation->data())
                        model->syncProviderState(threadID, turnID);
                });
        };
        adapter.onApprovalRequested = [](const QuickAnswerApprovalRequest&) {};
        adapters->store(adapter);
        return adapter.stream(turn);
    };
    answerer.resolvedAttribution = [attribution] { return attribution->load(); };
    answerer.ownsFailure = isProviderOwnedFailure;
    answerer.cancel = [adapters] {
        // The holder's lock is released before the adapter's cancel takes its own.
        if (const std::optional<ProviderAgentStreamAdapter> adapter = adapters->load()) adapter->cancel();
    };
    return answerer;
}

} // namespace ostrel
