#include "platform/Workspace.h"

namespace ostrel {

std::optional<RunningApplication> Workspace::runningApplication(qint64 processIdentifier) const {
    for (const auto& app : runningApplications())
        if (app.processIdentifier == processIdentifier) return app;
    return std::nullopt;
}

QList<RunningApplication> Workspace::runningApplications(const QString& bundleIdentifier) const {
    QList<RunningApplication> out;
    for (const auto& app : runningApplications())
        if (app.bundleIdentifier == bundleIdentifier) out.append(app);
    return out;
}

} // namespace ostrel
