#pragma once
// Running applications, the frontmost one, activation, opening URLs, installed applications and
// their icons, this application's activation policy and launch at login, and the ostrel://
// URLs handed to it. Applications are identified by their bundle identifier string; process ids
// are per launch.

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

struct RunningApplication {
    qint64 processIdentifier = 0;
    QString bundleIdentifier; // may be empty for helper processes
    QString localizedName;
    bool isActive = false;

    bool operator==(const RunningApplication&) const = default;
};

// An installed application found by its bundle identifier.
struct InstalledApplication {
    QString bundleIdentifier;
    QString name;
    QString path; // its bundle or desktop file

    bool operator==(const InstalledApplication&) const = default;
};

// An installed application as the desktop shows it: its entry (none when it is not installed)
// and its icon (null when it has none), read off the GUI thread.
struct ApplicationLook {
    std::optional<InstalledApplication> installed;
    QImage icon;
};

// Whether this application shows in the dock and app switcher.
enum class ActivationPolicy { regular, accessory, prohibited };

enum class LaunchAtLoginStatus { notRegistered, enabled, requiresApproval, notFound };

class Workspace : public QObject {
    Q_OBJECT
public:
    explicit Workspace(QObject* parent = nullptr);
    ~Workspace() override;

    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // The frontmost application as the desktop's events last told it, for what asks often (a
    // timer's diagnostics): it may lag a change by a moment, and reads it without asking the
    // desktop where the desktop keeps it by events.
    virtual std::optional<RunningApplication> frontmostApplicationAsLastSeen() const { return frontmostApplication(); }
    virtual QList<RunningApplication> runningApplications() const = 0;
    // The running application with this process id, if any.
    std::optional<RunningApplication> runningApplication(qint64 processIdentifier) const;
    // Every running instance of a bundle identifier, oldest first.
    QList<RunningApplication> runningApplications(const QString& bundleIdentifier) const;

    // Hands the URL to the desktop; false when nothing took it.
    virtual bool openURL(const QUrl& url) = 0;
    // Shows the files selected in the desktop's file manager; false when nothing took them.
    virtual bool revealInFileViewer(const QStringList& paths) = 0;
    // Hands the URL to one installed application (found by installedApplication) and brings it
    // forward; false when it could not be started.
    virtual bool openURL(const QUrl& url, const InstalledApplication& application) = 0;
    // Runs an executable script in a new window of the desktop's terminal; false when none started.
    virtual bool openInTerminal(const QString& scriptPath) = 0;

    // Asks the desktop to bring the process forward; false when it refused (the application
    // may still come forward later, or not at all).
    virtual bool activate(qint64 processIdentifier) = 0;

    virtual std::optional<InstalledApplication> installedApplication(const QString& bundleIdentifier) const = 0;
    // A null icon when the application or its icon is unknown. Reads the desktop's files: for
    // what is not in a turn (a turn takes applicationIcon()).
    virtual QIcon icon(const QString& bundleIdentifier) const = 0;

    // The application's entry and icon as read ahead, off the GUI thread, and kept; nothing is
    // read here (any thread). Nullopt while it has not been read: the read is asked for then,
    // and didReadApplicationLook follows. The front program's look is read as it comes forward.
    std::optional<ApplicationLook> applicationLook(const QString& bundleIdentifier);
    // The look's icon, made from the image read (GUI thread); null while it is unknown, and for
    // an application that is not installed or has none.
    QIcon applicationIcon(const QString& bundleIdentifier);
    // Starts reading the look on a background pool unless it is known or being read (any thread).
    void readApplicationLookAhead(const QString& bundleIdentifier);
    // The desktop's icon of a file or folder, by its type; null when the desktop has none to
    // draw it with (no icon theme installed).
    virtual QIcon fileIcon(const QString& path) const = 0;

    virtual ActivationPolicy activationPolicy() const = 0;
    // False when the desktop refused the change.
    virtual bool setActivationPolicy(ActivationPolicy policy) = 0;

    virtual LaunchAtLoginStatus launchAtLoginStatus() const = 0;
    // Throws when the registration cannot be changed.
    virtual void setLaunchAtLogin(bool enabled) = 0;

    // Hands ostrel:// URLs that reached the program (its command line, a second launch) to
    // whoever listens to didReceiveURLs; anything else is dropped.
    void deliverIncomingURLs(const QList<QUrl>& urls);

    // The alert sound of a refused action; a desktop without one stays silent.
    virtual void beep() {}

    // Starts this program again, detached, to take over once this one has quit (the caller quits
    // next); false when it could not be started.
    virtual bool relaunchThisApplication() { return false; }
    // The argument a relaunched program is started with: it waits for the one it replaces to go.
    static inline const QString relaunchArgument = QStringLiteral("--relaunched");

signals:
    void didActivateApplication(const ostrel::RunningApplication& app);
    void didLaunchApplication(const ostrel::RunningApplication& app);
    void didTerminateApplication(const ostrel::RunningApplication& app);
    // This application stopped being the active one.
    void didResignActive();
    // The machine woke from sleep.
    void didWake();
    // The user switched to another workspace (virtual desktop).
    void didChangeActiveSpace();
    // ostrel:// URLs for this application, in the order they came, at least one.
    void didReceiveURLs(const QList<QUrl>& urls);
    // The application's look was read (on the GUI thread).
    void didReadApplicationLook(const QString& bundleIdentifier);

protected:
    // Reads a look on a background thread, where it may wait on the disk. It must not reach the
    // workspace (which may be gone by the time it runs), only what it holds itself.
    using LookReader = std::function<ApplicationLook(const QString& bundleIdentifier)>;
    // Installed by the implementation when it is made; without one no look is ever read.
    void setLookReader(LookReader reader);
    // readApplicationLookAhead for a thread that may outlive the workspace (then it does nothing).
    std::function<void(const QString&)> lookReaderStarter() const;

private:
    struct Looks;
    static void readAhead(const std::shared_ptr<Looks>& looks, const QString& bundleIdentifier);
    std::shared_ptr<Looks> looks_;
    QHash<QString, QIcon> icons_; // GUI thread
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::RunningApplication)
