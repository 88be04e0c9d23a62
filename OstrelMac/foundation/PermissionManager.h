#pragma once
// The one record of the four desktop permissions the program needs: accessibility, the
// microphone, screen recording and input monitoring. It reads them on demand, polls them every
// 1.5 s while a permission screen holds the poll, asks for them and opens the desktop's pane for
// each. On Linux the flags follow what the desktop really has: the accessibility bus, an audio
// input device, and a reachable display for screen recording and input monitoring.

#include "runtime/Clock.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QHash>

#include <functional>
#include <optional>

namespace ostrel {

class Platform;

class PermissionManager : public ObservableObject {
    Q_OBJECT
public:
    static constexpr double pollIntervalSeconds = 1.5;

    // The manager of the process, through the registry.
    static PermissionManager& shared();

    // All flags false, then one refresh. `platform` is the shared one when null.
    explicit PermissionManager(Platform* platform = nullptr, QObject* parent = nullptr);
    ~PermissionManager() override;

    Published<bool> accessibilityGranted{this, false};
    Published<bool> microphoneGranted{this, false};
    Published<bool> screenRecordingGranted{this, false};
    Published<bool> inputMonitoringGranted{this, false};

    // Whether this desktop asks for the permission at all; one it does not ask for is not needed
    // (X11 asks for neither).
    bool screenRecordingNeeded() const;
    bool inputMonitoringNeeded() const;
    // Every permission this desktop asks for is granted.
    bool allGranted() const;
    // Re-reads the four permissions; observers hear only of flags that changed.
    void refresh();

    // The 1.5 s poll runs while at least one owner holds it; an owner that starts twice holds it
    // once. The owner-less forms are one shared owner.
    void startPolling(const void* owner = nullptr);
    void stopPolling(const void* owner = nullptr);
    bool isPolling() const { return pollTimer_.has_value(); }
    int pollOwnerCount() const { return int(pollOwners_.size()); }

    // False without accessibility; otherwise whether a listen-only key tap can be made.
    bool probeInputMonitoring() const;

    // Shows the desktop's request (where it has one); the next refresh sees the answer.
    void requestAccessibility();
    // The answer lands in microphoneGranted and then in `completion`, on the main thread.
    void requestMicrophone(std::function<void(bool)> completion = {});
    // False when this desktop has no such pane to open.
    bool openMicrophoneSettings();
    bool openScreenRecordingSettings();
    bool openInputMonitoringSettings();

private:
    Platform& platform() const;
    bool probeInputMonitoring(bool trusted) const;

    Platform* platform_ = nullptr;
    QHash<const void*, bool> pollOwners_;
    std::optional<TimerHandle> pollTimer_;
};

} // namespace ostrel
