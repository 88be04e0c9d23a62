#pragma once
// The four permissions the system needs (Accessibility, Microphone, Screen Recording, Input
// Monitoring), read from the platform and published for the pages that show them. Polling is
// shared: each page that shows the flags starts it and stops it again, and the timer runs while
// at least one of them is on screen, so one page leaving does not stop another's updates.

#include "runtime/Clock.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

namespace ostrel {

class PermissionManager : public ObservableObject {
    Q_OBJECT
public:
    static inline constexpr double pollIntervalSeconds = 1.5;

    PermissionManager();
    static PermissionManager& shared();

    Published<bool> accessibilityGranted{this, false};
    Published<bool> microphoneGranted{this, false};
    Published<bool> screenRecordingGranted{this, false};
    Published<bool> inputMonitoringGranted{this, false};

    // Automation approval is not part of it.
    bool allGranted() const;
    // Re-reads the four flags now. Never fails.
    void refresh();
    // Counted: the timer starts with the first owner and stops when the last one stopped.
    void startPolling();
    void stopPolling();
    bool isPolling() const { return owners_ > 0; }
    int pollingOwners() const { return owners_; }

private:
    TimerHandle pollTimer_;
    int owners_ = 0;
};

} // namespace ostrel
