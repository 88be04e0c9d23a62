#include "platform/sim/SimDesktop.h"

#include "platform/Platform.h"
#include "runtime/Error.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QPointer>
#include <mutex>

#include <atomic>
#include <chrono>
#include <utility>

namespace ostrel {

SimDesktop::SimDesktop(QObject* parent)
    : QObject(parent), workspace_(std::make_shared<SimWorkspace>(*this)),
      accessibility_(std::make_shared<SimAccessibility>(*this)),
      windowServer_(std::make_shared<SimWindowServer>(*this)), inputEvents_(std::make_shared<SimInputEvents>(*this)),
      pasteboard_(std::make_shared<SimPasteboard>(*this)), automation_(std::make_shared<SimAutomation>(*this)),
      devices_(std::make_shared<SimDevices>(*this)), fileServices_(std::make_shared<SimFileServices>(*this)) {
    // A 1440 x 900 primary display with a menu bar and a 1920 x 1080 one to its right.
    screens_ = {
        Screen{1, CGRect(0, 0, 1440, 900), CGRect(0, 25, 1440, 875), 2.0, QStringLiteral("Sim Built-in Display")},
        Screen{2, CGRect(1440, 0, 1920, 1080), CGRect(1440, 25, 1920, 1055), 1.0,
               QStringLiteral("Sim External Display")},
    };
    systemWide_ = newNode(0, QStringLiteral("AXSystemWide"), std::nullopt);
    workspace_->setLookReader([shelf = lookShelf_](const QString& bundleIdentifier) {
        std::unique_lock lock(shelf->mutex);
        ++shelf->reads;
        shelf->changed.notify_all();
        shelf->changed.wait(lock, [&] { return !shelf->held || shelf->gone; });
        return shelf->looks.value(bundleIdentifier);
    });
}

SimDesktop::~SimDesktop() {
    {
        std::lock_guard lock(lookShelf_->mutex);
        lookShelf_->gone = true;
    }
    lookShelf_->changed.notify_all();
    if (std::shared_ptr<Platform> installed = installedPlatform_.lock()) {
        ServiceRegistry& registry = ServiceRegistry::instance();
        const bool current = registry.get<Platform>() == installed.get();
        installed.reset();
        if (current) registry.remove<Platform>();
    }
    // A capture stream stopped on a monitor's queue may have been the last to write the state:
    // taking the lock once orders those writes before the members go.
    std::lock_guard lock(mutex_);
}

std::shared_ptr<Platform> SimDesktop::makePlatform() {
    auto platform = std::make_shared<Platform>();
    platform->setWorkspace(workspace_);
    platform->setAccessibility(accessibility_);
    platform->setWindowServer(windowServer_);
    platform->setInputEvents(inputEvents_);
    platform->setPasteboard(pasteboard_);
    platform->setAutomation(automation_);
    platform->setDevices(devices_);
    platform->setFileServices(fileServices_);
    return platform;
}

void SimDesktop::install() {
    std::shared_ptr<Platform> platform = makePlatform();
    installedPlatform_ = platform;
    Platform::install(std::move(platform));
}

void SimDesktop::log(const QString& line) { effects_ << line; }

QStringList SimDesktop::effects() const {
    std::lock_guard lock(mutex_);
    return ownCopy(effects_);
}

void SimDesktop::clearEffects() {
    std::lock_guard lock(mutex_);
    effects_.clear();
}

namespace {
std::atomic<std::size_t> waitingWorkers{0};
} // namespace

std::size_t SimDesktop::waitingWorkerCount() { return waitingWorkers.load(); }

// The GUI thread moves a manual clock itself. A worker waits until the test has moved it that
// far, holding it weakly: once the test's clock is gone or another one is installed (the test
// ended), the wait ends too, so no worker outlives its test and the program can shut down.
void SimDesktop::passTime(Clock::Duration d) const {
    if (d <= Clock::Duration::zero()) return;
    std::shared_ptr<Clock> clock = Clock::sharedOwned();
    if (isMainThread() || !dynamic_cast<ManualClock*>(clock.get())) return clock->blockFor(d);
    const Clock::Duration target = clock->uptime() + d;
    const std::weak_ptr<Clock> weak = clock;
    clock.reset();
    static SystemClock realTime;
    ++waitingWorkers;
    for (;;) {
        const std::shared_ptr<Clock> current = weak.lock();
        if (!current || ServiceRegistry::instance().get<Clock>() != current.get() || current->uptime() >= target) break;
        realTime.blockFor(std::chrono::milliseconds(1)); // while the test moves the clock
    }
    --waitingWorkers;
}

// Notifications are collected under the lock and run on the GUI thread afterwards, the way the
// platform delivers them through the main run loop.
void SimDesktop::deliverPending() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        work.swap(pending_);
    }
    if (work.empty()) return;
    auto main = Executor::main();
    // A notice may still be queued when its desktop is gone (the test that made it ended).
    QPointer<SimDesktop> alive(this);
    for (auto& fn : work) {
        if (main)
            main->post([alive, fn = std::move(fn)] {
                if (alive) fn();
            });
    }
}

// ---- Applications ----

RunningApplication SimDesktop::describeLocked(qint64 pid) const {
    RunningApplication app;
    app.processIdentifier = pid;
    if (auto it = apps_.find(pid); it != apps_.end()) {
        app.bundleIdentifier = it->second.bundleIdentifier;
        app.localizedName = it->second.name;
    }
    app.isActive = frontmost_ == pid;
    return app;
}

qint64 SimDesktop::launch(const QString& bundleIdentifier, const QString& name, bool activateIt) {
    qint64 pid = 0;
    RunningApplication launched;
    {
        std::lock_guard lock(mutex_);
        pid = nextPid_++;
        App app{bundleIdentifier, name, 0, std::nullopt};
        app.element = newNode(pid, QStringLiteral("AXApplication"), std::nullopt);
        node(app.element)->attributes.insert(AXNames::title, name);
        apps_[pid] = app;
        log(QStringLiteral("launch %1 %2").arg(bundleIdentifier).arg(pid));
        launched = describeLocked(pid);
    }
    emit workspace_->didLaunchApplication(launched);
    if (activateIt) activate(pid);
    return pid;
}

bool SimDesktop::quit(qint64 pid) {
    RunningApplication gone;
    std::optional<qint64> next;
    {
        std::lock_guard lock(mutex_);
        auto it = apps_.find(pid);
        if (it == apps_.end()) return false;
        gone = describeLocked(pid);
        for (qsizetype i = windows_.size() - 1; i >= 0; --i)
            if (windows_[i].pid == pid) windows_.removeAt(i);
        eraseNodeLocked(it->second.element);
        apps_.erase(it);
        log(QStringLiteral("quit %1").arg(pid));
        const bool wasFrontmost = frontmost_ == pid;
        if (wasFrontmost) frontmost_.reset();
        // Like a real desktop, the most recently launched remaining application comes forward.
        if (wasFrontmost && !apps_.empty()) next = apps_.rbegin()->first;
    }
    emit workspace_->didTerminateApplication(gone);
    if (next) activate(*next);
    return true;
}

bool SimDesktop::activateLocked(qint64 pid, RunningApplication* activated) {
    if (!apps_.count(pid)) return false;
    log(QStringLiteral("activate %1").arg(pid));
    if (frontmost_ == pid) return true;
    frontmost_ = pid;
    *activated = describeLocked(pid);
    return true;
}

void SimDesktop::activateAndNotifyLocked(qint64 pid) {
    RunningApplication activated;
    if (activateLocked(pid, &activated) && activated.processIdentifier) {
        auto* ws = workspace_.get();
        pending_.push_back([ws, activated] { emit ws->didActivateApplication(activated); });
    }
}

bool SimDesktop::activate(qint64 pid) {
    RunningApplication activated;
    {
        std::lock_guard lock(mutex_);
        if (!activateLocked(pid, &activated)) return false;
    }
    if (activated.processIdentifier) emit workspace_->didActivateApplication(activated);
    return true;
}

std::optional<RunningApplication> SimDesktop::frontmost() const {
    std::lock_guard lock(mutex_);
    if (!frontmost_) return std::nullopt;
    return describeLocked(*frontmost_);
}

QList<RunningApplication> SimDesktop::applications() const {
    std::lock_guard lock(mutex_);
    QList<RunningApplication> out;
    for (const auto& [pid, app] : apps_) out.append(describeLocked(pid));
    return out;
}

void SimDesktop::setActivationRefused(bool refused) {
    std::lock_guard lock(mutex_);
    activationRefused_ = refused;
}

void SimDesktop::setLaunchAtLoginRefused(bool refused) {
    std::lock_guard lock(mutex_);
    launchAtLoginRefused_ = refused;
}

void SimDesktop::setFileIcon(const QIcon& icon) {
    std::lock_guard lock(mutex_);
    fileIcon_ = icon;
}

void SimDesktop::addInstalledApplication(const InstalledApplication& app, const QIcon& icon) {
    {
        std::lock_guard lock(mutex_);
        installed_.insert(app.bundleIdentifier, {app, icon});
    }
    const QList<QSize> sizes = icon.availableSizes();
    const QImage image =
        icon.isNull() ? QImage() : icon.pixmap(sizes.isEmpty() ? QSize(64, 64) : sizes.last()).toImage();
    std::lock_guard lock(lookShelf_->mutex);
    lookShelf_->looks.insert(app.bundleIdentifier, ApplicationLook{app, image});
}

void SimDesktop::holdApplicationLookReads(bool held) {
    {
        std::lock_guard lock(lookShelf_->mutex);
        lookShelf_->held = held;
    }
    lookShelf_->changed.notify_all();
}

int SimDesktop::applicationLookReadsStarted() const {
    std::lock_guard lock(lookShelf_->mutex);
    return lookShelf_->reads;
}

void SimDesktop::wake() {
    {
        std::lock_guard lock(mutex_);
        log(QStringLiteral("wake"));
    }
    emit workspace_->didWake();
}

void SimDesktop::switchSpace() {
    {
        std::lock_guard lock(mutex_);
        log(QStringLiteral("switch space"));
    }
    emit workspace_->didChangeActiveSpace();
}

QList<QUrl> SimDesktop::openedURLs() const {
    std::lock_guard lock(mutex_);
    return ownCopy(openedURLs_);
}

void SimDesktop::setOpenURLAccepted(bool accepted) {
    std::lock_guard lock(mutex_);
    openURLAccepted_ = accepted;
}

bool SimDesktop::openURL(const QUrl& url) {
    std::lock_guard lock(mutex_);
    log(QStringLiteral("open %1").arg(url.toString()));
    if (!openURLAccepted_) return false;
    openedURLs_.append(url);
    return true;
}

QStringList SimDesktop::revealedPaths() const {
    std::lock_guard lock(mutex_);
    return ownCopy(revealedPaths_);
}

bool SimDesktop::revealInFileViewer(const QStringList& paths) {
    std::lock_guard lock(mutex_);
    log(QStringLiteral("reveal %1").arg(paths.join(QLatin1Char(' '))));
    if (!openURLAccepted_) return false;
    revealedPaths_.append(paths);
    return true;
}

QList<std::pair<QUrl, QString>> SimDesktop::openedURLsWithApplications() const {
    std::lock_guard lock(mutex_);
    return ownCopy(openedWithApplications_);
}

bool SimDesktop::openURL(const QUrl& url, const QString& bundleIdentifier) {
    std::lock_guard lock(mutex_);
    log(QStringLiteral("open %1 with %2").arg(url.toString(), bundleIdentifier));
    if (!openURLAccepted_ || !installed_.contains(bundleIdentifier)) return false;
    openedWithApplications_.append({url, bundleIdentifier});
    return true;
}

QStringList SimDesktop::terminalScripts() const {
    std::lock_guard lock(mutex_);
    return ownCopy(terminalScripts_);
}

bool SimDesktop::openInTerminal(const QString& scriptPath) {
    std::lock_guard lock(mutex_);
    log(QStringLiteral("terminal %1").arg(scriptPath));
    if (!openURLAccepted_) return false;
    terminalScripts_.append(scriptPath);
    return true;
}

// ---- Workspace service ----

SimWorkspace::SimWorkspace(SimDesktop& desktop) : desktop_(desktop) {
    connect(this, &Workspace::didActivateApplication, this,
            [this](const RunningApplication& app) { readApplicationLookAhead(app.bundleIdentifier); });
}

bool SimWorkspace::activate(qint64 processIdentifier) {
    {
        std::lock_guard lock(desktop_.mutex_);
        if (desktop_.activationRefused_) {
            desktop_.log(QStringLiteral("activate refused %1").arg(processIdentifier));
            return false;
        }
    }
    return desktop_.activate(processIdentifier);
}

std::optional<InstalledApplication> SimWorkspace::installedApplication(const QString& bundleIdentifier) const {
    std::lock_guard lock(desktop_.mutex_);
    const auto it = desktop_.installed_.constFind(bundleIdentifier);
    if (it == desktop_.installed_.constEnd()) return std::nullopt;
    return it->first;
}

QIcon SimWorkspace::icon(const QString& bundleIdentifier) const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.installed_.value(bundleIdentifier).second;
}

QIcon SimWorkspace::fileIcon(const QString&) const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.fileIcon_;
}

ActivationPolicy SimWorkspace::activationPolicy() const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.policy_;
}

bool SimWorkspace::setActivationPolicy(ActivationPolicy policy) {
    std::lock_guard lock(desktop_.mutex_);
    desktop_.policy_ = policy;
    desktop_.log(QStringLiteral("activation policy %1").arg(int(policy)));
    return true;
}

void SimWorkspace::beep() {
    std::lock_guard lock(desktop_.mutex_);
    desktop_.log(QStringLiteral("beep"));
}

bool SimWorkspace::relaunchThisApplication() {
    std::lock_guard lock(desktop_.mutex_);
    desktop_.log(QStringLiteral("relaunch"));
    return true;
}

LaunchAtLoginStatus SimWorkspace::launchAtLoginStatus() const {
    std::lock_guard lock(desktop_.mutex_);
    return desktop_.launchAtLogin_ ? LaunchAtLoginStatus::enabled : LaunchAtLoginStatus::notRegistered;
}

void SimWorkspace::setLaunchAtLogin(bool enabled) {
    std::lock_guard lock(desktop_.mutex_);
    if (desktop_.launchAtLoginRefused_) throw Error(QStringLiteral("the login item cannot be changed"));
    desktop_.launchAtLogin_ = enabled;
    desktop_.log(QStringLiteral("launch at login %1").arg(enabled ? QLatin1String("on") : QLatin1String("off")));
}

} // namespace ostrel
