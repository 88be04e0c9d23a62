#pragma once
// Running applications, the frontmost one, activation changes and opening URLs.
// Applications are identified by their bundle identifier string; process ids are per launch.

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace ostrel {

struct RunningApplication {
    qint64 processIdentifier = 0;
    QString bundleIdentifier; // may be empty for helper processes
    QString localizedName;
    bool isActive = false;

    bool operator==(const RunningApplication&) const = default;
};

class Workspace : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Workspace() override = default;

    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    virtual QList<RunningApplication> runningApplications() const = 0;
    // The running application with this process id, if any.
    std::optional<RunningApplication> runningApplication(qint64 processIdentifier) const;
    // Every running instance of a bundle identifier, oldest first.
    QList<RunningApplication> runningApplications(const QString& bundleIdentifier) const;

    // Hands the URL to the desktop; false when nothing took it.
    virtual bool openURL(const QUrl& url) = 0;

signals:
    void didActivateApplication(const ostrel::RunningApplication& app);
    void didLaunchApplication(const ostrel::RunningApplication& app);
    void didTerminateApplication(const ostrel::RunningApplication& app);
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::RunningApplication)
