#include "quickanswer/QuickAnswerDestinationCoordinator.h"

#include "foundation/AppLogger.h"
#include "history/QuickAnswerModelSelection.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QUuid>

namespace ostrel {

QuickAnswerDestinationCoordinator& QuickAnswerDestinationCoordinator::shared() {
    return ServiceRegistry::instance().resolve<QuickAnswerDestinationCoordinator>();
}

void QuickAnswerDestinationCoordinator::beginTurn() {
    state_ = QuickAnswerDestinationSelectionState{};
    state_.turnToken = newUuidUpper();
}

void QuickAnswerDestinationCoordinator::prepareForRecording() {
    if (state_.turnToken.isEmpty()) beginTurn();
    state_.frozen.reset();
    lastRouteBlock.reset();
    blockedConversationID.reset();
}

void QuickAnswerDestinationCoordinator::freezeForRelease() {
    ++keyGeneration_;
    state_.freeze(state_.turnToken);
}

void QuickAnswerDestinationCoordinator::commit(const QuickAnswerDestination& destination) {
    if (!state_.frozen) state_.committed = destination;
}

QuickAnswerRoute QuickAnswerDestinationCoordinator::resolveCommittedRoute() const {
    const QuickAnswerDestination destination = state_.frozen.value_or(state_.committed);
    std::optional<QuickAnswerDestinationEntry> entry;
    if (destination.kind == QuickAnswerDestination::Kind::existing && entryLookup)
        entry = entryLookup(destination.conversationGroupID);
    const QString active = QuickAnswerAttentionController::shared().qaConversationID();
    std::optional<QString> activeID;
    if (!active.isEmpty()) activeID = active;
    const bool idle = activeID && (!conversationIsIdle || conversationIsIdle(*activeID));
    const UserDefaults& defaults = UserDefaults::standard();
    QSet<QuickAnswerProviderID> enabled{QuickAnswerProviderID::codex};
    if (isEnabled(QuickAnswerProviderID::claudeCode, defaults)) enabled.insert(QuickAnswerProviderID::claudeCode);
    return QuickAnswerRoute::resolve(destination, entry, activeID, idle,
                                     QuickAnswerProviderChoice::preferredAgentProvider(defaults), enabled);
}

bool QuickAnswerDestinationCoordinator::validateCommittedDestination(const QString& turnToken, quint64 generation) {
    assertMainThread();
    if (state_.turnToken != turnToken || keyGeneration_ != generation) return false;
    const QuickAnswerRoute route = resolveCommittedRoute();
    switch (route.kind) {
    case QuickAnswerRoute::Kind::continueActive:
    case QuickAnswerRoute::Kind::backend:
        lastRouteBlock.reset();
        return true;
    case QuickAnswerRoute::Kind::startProvider: {
        const std::optional<QuickAnswerModelSelection> selection =
            QuickAnswerModelSelection::load(route.providerID, UserDefaults::standard());
        if (!selection || selection->providerID != route.providerID) {
            recordBlock(QuickAnswerRouteBlock::providerNotConfigured(route.providerID));
            return false;
        }
        if (startProviderConversation && !startProviderConversation(route.providerID)) {
            recordBlock(QuickAnswerRouteBlock::conversationUnavailable());
            return false;
        }
        lastRouteBlock.reset();
        return true;
    }
    case QuickAnswerRoute::Kind::resume:
        if (!resumeConversation || !resumeConversation(route.conversationID, route.providerID)) {
            recordBlock(QuickAnswerRouteBlock::conversationUnavailable());
            return false;
        }
        lastRouteBlock.reset();
        return true;
    case QuickAnswerRoute::Kind::blocked:
        recordBlock(route.block);
        return false;
    }
    return false;
}

void QuickAnswerDestinationCoordinator::recordBlock(const QuickAnswerRouteBlock& block) {
    lastRouteBlock = block;
    const QString active = QuickAnswerAttentionController::shared().qaConversationID();
    blockedConversationID = active.isEmpty() ? std::nullopt : std::optional<QString>(active);
    logRouteBlock(block);
}

void QuickAnswerDestinationCoordinator::logRouteBlock(const QuickAnswerRouteBlock& block) const {
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::quickanswerRouteBlocked,
                            {{QStringLiteral("reason"), block.messageKey()}});
}

void QuickAnswerDestinationCoordinator::showRouteBlockedHint() const {
    if (!lastRouteBlock || !showHint) return;
    showHint(lastRouteBlock->islandText(), 4.0);
}

} // namespace ostrel
