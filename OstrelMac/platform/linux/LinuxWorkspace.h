#pragma once
// What Linux offers without a window-server integration: this process as the one known
// application (frontmost while one of its windows is active) and URLs through the desktop.

#include "platform/Workspace.h"

namespace ostrel {

class LinuxWorkspace : public Workspace {
    Q_OBJECT
public:
    // `bundleIdentifier` names this application; empty takes it from the Qt application.
    explicit LinuxWorkspace(QString bundleIdentifier = {}, QObject* parent = nullptr);

    std::optional<RunningApplication> frontmostApplication() const override;
    QList<RunningApplication> runningApplications() const override;
    bool openURL(const QUrl& url) override;

private:
    RunningApplication self() const;
    QString bundleIdentifier_;
};

} // namespace ostrel
