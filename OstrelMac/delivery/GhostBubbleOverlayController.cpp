#include "delivery/GhostBubbleOverlayController.h"

#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <mutex>

namespace ostrel {

GhostBubbleOverlayController& GhostBubbleOverlayController::shared() {
    return ServiceRegistry::instance().resolve<GhostBubbleOverlayController>();
}

void GhostBubbleOverlayController::show(const CGRect& screenFrame, Owner owner) {
    assertMainThread();
    if (!panelFrame_) panelFrame_ = screenFrame;
    owners_.insert(owner);
    panelVisible_ = true;
}

void GhostBubbleOverlayController::hide(Owner owner) {
    assertMainThread();
    owners_.erase(owner);
    if (!owners_.empty()) return;
    panelVisible_ = false;
    panelFrame_.reset();
    shown_.reset();
}

bool GhostBubbleOverlayController::post(const GazePoint& point) {
    std::lock_guard lock(mailboxLock_);
    mailbox_ = point;
    return !std::exchange(drainScheduled_, true);
}

void GhostBubbleOverlayController::drain() {
    assertMainThread();
    std::lock_guard lock(mailboxLock_);
    drainScheduled_ = false;
    if (mailbox_) shown_ = std::exchange(mailbox_, std::nullopt);
}

} // namespace ostrel
