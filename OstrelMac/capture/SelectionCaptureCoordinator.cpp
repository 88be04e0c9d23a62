#include "capture/SelectionCaptureCoordinator.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

SelectionCaptureCoordinator& SelectionCaptureCoordinator::shared() {
    return ServiceRegistry::instance().resolve<SelectionCaptureCoordinator>();
}

void SelectionCaptureCoordinator::endSuspension() {
    const bool suspended = !eventDrivenCaptureSuspensionOwnerIDs.isEmpty();
    if (suspended == suspended_) return;
    suspended_ = suspended;
    if (!suspended && onReplayHeldGestures) onReplayHeldGestures();
}

void SelectionCaptureCoordinator::stopTracking() {
    tracking_ = false;
    latest_.clear();
}

std::optional<SelectionSnapshot> SelectionCaptureCoordinator::latestSnapshot(const QString& windowKey) const {
    const auto it = latest_.constFind(windowKey);
    if (it == latest_.cend()) return std::nullopt;
    return *it;
}

} // namespace ostrel
