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

void SelectionCaptureCoordinator::clearCallbacks() {
    onSnapshotUpdated = nullptr;
    windowDescription = nullptr;
    onApplicationActivated = nullptr;
    onClipboardChanged = nullptr;
    onSelectionIntent = nullptr;
    onWindowChanged = nullptr;
}

void SelectionCaptureCoordinator::startTracking(bool spatialAnnotations) {
    tracking_ = true;
    spatialAnnotations_ = spatialAnnotations;
    latest_.clear();
}

void SelectionCaptureCoordinator::stopTracking() {
    tracking_ = false;
    spatialAnnotations_ = false;
    currentWindowKey_.reset();
    latest_.clear();
}

void SelectionCaptureCoordinator::captureNow(const QString& windowKey) {
    if (!tracking_) return;
    currentWindowKey_ = windowKey;
}

void SelectionCaptureCoordinator::publishSnapshot(const SelectionSnapshot& snapshot, bool synchronous) {
    if (!tracking_) return;
    recordSnapshot(snapshot);
    if (onSnapshotUpdated) onSnapshotUpdated(snapshot, synchronous);
}

std::optional<SelectionSnapshot> SelectionCaptureCoordinator::latestSnapshot(const QString& windowKey) const {
    const auto it = latest_.constFind(windowKey);
    if (it == latest_.cend()) return std::nullopt;
    return *it;
}

} // namespace ostrel
