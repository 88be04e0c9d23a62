#include "ui/pages/AccountRecoveryFocusCoordinator.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

AccountRecoveryFocusCoordinator& AccountRecoveryFocusCoordinator::shared() {
    return ServiceRegistry::instance().resolve<AccountRecoveryFocusCoordinator>();
}

QUuid AccountRecoveryFocusCoordinator::makeRequest() {
    const QUuid id = QUuid::createUuid();
    pendingRequestID.set(id);
    return id;
}

void AccountRecoveryFocusCoordinator::clearRequest(const std::optional<QUuid>& requestID) {
    if (pendingRequestID.get() != requestID) return;
    if (!pendingRequestID.set(std::nullopt)) emit changed();
}

} // namespace ostrel
