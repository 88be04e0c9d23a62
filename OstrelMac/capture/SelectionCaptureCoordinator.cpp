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

} // namespace ostrel
