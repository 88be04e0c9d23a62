#include "platform/sim/SimDesktop.h"

#include "platform/Platform.h"

namespace ostrel {

SimDesktop::SimDesktop(QObject* parent) : QObject(parent), workspace_(std::make_shared<SimWorkspace>(*this)) {}

SimDesktop::~SimDesktop() = default;

RunningApplication SimDesktop::describe(qint64 pid) const {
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
    const qint64 pid = nextPid_++;
    apps_[pid] = App{bundleIdentifier, name};
    effects_ << QStringLiteral("launch %1 %2").arg(bundleIdentifier).arg(pid);
    emit workspace_->didLaunchApplication(describe(pid));
    if (activateIt) activate(pid);
    return pid;
}

bool SimDesktop::quit(qint64 pid) {
    auto it = apps_.find(pid);
    if (it == apps_.end()) return false;
    const RunningApplication gone = describe(pid);
    apps_.erase(it);
    effects_ << QStringLiteral("quit %1").arg(pid);
    const bool wasFrontmost = frontmost_ == pid;
    if (wasFrontmost) frontmost_.reset();
    emit workspace_->didTerminateApplication(gone);
    // Like a real desktop, the most recently launched remaining application comes forward.
    if (wasFrontmost && !apps_.empty()) activate(apps_.rbegin()->first);
    return true;
}

bool SimDesktop::activate(qint64 pid) {
    if (!apps_.count(pid)) return false;
    effects_ << QStringLiteral("activate %1").arg(pid);
    if (frontmost_ == pid) return true;
    frontmost_ = pid;
    emit workspace_->didActivateApplication(describe(pid));
    return true;
}

std::optional<RunningApplication> SimDesktop::frontmost() const {
    if (!frontmost_) return std::nullopt;
    return describe(*frontmost_);
}

QList<RunningApplication> SimDesktop::applications() const {
    QList<RunningApplication> out;
    for (const auto& [pid, app] : apps_) out.append(describe(pid));
    return out;
}

bool SimDesktop::openURL(const QUrl& url) {
    effects_ << QStringLiteral("open %1").arg(url.toString());
    if (!openURLAccepted_) return false;
    openedURLs_.append(url);
    return true;
}

std::shared_ptr<Platform> SimDesktop::makePlatform() {
    auto platform = std::make_shared<Platform>();
    platform->setWorkspace(workspace_);
    return platform;
}

void SimDesktop::install() { Platform::install(makePlatform()); }

} // namespace ostrel
