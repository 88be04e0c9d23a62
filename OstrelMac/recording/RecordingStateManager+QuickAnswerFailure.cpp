// The one text a failed Quick Answer turn shows and records for its failure.

#include "recording/RecordingStateManager.h"

#include "foundation/Loc.h"
#include "foundation/UserFacingError.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/Error.h"

namespace ostrel {

QString RecordingStateManager::quickAnswerFailureMessage(const std::optional<MappedUserFacingError>& mapped,
                                                         const std::exception_ptr& error) {
    const Loc& loc = Loc::shared();
    try {
        if (error) std::rethrow_exception(error);
    } catch (const QuickAnswerProviderErrorDescribing& e) {
        // A provider's failure is never told through the generic error presentation.
        return e.localizedDescription();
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
