#pragma once
// The applications of the Linux desktop: on X11 the program of the active window is frontmost and
// other programs are activated through their windows; without X11 this process is the one known
// application (frontmost while one of its windows is active) and other processes cannot be
// activated. URLs go through the desktop, installed applications through their desktop files
// (by the aliases of AppIdentity) and their icons through the icon theme's files (IconThemeFiles),
// the look of each program read on a pool as its window becomes the active one; launch at login
// is an XDG autostart entry, and logind's wake from sleep on the system bus is didWake.

#include "platform/WindowServer.h"
#include "platform/Workspace.h"

#include <atomic>
#include <memory>

namespace ostrel {

struct IconThemeFiles;
class LogindSleepWatcher;
class X11Desktop;

class LinuxWorkspace : public Workspace {
    Q_OBJECT
public:
    // `bundleIdentifier` names this application; empty takes the bundle's fixed identifier.
    // Made on the GUI thread; asked from any thread.
    explicit LinuxWorkspace(QString bundleIdentifier = {}, QObject* parent = nullptr,
                            std::shared_ptr<X11Desktop> x11 = nullptr);
    ~LinuxWorkspace() override;

    std::optional<RunningApplication> frontmostApplication() const override;
    std::optional<RunningApplication> frontmostApplicationAsLastSeen() const override;
    QList<RunningApplication> runningApplications() const override;
    bool openURL(const QUrl& url) override;
    bool revealInFileViewer(const QStringList& paths) override;
    bool openURL(const QUrl& url, const InstalledApplication& application) override;
    bool relaunchThisApplication() override;
    bool openInTerminal(const QString& scriptPath) override;
    bool activate(qint64 processIdentifier) override;
    std::optional<InstalledApplication> installedApplication(const QString& bundleIdentifier) const override;
    // Reads the entry and the icon's file on the calling thread, the GUI thread.
    QIcon icon(const QString& bundleIdentifier) const override;
    ActivationPolicy activationPolicy() const override { return policy_; }
    bool setActivationPolicy(ActivationPolicy policy) override;
    QIcon fileIcon(const QString& path) const override;
    LaunchAtLoginStatus launchAtLoginStatus() const override;
    void setLaunchAtLogin(bool enabled) override;

    // The autostart entry's path (under the XDG configuration folder).
    QString autostartEntryPath() const;
    // How long the file manager may take to answer a reveal (it may have to start first).
    static constexpr int fileManagerTimeoutMs = 5000;

private:
    RunningApplication self() const;
    std::optional<RunningApplication> programOfWindow(quint32 window, bool active) const;
    std::optional<RunningApplication> programOf(const WindowInfo& info, bool active) const;
    // The program of the active window, else this one while it is active.
    std::optional<RunningApplication> frontmostOf(const std::optional<WindowInfo>& active) const;
    QString bundleIdentifier_;
    std::shared_ptr<X11Desktop> x11_;
    std::unique_ptr<LogindSleepWatcher> sleepWatcher_;
    std::shared_ptr<const IconThemeFiles> themes_; // taken on the GUI thread, read on any
    ActivationPolicy policy_ = ActivationPolicy::regular;
    // Kept from the GUI thread's state changes: callers ask from background queues, where the
    // Qt application's state may not be read.
    std::atomic<bool> active_{false};
};

} // namespace ostrel
