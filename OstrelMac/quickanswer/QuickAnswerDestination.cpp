#include "quickanswer/QuickAnswerDestination.h"

#include "foundation/Loc.h"

namespace ostrel {

QString QuickAnswerRouteBlock::messageKey() const {
    switch (kind) {
    case Kind::providerDisabled:
        return QStringLiteral("island.route.blocked.providerOff");
    case Kind::conversationBusy:
        return QStringLiteral("island.route.blocked.busy");
    case Kind::writerHeld:
        return QStringLiteral("island.route.blocked.writerHeld");
    case Kind::modelUnavailable:
        return QStringLiteral("provider.model.fixedUnavailable");
    case Kind::approvalPending:
        return QStringLiteral("island.route.blocked.approval");
    case Kind::ownershipUnavailable:
        return QStringLiteral("island.route.blocked.ownership");
    case Kind::externalOwnerUnknown:
        return QStringLiteral("island.route.blocked.externalOwner");
    case Kind::providerNotConfigured:
        return QStringLiteral("island.route.blocked.notConfigured");
    case Kind::conversationUnavailable:
        return QStringLiteral("island.route.blocked.unavailable");
    }
    return {};
}

QString QuickAnswerRouteBlock::islandText() const {
    const Loc& loc = Loc::shared();
    QString text = loc.t(messageKey());
    if (kind == Kind::conversationUnavailable) return text;
    text.replace(QStringLiteral("{provider}"), displayName(provider));
    if (provider == QuickAnswerProviderID::codex)
        text += u' ' + loc.t(QStringLiteral("island.route.blocked.handoffHint"));
    return text;
}

QString statusKey(QuickAnswerDestinationAvailability availability) {
    switch (availability) {
    case QuickAnswerDestinationAvailability::liveIdle:
        return QStringLiteral("island.statusLiveIdle");
    case QuickAnswerDestinationAvailability::resumable:
        return QStringLiteral("island.statusCanResume");
    case QuickAnswerDestinationAvailability::externalOwnerUnknown:
        return QStringLiteral("island.statusResumable");
    case QuickAnswerDestinationAvailability::busy:
        return QStringLiteral("island.statusBusy");
    case QuickAnswerDestinationAvailability::approvalPending:
        return QStringLiteral("island.statusApproval");
    case QuickAnswerDestinationAvailability::providerDisabled:
        return QStringLiteral("island.statusProviderOff");
    case QuickAnswerDestinationAvailability::notResumable:
        return QStringLiteral("island.statusNotResumable");
    }
    return {};
}

QuickAnswerProviderID QuickAnswerExternalSession::providerID(Source source) {
    switch (source) {
    case Source::codex:
        return QuickAnswerProviderID::codex;
    case Source::claude:
        return QuickAnswerProviderID::claudeCode;
    case Source::cursorACP:
    case Source::cursorCLI:
        return QuickAnswerProviderID::cursor;
    }
    return QuickAnswerProviderID::codex;
}

QString QuickAnswerExternalSession::externalKey() const {
    return QStringLiteral("external:") + toString(providerID()) + u':' + sessionID;
}

QuickAnswerDestination QuickAnswerDestinationSelectionState::freeze(const QString& token) {
    if (token != turnToken) return frozen.value_or(committed);
    if (frozen) return *frozen;
    isMenuOpen = false;
    highlighted.reset();
    frozen = committed;
    return *frozen;
}

QuickAnswerRoute QuickAnswerRoute::resolve(const QuickAnswerDestination& destination,
                                           const std::optional<QuickAnswerDestinationEntry>& entry,
                                           const std::optional<QString>& activeConversationID,
                                           bool activeConversationIsIdle,
                                           std::optional<QuickAnswerProviderID> preferredAgentProvider,
                                           const QSet<QuickAnswerProviderID>& enabledProviders) {
    using Block = QuickAnswerRouteBlock;
    const QuickAnswerProviderID p = destination.providerID;
    switch (destination.kind) {
    case QuickAnswerDestination::Kind::automatic:
        if (activeConversationID && !activeConversationID->isEmpty() && activeConversationIsIdle)
            return continueActive(*activeConversationID);
        if (preferredAgentProvider && *preferredAgentProvider != QuickAnswerProviderID::ostrelBackend &&
            enabledProviders.contains(*preferredAgentProvider))
            return startProvider(*preferredAgentProvider);
        return backend();
    case QuickAnswerDestination::Kind::newConversation:
        if (p != QuickAnswerProviderID::ostrelBackend && enabledProviders.contains(p)) return startProvider(p);
        return blocked(Block::providerDisabled(p));
    case QuickAnswerDestination::Kind::existing:
        break;
    }
    if (!entry || entry->conversationGroupID != destination.conversationGroupID || entry->providerID != p)
        return blocked(Block::conversationUnavailable());
    if (!enabledProviders.contains(p)) return blocked(Block::providerDisabled(p));
    switch (entry->availability) {
    case QuickAnswerDestinationAvailability::approvalPending:
        return blocked(Block::approvalPending(p));
    case QuickAnswerDestinationAvailability::providerDisabled:
        return blocked(Block::providerDisabled(p));
    case QuickAnswerDestinationAvailability::notResumable:
        return blocked(Block::ownershipUnavailable(p));
    case QuickAnswerDestinationAvailability::externalOwnerUnknown:
        return blocked(Block::externalOwnerUnknown(p));
    case QuickAnswerDestinationAvailability::busy:
        return blocked(Block::conversationBusy(p));
    case QuickAnswerDestinationAvailability::liveIdle:
    case QuickAnswerDestinationAvailability::resumable:
        break;
    }
    if (entry->providerSessionID && !entry->providerSessionID->isEmpty())
        return resume(destination.conversationGroupID, p);
    return blocked(Block::ownershipUnavailable(p));
}

} // namespace ostrel
