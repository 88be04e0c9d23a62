#include "quickanswer/QuickAnswerDispatchPreparer.h"

#include "providers/CodexAppServerBridge.h"
#include "providers/CursorACPBridge.h"
#include "providers/OutsideAgentSessionFiles.h"
#include "providers/QuickAnswerConversationBindingStore.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "runtime/AppPaths.h"
#include "runtime/UserDefaults.h"

#include <QPointer>
#include <algorithm>

namespace ostrel {

std::optional<QuickAnswerRouteBlock> QuickAnswerDispatchPreparer::liveRouteBlock(const QString& conversationID) {
    const QuickAnswerDestinationCoordinator& coordinator = QuickAnswerDestinationCoordinator::shared();
    if (coordinator.lastRouteBlock && coordinator.blockedConversationID == conversationID)
        return coordinator.lastRouteBlock;
    return std::nullopt;
}

QuickAnswerConversationViewModel*
QuickAnswerDispatchPreparer::liveConversationViewModel(const QString& conversationID) {
    return QuickAnswerAttentionController::shared().conversationViewModel(conversationID);
}

namespace {

// What the prepared model of a turn allows, once the wait is over (no suspension here).
QuickAnswerDispatchPreparer::Outcome decide(const QuickAnswerModelSelection& selection,
                                            const QuickAnswerModelSelection& prepared,
                                            const QList<QuickAnswerModelOption>& catalog) {
    using Outcome = QuickAnswerDispatchPreparer::Outcome;
    const QuickAnswerProviderID provider = selection.providerID;
    if (prepared.providerID != provider) return Outcome::provider(selection);
    if (prepared.modelID.isEmpty()) return Outcome::blocked(QuickAnswerRouteBlock::providerNotConfigured(provider));
    if (catalog.isEmpty()) return Outcome::provider(prepared);
    const bool listed = std::any_of(catalog.cbegin(), catalog.cend(), [&](const QuickAnswerModelOption& option) {
        return option.requestModelID() == prepared.modelID;
    });
    return listed ? Outcome::provider(prepared) : Outcome::blocked(QuickAnswerRouteBlock::modelUnavailable(provider));
}

} // namespace

QCoro::Task<QuickAnswerDispatchPreparer::Outcome>
QuickAnswerDispatchPreparer::prepare(Inputs inputs, RouteBlockLookup routeBlock, ViewModelLookup conversationViewModel,
                                     std::function<bool()> isCancelled) {
    if (const auto block = routeBlock(inputs.conversationID)) co_return Outcome::blocked(*block);
    if (isCancelled()) co_return Outcome::cancelled();
    if (!inputs.providerSelection) co_return Outcome::backend();
    const QuickAnswerModelSelection selection = *inputs.providerSelection;
    const QuickAnswerProviderID provider = selection.providerID;
    if (!isEnabled(provider, UserDefaults::standard()))
        co_return Outcome::blocked(QuickAnswerRouteBlock::providerDisabled(provider));

    QPointer<QuickAnswerConversationViewModel> viewModel = conversationViewModel(inputs.conversationID);
    if (!viewModel) {
        if (isCancelled()) co_return Outcome::cancelled();
        if (const auto block = routeBlock(inputs.conversationID)) co_return Outcome::blocked(*block);
        co_return Outcome::provider(selection);
    }
    auto preparing =
        viewModel->prepareModel(inputs.turnID, inputs.question, inputs.attachmentCount, inputs.hasSelectedText);
    const QuickAnswerModelSelection prepared = co_await std::move(preparing);
    if (isCancelled()) co_return Outcome::cancelled();
    if (const auto block = routeBlock(inputs.conversationID)) co_return Outcome::blocked(*block);
    // A view model gone while it prepared counts as an unloaded catalog.
    const QList<QuickAnswerModelOption> catalog =
        viewModel ? viewModel->availableModels.get() : QList<QuickAnswerModelOption>();
    co_return decide(selection, prepared, catalog);
}

QuickAnswerDeliveryRecord::Destination
makeDeliveryDestination(const QString& conversationID, const QuickAnswerConversationViewModel* viewModel,
                        const std::optional<QuickAnswerModelSelection>& selection) {
    const std::optional<QuickAnswerConversationBinding> binding =
        QuickAnswerConversationBindingStore::binding(conversationID, UserDefaults::standard());
    QuickAnswerDeliveryRecord::Destination d;
    d.providerID = selection ? selection->providerID : QuickAnswerProviderID::ostrelBackend;
    d.selection = selection;
    d.conversationID = conversationID;
    if (const auto session = ConversationStore::shared().activeSession(conversationID))
        d.conversationGroupID = session->groupId;
    if (viewModel) d.title = viewModel->destinationTitle();
    if (binding && binding->workspacePath)
        d.workspacePath = binding->workspacePath;
    else if (selection)
        d.workspacePath = quickAnswerWorkspaceURL(selection->providerID, conversationID, binding);
    if (viewModel && viewModel->providerSessionID.get())
        d.existingSessionID = viewModel->providerSessionID.get();
    else if (binding)
        d.existingSessionID = binding->threadID;
    return d;
}

std::optional<QString> quickAnswerWorkspaceURL(QuickAnswerProviderID providerID, const QString& conversationID) {
    return quickAnswerWorkspaceURL(
        providerID, conversationID,
        QuickAnswerConversationBindingStore::binding(conversationID, UserDefaults::standard()));
}

std::optional<QString> quickAnswerWorkspaceURL(QuickAnswerProviderID providerID, const QString& conversationID,
                                               const std::optional<QuickAnswerConversationBinding>& binding) {
    // A folder the conversation was bound to is the only one tried for it.
    if (binding && binding->providerID == providerID && binding->workspacePath)
        return normalizedDirectoryPath(*binding->workspacePath);
    if (conversationID.isEmpty()) return std::nullopt;
    switch (providerID) {
    case QuickAnswerProviderID::ostrelBackend:
        return std::nullopt;
    case QuickAnswerProviderID::codex:
        return CodexAppServerBridge::defaultWorkingDirectory() + u'/' + conversationFolderName(conversationID);
    case QuickAnswerProviderID::claudeCode:
        // The Claude Code bridge works in this folder of the application's data.
        return AppPaths::shared().applicationSupport() + QStringLiteral("/claude-quickanswer/") +
               conversationFolderName(conversationID);
    case QuickAnswerProviderID::cursor:
        return CursorWorkspaceLayout{CursorACPBridge::defaultWorkspaceDirectory()}.conversationDirectory(
            conversationID);
    }
    return std::nullopt;
}

} // namespace ostrel
