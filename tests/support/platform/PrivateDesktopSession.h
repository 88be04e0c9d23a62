#pragma once
// A private desktop for tests of the real Linux services: an X server (Xvfb), a D-Bus session
// bus, and the accessibility bus on it (its launcher and registry). Nothing is shared with the
// user's desktop or with tests running beside. One per process, kept until the process ends,
// because the accessibility client joins its bus once per process.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QTemporaryDir;

namespace ostrel {
class AtspiAccessibility;
class SystemClock;
class X11Desktop;
} // namespace ostrel

namespace ostrel::test {

class PrivateDesktopSession {
public:
    enum Part : unsigned { xServer = 1, sessionBus = 2, accessibilityBus = 4 | sessionBus };

    static PrivateDesktopSession& shared();

    // The arguments of a private Xvfb: it picks a free display itself and names it on its
    // standard output, so tests side by side never share one; keys never repeat ("-r"), since
    // a stall between a press and its release would type the key again; and the server never
    // resets when its last client leaves ("-noreset"), since a program connecting during a reset
    // is turned away, and a test's program is often the only client.
    static QStringList xServerArguments();

    // Starts the parts not yet running; false (and failure() says why) when one cannot start.
    // A part that failed once is not tried again.
    bool start(unsigned parts);
    const QString& failure() const { return failure_; }

    const QString& display() const { return display_; } // ":N", empty without the X server
    const QString& sessionBusAddress() const { return sessionBus_; }
    const QString& accessibilityBusAddress() const { return accessibilityBus_; }
    // The process of the accessibility bus's launcher, which keeps its switch (0 without one).
    qint64 accessibilityLauncher() const;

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
    bool switchAccessibilityOn();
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

// A helper process stopped (SIGSTOP) while this lives, as a server that stopped answering.
class StoppedProcess {
public:
    explicit StoppedProcess(qint64 processId);
    ~StoppedProcess();
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;
    bool stopped() const { return stopped_; }

private:
    qint64 processId_;
    bool stopped_;
};

// Polls `condition` on real time until it holds or `timeoutMs` pass; the last answer.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// A program on the private desktop that reports on its standard output, as the field window
// does ("ready <window>", "text <percent-encoded text>"). Stopped (and continued first, when a
// test stopped it) with its holder.
class DesktopProgram {
public:
    DesktopProgram() = default;
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;
    ~DesktopProgram();

    // Starts it with the session's environment; false when it does not start.
    bool start(const QString& program, const QStringList& arguments = {});
    qint64 processId() const { return process_.processId(); }
    QProcess& process() { return process_; }

    // A helper's reply comes however busy the machine is: only a hung helper reaches this.
    static constexpr int kReplyLimitMs = 60000;
    // The next line it prints ("" when none comes in time).
    QString readLine(int timeoutMs = kReplyLimitMs);
    // The text it last reported, once that is `expected` (or after the reply limit).
    QString reportedText(const QString& expected);

private:
    QProcess process_;
};

// The platform's own X11 and accessibility clients, joined to the private desktop (X server and
// accessibility bus started when missing) and measuring on real time.
struct PrivateDesktopClients {
    std::shared_ptr<X11Desktop> x11;
    std::shared_ptr<AtspiAccessibility> accessibility;
    // Empty when both are there; else why not, for the test's skip message.
    std::string failure;

    static PrivateDesktopClients join();
    static SystemClock& realTime();
};

// Starts the field window (with `arguments`) on the private desktop, gives its window the
// focus and waits until the focused element on the accessibility bus is its field. The X11
// window number, or 0 (with the reason in `failure`).
quint32 startFocusedFieldWindow(DesktopProgram& program, const QString& path, const QStringList& arguments,
                                const PrivateDesktopClients& clients, std::string* failure);

// Runs the current test again in a second copy of this test program whose Qt is on the private X
// server ("-platform xcb"), with `env` (ASan's leak check off): as the real program's, its
// clipboard and selections are then the X server's. The copy's failure fails the test; its skip
// skips it.
void runCurrentTestOnDesktop(QProcessEnvironment env, int timeoutMs);

} // namespace ostrel::test
