#include "platform/linux/LinuxWorkspace.h"

#include "platform/AppIdentity.h"
#include "platform/linux/IconThemeFiles.h"
#include "platform/linux/LogindSleepWatcher.h"
#include "platform/linux/X11Desktop.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Bundle.h"
#include "runtime/Error.h"

#include <QAbstractFileIconProvider>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QWindow>

namespace ostrel {

namespace {

struct DesktopEntry {
    QString path;
    QString name;
    QString icon;
};

// The [Desktop Entry] group's untranslated Name and Icon.
std::optional<DesktopEntry> readDesktopEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    DesktopEntry entry{path, {}, {}};
    bool inMain = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key == QLatin1String("Icon"))
            entry.icon = value;
    }
    return entry;
}

std::optional<DesktopEntry> findDesktopEntry(const QString& bundleIdentifier) {
    QStringList ids = AppIdentity::linuxIdentifiers(bundleIdentifier);
    ids.prepend(bundleIdentifier);
    for (const QString& id : ids) {
        const QString path =
            QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id + QStringLiteral(".desktop"));
        if (!path.isEmpty())
            if (auto entry = readDesktopEntry(path)) return entry;
    }
    return std::nullopt;
}

// An application's icon is read at this size, and drawn smaller (18 points, on screens of two
// device pixels a point too).
constexpr int kLookIconPixels = 64;

ApplicationLook readLook(const QString& bundleIdentifier, const IconThemeFiles& themes) {
    ApplicationLook look;
    const auto entry = findDesktopEntry(bundleIdentifier);
    if (!entry) return look;
    look.installed = InstalledApplication{bundleIdentifier, entry->name, entry->path};
    look.icon = IconThemeFiles::read(themes.find(entry->icon, kLookIconPixels), kLookIconPixels);
    return look;
}

} // namespace

LinuxWorkspace::LinuxWorkspace(QString bundleIdentifier, QObject* parent, std::shared_ptr<X11Desktop> x11)
    : Workspace(parent),
      bundleIdentifier_(bundleIdentifier.isEmpty() ? Bundle::main().bundleIdentifier() : std::move(bundleIdentifier)),
      x11_(std::move(x11)) {
    sleepWatcher_ = std::make_unique<LogindSleepWatcher>([this] { emit didWake(); });
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        active_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            const bool active = state == Qt::ApplicationActive;
            const bool wasActive = active_.exchange(active);
            if (active && !wasActive) emit didActivateApplication(self());
            if (!active && wasActive) emit didResignActive();
        });
    }
    // The look of each program that comes forward is read then, off the GUI thread, so that a turn
    // into it finds its name and icon in memory; the icon theme is taken here, on the GUI thread.
    themes_ = std::make_shared<const IconThemeFiles>(IconThemeFiles::ofThisDesktop());
    setLookReader([themes = themes_](const QString& bundleIdentifier) { return readLook(bundleIdentifier, *themes); });
    if (x11_)
        x11_->watchActiveWindow([start = lookReaderStarter(),
                                 own = QCoreApplication::applicationPid()](const std::optional<WindowInfo>& active) {
            if (active && active->ownerProcessIdentifier != 0 && active->ownerProcessIdentifier != own)
                start(AppIdentity::bundleIdentifier(active->ownerName));
        });
}

RunningApplication LinuxWorkspace::self() const {
    RunningApplication app;
    app.processIdentifier = QCoreApplication::applicationPid();
    app.bundleIdentifier = bundleIdentifier_;
    app.localizedName = QCoreApplication::applicationName();
    app.isActive = active_;
    return app;
}

LinuxWorkspace::~LinuxWorkspace() {
    if (x11_) x11_->watchActiveWindow({});
}

std::optional<RunningApplication> LinuxWorkspace::programOfWindow(quint32 window, bool active) const {
    const auto info = x11_->window(window);
    if (!info) return std::nullopt;
    return programOf(*info, active);
}

std::optional<RunningApplication> LinuxWorkspace::programOf(const WindowInfo& info, bool active) const {
    if (info.ownerProcessIdentifier == 0) return std::nullopt;
    if (info.ownerProcessIdentifier == QCoreApplication::applicationPid()) return self();
    RunningApplication app;
    app.processIdentifier = info.ownerProcessIdentifier;
    // The program's name on this desktop is its WM_CLASS; the tables know it by bundle identifier.
    app.localizedName = info.ownerName;
    app.bundleIdentifier = AppIdentity::bundleIdentifier(info.ownerName);
    app.isActive = active;
    return app;
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() const {
    if (!x11_) return frontmostOf(std::nullopt);
    const auto active = x11_->activeWindow();
    return frontmostOf(active ? x11_->window(*active) : std::nullopt);
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplicationAsLastSeen() const {
    return frontmostOf(x11_ ? x11_->activeWindowAsLastSeen() : std::nullopt);
}

std::optional<RunningApplication> LinuxWorkspace::frontmostOf(const std::optional<WindowInfo>& active) const {
    if (active)
        if (auto app = programOf(*active, true)) return app;
    auto app = self();
    if (!app.isActive) return std::nullopt;
    return app;
}

QList<RunningApplication> LinuxWorkspace::runningApplications() const {
    QList<RunningApplication> apps{self()};
    if (!x11_) return apps;
    // Programs known by their windows; one entry per process.
    const std::optional<quint32> active = x11_->activeWindow();
    const auto front = active ? x11_->window(*active) : std::nullopt;
    for (const WindowInfo& w : x11_->windowList().value_or(QList<WindowInfo>{})) {
        if (std::any_of(apps.begin(), apps.end(),
                        [&](const RunningApplication& a) { return a.processIdentifier == w.ownerProcessIdentifier; }))
            continue;
        if (auto app = programOfWindow(w.number, front && front->ownerProcessIdentifier == w.ownerProcessIdentifier))
            apps << *app;
    }
    return apps;
}

bool LinuxWorkspace::openURL(const QUrl& url) {
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

// Revealed only once the file manager answered. Desktops with no file manager on the session
// bus get the folder of the first one opened.
bool LinuxWorkspace::revealInFileViewer(const QStringList& paths) {
    if (paths.isEmpty()) return false;
    QStringList uris;
    for (const QString& path : paths) uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, fileManagerTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    // A file manager that refused or did not answer in time showed nothing.
    const QString error = reply.errorName();
    if (error != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") &&
        error != QLatin1String("org.freedesktop.DBus.Error.NotSupported") &&
        error != QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath()));
}

bool LinuxWorkspace::openURL(const QUrl& url, const InstalledApplication& application) {
    if (!url.isValid() || application.path.isEmpty()) return false;
    // The desktop entry is started by the desktop's launcher with the URL as its one argument.
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) return false;
    return QProcess::startDetached(gio, {QStringLiteral("launch"), application.path, url.toString()});
}

bool LinuxWorkspace::relaunchThisApplication() {
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), {relaunchArgument});
}

bool LinuxWorkspace::openInTerminal(const QString& scriptPath) {
    if (!QFileInfo(scriptPath).isExecutable()) return false;
    // $TERMINAL names one program (never read as shell text); else the desktop's default terminal.
    QString terminal = qEnvironmentVariable("TERMINAL").trimmed();
    if (terminal.isEmpty() || QStandardPaths::findExecutable(terminal).isEmpty())
        terminal = QStringLiteral("x-terminal-emulator");
    const QString program = QStandardPaths::findExecutable(terminal);
    if (program.isEmpty()) return false;
    return QProcess::startDetached(program, {QStringLiteral("-e"), scriptPath});
}

bool LinuxWorkspace::activate(qint64 processIdentifier) {
    if (processIdentifier != QCoreApplication::applicationPid()) {
        if (!x11_) return false;
        // Its front-most window on screen.
        for (const WindowInfo& w : x11_->windowList().value_or(QList<WindowInfo>{}))
            if (w.ownerProcessIdentifier == processIdentifier && w.isOnscreen) return x11_->activate(w.number);
        return false;
    }
    bool any = false;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // A panel that takes no focus stays as it is (Qt would warn of each one it is asked to).
        if (!window->isVisible() || window->flags().testFlag(Qt::WindowDoesNotAcceptFocus)) continue;
        window->requestActivate();
        any = true;
    }
    return any;
}

std::optional<InstalledApplication> LinuxWorkspace::installedApplication(const QString& bundleIdentifier) const {
    const auto entry = findDesktopEntry(bundleIdentifier);
    if (!entry) return std::nullopt;
    return InstalledApplication{bundleIdentifier, entry->name, entry->path};
}

QIcon LinuxWorkspace::icon(const QString& bundleIdentifier) const {
    const ApplicationLook look = readLook(bundleIdentifier, *themes_);
    if (look.icon.isNull()) return {};
    return QIcon(QPixmap::fromImage(look.icon));
}

QIcon LinuxWorkspace::fileIcon(const QString& path) const {
    // The icon theme's icon of the file's type, of a generic file when the type has none.
    const QAbstractFileIconProvider provider;
    QIcon icon = provider.icon(QFileInfo(path));
    if (icon.isNull()) icon = provider.icon(QAbstractFileIconProvider::File);
    return icon;
}

bool LinuxWorkspace::setActivationPolicy(ActivationPolicy policy) {
    // Linux desktops have no dock policy to switch; the choice is kept for those who read it.
    policy_ = policy;
    return true;
}

QString LinuxWorkspace::autostartEntryPath() const {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("autostart/%1.desktop").arg(self().bundleIdentifier));
}

LaunchAtLoginStatus LinuxWorkspace::launchAtLoginStatus() const {
    return QFileInfo::exists(autostartEntryPath()) ? LaunchAtLoginStatus::enabled : LaunchAtLoginStatus::notRegistered;
}

void LinuxWorkspace::setLaunchAtLogin(bool enabled) {
    const QString path = autostartEntryPath();
    if (!enabled) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw Error(QStringLiteral("cannot remove the autostart entry %1").arg(path));
        return;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw Error(QStringLiteral("cannot create the autostart folder for %1").arg(path));
    QString exec = QCoreApplication::applicationFilePath();
    exec.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    exec.replace(QLatin1Char('%'), QLatin1String("%%"));
    const QString body =
        QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=\"%2\"\nX-GNOME-Autostart-enabled=true\n")
            .arg(QCoreApplication::applicationName(), exec);
    // Readable like any desktop entry; a link in its place is replaced, never written through.
    if (AtomicFileWriter::tryWrite(path, body.toUtf8(), 0644))
        throw Error(QStringLiteral("cannot write the autostart entry %1").arg(path));
}

} // namespace ostrel
