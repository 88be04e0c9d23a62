#include "providers/QuickAnswerRouteBlockedError.h"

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

} // namespace ostrel
