#include "delivery/DictalineTargetSelectionSession.h"

namespace ostrel {

void DictalineTargetSelectionSession::begin(const QString& sessionID, std::optional<FocusSnapshot> startFocus) {
    ++turnGeneration_;
    sessionID_ = sessionID;
    startFocus_ = std::move(startFocus);
}

void DictalineTargetSelectionSession::cancel(const std::optional<QString>& sessionID) {
    if (sessionID && sessionID_ && *sessionID != *sessionID_) return;
    ++turnGeneration_;
    sessionID_.reset();
    startFocus_.reset();
}

} // namespace ostrel
