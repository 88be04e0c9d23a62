#pragma once
// A private desktop for tests of the real Linux services: an X server (Xvfb), a D-Bus session
// bus, and the accessibility bus on it (its launcher and registry). Nothing is shared with the
// user's desktop or with tests running beside. One per process, kept until the process ends,
// because the accessibility client joins its bus once per process.

#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <vector>

class QProcess;
class QTemporaryDir;

namespace ostrel::test {

class PrivateDesktopSession {
public:
    enum Part : unsigned { xServer = 1, sessionBus = 2, accessibilityBus = 4 | sessionBus };

    static PrivateDesktopSession& shared();

    // Starts the parts not yet running; false (and failure() says why) when one cannot start.
    // A part that failed once is not tried again.
    bool start(unsigned parts);
    const QString& failure() const { return failure_; }

    const QString& display() const { return display_; } // ":N", empty without the X server
    const QString& sessionBusAddress() const { return sessionBus_; }
    const QString& accessibilityBusAddress() const { return accessibilityBus_; }

    // The environment of a program started on this desktop: its display and session bus, and
    // Qt programs expose their elements on the accessibility bus.
    QProcessEnvironment environment() const;
    // Points this process's own clients (the accessibility client, X11 connections) here.
    void useInThisProcess() const;

    ~PrivateDesktopSession();

private:
    PrivateDesktopSession() = default;
    bool startXServer();
    bool startSessionBus();
    bool startAccessibilityBus();
    QProcess* launch(const QString& program, const QStringList& arguments, const QProcessEnvironment& env);
    bool fail(const QString& why);
    void stop();

    std::vector<QProcess*> processes_; // started last, stopped first
    std::unique_ptr<QTemporaryDir> runtimeDir_;
    unsigned running_ = 0;
    unsigned failed_ = 0;
    QString failure_;
    QString display_;
    QString sessionBus_;
    QString accessibilityBus_;
};

} // namespace ostrel::test
