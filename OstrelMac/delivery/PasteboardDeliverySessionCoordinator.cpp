#include "delivery/PasteboardDeliverySessionCoordinator.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

PasteboardDeliverySessionCoordinator& PasteboardDeliverySessionCoordinator::shared() {
    return ServiceRegistry::instance().resolve<PasteboardDeliverySessionCoordinator>();
}

std::optional<PasteboardDeliverySessionCoordinator::Lease>
PasteboardDeliverySessionCoordinator::beginSession(qint64 changeCount) {
    std::lock_guard guard(lock);
    if (activeSession_ && activeSession_->latestChangeCount == changeCount) return std::nullopt;
    Lease lease{QUuid::createUuid()};
    activeSession_ = ActiveSession{lease, changeCount};
    return lease;
}

void PasteboardDeliverySessionCoordinator::noteChangeCount(qint64 changeCount, const Lease& lease) {
    std::lock_guard guard(lock);
    if (activeSession_ && activeSession_->lease == lease) activeSession_->latestChangeCount = changeCount;
}

bool PasteboardDeliverySessionCoordinator::confirmStableCapture(const Lease& lease, qint64 changeCount) {
    std::lock_guard guard(lock);
    if (!activeSession_ || activeSession_->lease != lease) return false;
    activeSession_->latestChangeCount = changeCount;
    return true;
}

void PasteboardDeliverySessionCoordinator::endSession(const Lease& lease) {
    std::lock_guard guard(lock);
    if (activeSession_ && activeSession_->lease == lease) activeSession_.reset();
}

bool PasteboardDeliverySessionCoordinator::isActive(const Lease& lease, qint64 changeCount) const {
    std::lock_guard guard(lock);
    return activeSession_ && activeSession_->lease == lease && activeSession_->latestChangeCount == changeCount;
}

} // namespace ostrel
