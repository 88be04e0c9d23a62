#include "platform/sim/SimDesktop.h"

#include "platform/Platform.h"

#include <QMutexLocker>

namespace ostrel {

SimDesktop::SimDesktop(QObject* parent) : QObject(parent), workspace_(std::make_shared<SimWorkspace>(*this)) {}

SimDesktop::~SimDesktop() = default;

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
        QMutexLocker lock(&mutex_);
        pid = nextPid_++;
        apps_[pid] = App{bundleIdentifier, name};
        effects_ << QStringLiteral("launch %1 %2").arg(bundleIdentifier).arg(pid);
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
        QMutexLocker lock(&mutex_);
        auto it = apps_.find(pid);
        if (it == apps_.end()) return false;
        gone = describeLocked(pid);
        apps_.erase(it);
        effects_ << QStringLiteral("quit %1").arg(pid);
        const bool wasFrontmost = frontmost_ == pid;
        if (wasFrontmost) frontmost_.reset();
        // Like a real desktop, the most recently launched remaining application comes forward.
        if (wasFrontmost && !apps_.empty()) next = apps_.rbegin()->first;
    }
    emit workspace_->didTerminateApplication(gone);
    if (next) activate(*next);
    return true;
}

bool SimDesktop::activate(qint64 pid) {
    RunningApplication activated;
    {
        QMutexLocker lock(&mutex_);
        if (!apps_.count(pid)) return false;
        effects_ << QStringLiteral("activate %1").arg(pid);
        if (frontmost_ == pid) return true;
        frontmost_ = pid;
        activated = describeLocked(pid);
    }
    emit workspace_->didActivateApplication(activated);
    return true;
}

std::optional<RunningApplication> SimDesktop::frontmost() const {
    QMutexLocker lock(&mutex_);
    if (!frontmost_) return std::nullopt;
    return describeLocked(*frontmost_);
}

QList<RunningApplication> SimDesktop::applications() const {
    QMutexLocker lock(&mutex_);
    QList<RunningApplication> out;
    for (const auto& [pid, app] : apps_) out.append(describeLocked(pid));
    return out;
}

QList<QUrl> SimDesktop::openedURLs() const {
    QMutexLocker lock(&mutex_);
    return openedURLs_;
}

QStringList SimDesktop::effects() const {
    QMutexLocker lock(&mutex_);
    return effects_;
}

void SimDesktop::setOpenURLAccepted(bool accepted) {
    QMutexLocker lock(&mutex_);
    openURLAccepted_ = accepted;
}

bool SimDesktop::openURL(const QUrl& url) {
    QMutexLocker lock(&mutex_);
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
