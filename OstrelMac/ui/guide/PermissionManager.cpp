#include "ui/guide/PermissionManager.h"

#include "platform/Accessibility.h"
#include "platform/Devices.h"
#include "platform/InputEvents.h"
#include "platform/Platform.h"
#include "runtime/ServiceRegistry.h"

#include <QPointer>

namespace ostrel {

PermissionManager::PermissionManager() = default;

PermissionManager& PermissionManager::shared() { return ServiceRegistry::instance().resolve<PermissionManager>(); }

bool PermissionManager::allGranted() const {
    return accessibilityGranted.get() && microphoneGranted.get() && screenRecordingGranted.get() &&
           inputMonitoringGranted.get();
}

void PermissionManager::refresh() {
    Platform& platform = Platform::shared();
    const bool trusted = platform.accessibility().isProcessTrusted();
    accessibilityGranted.set(trusted);
    microphoneGranted.set(platform.devices().microphoneAuthorization() == AuthorizationStatus::authorized);
    screenRecordingGranted.set(platform.devices().screenRecordingAllowed());
    // Input monitoring shows as the power to create a listen-only key tap, let go at once.
    bool listening = false;
    if (trusted) {
        if (auto tap = platform.inputEvents().createKeyEventTap([](const InputEvent&) { return TapAnswer::pass; })) {
            listening = tap->isValid();
            tap->invalidate();
        }
    }
    inputMonitoringGranted.set(listening);
}

void PermissionManager::startPolling() {
    if (owners_++ > 0) return;
    QPointer<PermissionManager> self(this);
    pollTimer_ = Clock::shared().every(Clock::fromSeconds(pollIntervalSeconds), this, [self] {
        if (self) self->refresh();
    });
}

void PermissionManager::stopPolling() {
    if (owners_ == 0) return;
    if (--owners_ > 0) return;
    pollTimer_.cancel();
    pollTimer_ = {};
}

} // namespace ostrel
