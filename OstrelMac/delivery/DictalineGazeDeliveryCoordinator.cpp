#include "delivery/DictalineGazeDeliveryCoordinator.h"

#include "foundation/UserDefaultsFlag.h"
#include "runtime/ServiceRegistry.h"

namespace ostrel {

DictalineGazeDeliveryCoordinator& DictalineGazeDeliveryCoordinator::shared() {
    return ServiceRegistry::instance().resolve<DictalineGazeDeliveryCoordinator>();
}

void DictalineGazeDeliveryCoordinator::cancel(const std::optional<QString>& sessionID) {
    // With gaze delivery off no turn should stay latched, whichever session asks.
    const bool any = !sessionID || !userDefaultsFlag(QStringLiteral("settings.eyeTracking.dictalineDelivery"));
    if (!any && latched_ && *sessionID != *latched_) return;
    latched_.reset();
}

} // namespace ostrel
