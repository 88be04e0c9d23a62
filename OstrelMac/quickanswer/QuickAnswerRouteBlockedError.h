#pragma once
// Raised when a Quick Answer route is blocked. The routing code shows the block itself, so the
// user-facing error model gives it no mapping.

#include "runtime/Error.h"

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
    QString provider; // the provider's identifier; empty for conversationUnavailable

    bool operator==(const QuickAnswerRouteBlock&) const = default;
};

class QuickAnswerRouteBlockedError : public Error {
public:
    explicit QuickAnswerRouteBlockedError(QuickAnswerRouteBlock block)
        : Error(QStringLiteral("Quick Answer route blocked")), block(std::move(block)) {}

    QuickAnswerRouteBlock block;
};

} // namespace ostrel
