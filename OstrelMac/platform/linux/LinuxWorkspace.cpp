#include "platform/linux/LinuxWorkspace.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>

namespace ostrel {

LinuxWorkspace::LinuxWorkspace(QString bundleIdentifier, QObject* parent)
    : Workspace(parent), bundleIdentifier_(std::move(bundleIdentifier)) {
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) emit didActivateApplication(self());
        });
    }
}

RunningApplication LinuxWorkspace::self() const {
    RunningApplication app;
    app.processIdentifier = QCoreApplication::applicationPid();
    app.bundleIdentifier = bundleIdentifier_.isEmpty() ? QCoreApplication::organizationDomain() : bundleIdentifier_;
    app.localizedName = QCoreApplication::applicationName();
    app.isActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    return app;
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() const {
    auto app = self();
    if (!app.isActive) return std::nullopt;
    return app;
}

QList<RunningApplication> LinuxWorkspace::runningApplications() const { return {self()}; }

bool LinuxWorkspace::openURL(const QUrl& url) {
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

} // namespace ostrel
