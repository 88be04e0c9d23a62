#include "foundation/PermissionManager.h"

#include "platform/Accessibility.h"
#include "platform/Devices.h"
#include "platform/InputEvents.h"
#include "platform/Platform.h"
#include "platform/SystemSettings.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QPointer>

namespace ostrel {

PermissionManager& PermissionManager::shared() {
    return ServiceRegistry::instance().resolve<PermissionManager>([] { return std::make_shared<PermissionManager>(); });
}

PermissionManager::PermissionManager(Platform* platform, QObject* parent)
    : ObservableObject(parent), platform_(platform) {
    refresh();
}

PermissionManager::~PermissionManager() {
    if (pollTimer_) pollTimer_->cancel();
}

Platform& PermissionManager::platform() const { return platform_ ? *platform_ : Platform::shared(); }

bool PermissionManager::screenRecordingNeeded() const {
    return platform().systemSettings().asksForPermission(SystemSettingsPane::screenRecording);
}

bool PermissionManager::inputMonitoringNeeded() const {
    return platform().systemSettings().asksForPermission(SystemSettingsPane::inputMonitoring);
}

bool PermissionManager::allGranted() const {
    return accessibilityGranted.get() && microphoneGranted.get() &&
           (screenRecordingGranted.get() || !screenRecordingNeeded()) &&
           (inputMonitoringGranted.get() || !inputMonitoringNeeded());
}

void PermissionManager::refresh() {
    assertMainThread();
    Platform& p = platform();
    // Each flag announces only a real change: a check that finds nothing new tells nobody.
    const bool trusted = p.accessibility().isProcessTrusted();
    accessibilityGranted.set(trusted);
    // Authorised and a device to record from: without an input device nothing can be heard.
    microphoneGranted.set(p.devices().microphoneAuthorization() == AuthorizationStatus::authorized &&
                          p.devices().hasDefaultInputDevice());
    screenRecordingGranted.set(p.devices().screenRecordingAllowed());
    inputMonitoringGranted.set(probeInputMonitoring(trusted));
}

bool PermissionManager::probeInputMonitoring() const {
    return probeInputMonitoring(platform().accessibility().isProcessTrusted());
}

bool PermissionManager::probeInputMonitoring(bool trusted) const {
    return trusted && platform().inputEvents().canCreateKeyEventTap();
}

void PermissionManager::startPolling(const void* owner) {
    assertMainThread();
    pollOwners_.insert(owner, true);
    if (pollTimer_) pollTimer_->cancel();
    QPointer<PermissionManager> self(this);
    pollTimer_ = Clock::shared().every(Clock::fromSeconds(pollIntervalSeconds), this, [self] {
        // The refresh runs on a later turn, not inside the tick.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) self->refresh();
            },
            Qt::QueuedConnection);
    });
}

void PermissionManager::stopPolling(const void* owner) {
    assertMainThread();
    pollOwners_.remove(owner);
    if (!pollOwners_.isEmpty() || !pollTimer_) return;
    pollTimer_->cancel();
    pollTimer_.reset();
}

void PermissionManager::requestAccessibility() { platform().accessibility().requestTrust(); }

void PermissionManager::requestMicrophone(std::function<void(bool)> completion) {
    QPointer<PermissionManager> self(this);
    const bool hasDevice = platform().devices().defaultInputDeviceName().has_value();
    platform().devices().requestMicrophoneAccess([self, hasDevice, completion = std::move(completion)](bool granted) {
        const bool answer = granted && hasDevice;
        if (self) self->microphoneGranted.set(answer);
        if (completion) completion(answer);
    });
}

bool PermissionManager::openMicrophoneSettings() {
    return platform().systemSettings().openPrivacyPane(SystemSettingsPane::microphone);
}

bool PermissionManager::openScreenRecordingSettings() {
    return platform().systemSettings().openPrivacyPane(SystemSettingsPane::screenRecording);
}

bool PermissionManager::openInputMonitoringSettings() {
    return platform().systemSettings().openPrivacyPane(SystemSettingsPane::inputMonitoring);
}

} // namespace ostrel
