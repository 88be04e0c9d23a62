#pragma once
// Why a Quick Answer route was refused and nothing was sent, with the text shown for it, and the
// error that carries such a block. The routing code shows the block itself, so the user-facing
// error model gives the error no mapping.

#include "providers/QuickAnswerProviderBridging.h"
#include "providers/QuickAnswerProviderChoice.h"

#include <QString>

namespace ostrel {

struct QuickAnswerRouteBlock {
    enum class Kind {
        providerDisabled,
        conversationBusy,
        writerHeld,
        modelUnavailable,
        approvalPending,
        ownershipUnavailable,
        externalOwnerUnknown,
        providerNotConfigured,
        conversationUnavailable,
    };
    Kind kind = Kind::conversationUnavailable;
    // The conversation's or provider's; not part of `conversationUnavailable`.
    QuickAnswerProviderID provider = QuickAnswerProviderID::ostrelBackend;

    static QuickAnswerRouteBlock providerDisabled(QuickAnswerProviderID p) { return {Kind::providerDisabled, p}; }
    static QuickAnswerRouteBlock conversationBusy(QuickAnswerProviderID p) { return {Kind::conversationBusy, p}; }
    static QuickAnswerRouteBlock writerHeld(QuickAnswerProviderID p) { return {Kind::writerHeld, p}; }
    static QuickAnswerRouteBlock modelUnavailable(QuickAnswerProviderID p) { return {Kind::modelUnavailable, p}; }
    static QuickAnswerRouteBlock approvalPending(QuickAnswerProviderID p) { return {Kind::approvalPending, p}; }
    static QuickAnswerRouteBlock ownershipUnavailable(QuickAnswerProviderID p) {
        return {Kind::ownershipUnavailable, p};
    }
    static QuickAnswerRouteBlock externalOwnerUnknown(QuickAnswerProviderID p) {
        return {Kind::externalOwnerUnknown, p};
    }
    static QuickAnswerRouteBlock providerNotConfigured(QuickAnswerProviderID p) {
        return {Kind::providerNotConfigured, p};
    }
    static QuickAnswerRouteBlock conversationUnavailable() { return {Kind::conversationUnavailable}; }

    QString messageKey() const;
    // The localised text with "{provider}" replaced by the provider's name; a Codex block also
    // carries the hint to continue in the agent's own application.
    QString islandText() const;

    friend bool operator==(const QuickAnswerRouteBlock& a, const QuickAnswerRouteBlock& b) {
        return a.kind == b.kind && (a.kind == Kind::conversationUnavailable || a.provider == b.provider);
    }
};

class QuickAnswerRouteBlockedError : public QuickAnswerProviderErrorDescribing {
public:
    explicit QuickAnswerRouteBlockedError(QuickAnswerRouteBlock block)
        : QuickAnswerProviderErrorDescribing(block.islandText()), block(block) {}

    // The key's text holds "{provider}": it is shown only as islandText(), which fills it.
    QString messageKey() const override { return block.messageKey(); }
    QString localizedDescription() const override { return block.islandText(); }
    QString code() const override { return QStringLiteral("route_blocked"); }

    QuickAnswerRouteBlock block;
};

} // namespace ostrel
