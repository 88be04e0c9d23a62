#pragma once
// What Linux offers without a window-server integration: this process as the one known
// application (frontmost while one of its windows is active), URLs through the desktop,
// installed applications through their desktop files (by the aliases of AppIdentity), launch at
// login as an XDG autostart entry. Activating another process is not available yet (refused);
// the wake notification is not delivered yet.

#include "platform/Workspace.h"

#include <atomic>

namespace ostrel {

class LinuxWorkspace : public Workspace {
    Q_OBJECT
public:
    // `bundleIdentifier` names this application; empty takes the bundle's fixed identifier.
    // Made on the GUI thread; asked from any thread.
    explicit LinuxWorkspace(QString bundleIdentifier = {}, QObject* parent = nullptr);

    std::optional<RunningApplication> frontmostApplication() const override;
    QList<RunningApplication> runningApplications() const override;
    bool openURL(const QUrl& url) override;
    bool activate(qint64 processIdentifier) override;
    std::optional<InstalledApplication> installedApplication(const QString& bundleIdentifier) const override;
    QIcon icon(const QString& bundleIdentifier) const override;
    ActivationPolicy activationPolicy() const override { return policy_; }
    bool setActivationPolicy(ActivationPolicy policy) override;
    LaunchAtLoginStatus launchAtLoginStatus() const override;
    void setLaunchAtLogin(bool enabled) override;

    // The autostart entry's path (under the XDG configuration folder).
    QString autostartEntryPath() const;

private:
    RunningApplication self() const;
    QString bundleIdentifier_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    // Kept from the GUI thread's state changes: callers ask from background queues, where the
    // Qt application's state may not be read.
    std::atomic<bool> active_{false};
};

} // namespace ostrel
