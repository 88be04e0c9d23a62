// The one text a failed Quick Answer turn shows and records for its failure.

#include "recording/RecordingStateManager.h"

#include "foundation/Loc.h"
#include "foundation/UserFacingError.h"
#include "providers/CursorAgentSupport.h"
#include "providers/QuickAnswerApprovalCatalog.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/ClaudeCodeSupport.h"
#include "quickanswer/QuickAnswerRouteBlockedError.h"
#include "runtime/Error.h"

namespace ostrel {

namespace {

// A provider error's own words, where its type has them.
std::optional<QString> providerDescription(const QuickAnswerProviderErrorDescribing& error) {
    if (const auto* e = dynamic_cast<const CursorACPError*>(&error)) return e->localizedDescription();
    if (const auto* e = dynamic_cast<const ClaudeCodeSessionError*>(&error)) return e->localizedDescription();
    if (const auto* e = dynamic_cast<const QuickAnswerApprovalError*>(&error)) return e->localizedDescription();
    if (const auto* e = dynamic_cast<const QuickAnswerProviderRuntimeError*>(&error)) return e->localizedDescription();
    if (const auto* e = dynamic_cast<const QuickAnswerRouteBlockedError*>(&error)) return e->block.islandText();
    return std::nullopt;
}

} // namespace

QString RecordingStateManager::quickAnswerFailureMessage(const std::optional<MappedUserFacingError>& mapped,
                                                         const std::exception_ptr& error) {
    const Loc& loc = Loc::shared();
    try {
        if (error) std::rethrow_exception(error);
    } catch (const QuickAnswerProviderErrorDescribing& e) {
        // A provider's failure is never told through the generic error presentation.
        if (const std::optional<QString> own = providerDescription(e)) return *own;
        return loc.t(e.messageKey());
    } catch (...) {
    }
    if (mapped) {
        const QString title = loc.t(mapped->error.titleKey());
        const std::optional<QString> message = mapped->error.messageText(mapped->supportID, loc);
        if (message && !message->isEmpty()) return title + QStringLiteral("\n\n") + *message;
        return title;
    }
    return QStringLiteral("QuickAnswer failed. Please try again.\n\n") + describe(error);
}

} // namespace ostrel
