#pragma once
// One simulated desktop for tests and headless runs. Every platform service of the sim
// reads and changes this one world, so a test scripts the desktop in one place and
// reads back every effect the program had on it. Reads are safe from any thread (callers ask
// for the frontmost application from background queues); scripting happens on the GUI thread.

#include "platform/Workspace.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <map>
#include <memory>
#include <optional>

namespace ostrel {

class Platform;
class SimWorkspace;

class SimDesktop : public QObject {
    Q_OBJECT
public:
    explicit SimDesktop(QObject* parent = nullptr);
    ~SimDesktop() override;

    // Applications. Process ids start at 1000 and are never reused.
    qint64 launch(const QString& bundleIdentifier, const QString& name, bool activate = true);
    bool quit(qint64 processIdentifier);
    bool activate(qint64 processIdentifier);
    std::optional<RunningApplication> frontmost() const;
    QList<RunningApplication> applications() const;

    // URLs handed to the desktop, in order; `setOpenURLAccepted(false)` makes opening fail.
    QList<QUrl> openedURLs() const;
    void setOpenURLAccepted(bool accepted);
    bool openURL(const QUrl& url);

    // Every effect, one line each ("launch com.x 1000", "activate 1000", "open https://…").
    QStringList effects() const;

    SimWorkspace& workspace() const { return *workspace_; }

    // A platform whose services are all this world's; install it with Platform::install.
    std::shared_ptr<Platform> makePlatform();
    // Installs makePlatform() as the shared platform.
    void install();

private:
    friend class SimWorkspace;
    RunningApplication describeLocked(qint64 pid) const;

    mutable QMutex mutex_; // guards everything below

    struct App {
        QString bundleIdentifier;
        QString name;
    };
    std::map<qint64, App> apps_; // ordered by pid, i.e. by launch
    qint64 nextPid_ = 1000;
    std::optional<qint64> frontmost_;
    QList<QUrl> openedURLs_;
    bool openURLAccepted_ = true;
    QStringList effects_;
    std::shared_ptr<SimWorkspace> workspace_;
};

class SimWorkspace : public Workspace {
    Q_OBJECT
public:
    explicit SimWorkspace(SimDesktop& desktop) : desktop_(desktop) {}
    std::optional<RunningApplication> frontmostApplication() const override { return desktop_.frontmost(); }
    QList<RunningApplication> runningApplications() const override { return desktop_.applications(); }
    bool openURL(const QUrl& url) override { return desktop_.openURL(url); }

private:
    friend class SimDesktop;
    SimDesktop& desktop_;
};

} // namespace ostrel
