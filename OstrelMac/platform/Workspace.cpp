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

void Workspace::deliverIncomingURLs(const QList<QUrl>& urls) {
    QList<QUrl> ours;
    for (const QUrl& url : urls)
        if (url.isValid() && url.scheme().compare(QLatin1String("ostrel"), Qt::CaseInsensitive) == 0) ours.append(url);
    if (!ours.isEmpty()) emit didReceiveURLs(ours);
}

} // namespace ostrel
