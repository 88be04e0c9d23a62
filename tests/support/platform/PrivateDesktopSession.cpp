#include "support/platform/PrivateDesktopSession.h"

#include "support/runtime/TestEnvironment.h"

#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11Desktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <QUrl>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace ostrel::test {

namespace {

constexpr int kStartMs = 10000;

// The first line a starting program prints (its display number or bus address).
QString firstLine(QProcess& p) {
    QElapsedTimer t;
    t.start();
    while (!p.canReadLine() && t.elapsed() < kStartMs && p.state() == QProcess::Running) p.waitForReadyRead(100);
    return QString::fromUtf8(p.readLine()).trimmed();
}

} // namespace

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (condition()) return true;
        QThread::msleep(50);
    }
    return condition();
}

PrivateDesktopSession& PrivateDesktopSession::shared() {
    static PrivateDesktopSession session;
    static const bool cleanup = [] {
        // Stopped with the application object, while the process machinery still runs.
        if (QCoreApplication::instance()) qAddPostRoutine([] { session.stop(); });
        return true;
    }();
    (void)cleanup;
    return session;
}

PrivateDesktopSession::~PrivateDesktopSession() { stop(); }

bool PrivateDesktopSession::fail(const QString& why) {
    if (failure_.isEmpty()) failure_ = why;
    return false;
}

QProcess* PrivateDesktopSession::launch(const QString& program, const QStringList& arguments,
                                        const QProcessEnvironment& env) {
    const QString path = program.startsWith(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        fail(QStringLiteral("%1 is not installed").arg(program));
        return nullptr;
    }
    auto* p = new QProcess;
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(path, arguments);
    if (!p->waitForStarted(kStartMs)) {
        fail(QStringLiteral("%1 did not start: %2").arg(program, p->errorString()));
        delete p;
        return nullptr;
    }
    processes_.push_back(p);
    return p;
}

qint64 PrivateDesktopSession::accessibilityLauncher() const {
    if (sessionBus_.isEmpty()) return 0;
    // Whoever owns the launcher's name: the bus may have started it on the first call to it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus_);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply=literal"),
             QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"), QStringLiteral("string:org.a11y.Bus")});
    if (!p.waitForFinished(kStartMs) || p.exitCode() != 0) return 0;
    return QString::fromUtf8(p.readAllStandardOutput()).section(QLatin1String("uint32"), 1).trimmed().toLongLong();
}

StoppedProcess::StoppedProcess(qint64 processId)
    : processId_(processId), stopped_(processId > 0 && ::kill(pid_t(processId), SIGSTOP) == 0) {}

StoppedProcess::~StoppedProcess() {
    if (stopped_) ::kill(pid_t(processId_), SIGCONT);
}

bool PrivateDesktopSession::start(unsigned parts) {
    const unsigned missing = parts & ~running_;
    if (missing & failed_) return false;
    auto step = [&](unsigned part, bool (PrivateDesktopSession::*starter)()) {
        if (!(missing & part) || (running_ & part)) return true;
        if ((this->*starter)()) {
            running_ |= part;
            return true;
        }
        failed_ |= part;
        return false;
    };
    const bool started = step(xServer, &PrivateDesktopSession::startXServer) &&
                         step(sessionBus, &PrivateDesktopSession::startSessionBus) &&
                         step(accessibilityBus, &PrivateDesktopSession::startAccessibilityBus);
    if (!started || (parts & accessibilityBus) != accessibilityBus) return started;
    return switchAccessibilityOn();
}

bool PrivateDesktopSession::switchAccessibilityOn() {
    // As on a desktop with accessibility turned on: a fresh bus starts switched off, and the
    // program counts as trusted only while it is on.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus_);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_->path());
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
    if (program.isEmpty()) return fail(QStringLiteral("dbus-send is not installed"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, {QStringLiteral("--session"), QStringLiteral("--dest=org.a11y.Bus"),
                      QStringLiteral("--print-reply"), QStringLiteral("/org/a11y/bus"),
                      QStringLiteral("org.freedesktop.DBus.Properties.Set"), QStringLiteral("string:org.a11y.Status"),
                      QStringLiteral("string:IsEnabled"), QStringLiteral("variant:boolean:true")});
    if (!p.waitForFinished(kStartMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return fail(QStringLiteral("the accessibility bus could not be switched on"));
    return true;
}

QStringList PrivateDesktopSession::xServerArguments() {
    // OSTREL_TEST_SCREEN=2560x1440 gives a measure a larger screen.
    const QString size = qEnvironmentVariable("OSTREL_TEST_SCREEN", QStringLiteral("1280x800"));
    return {QStringLiteral("-displayfd"), QStringLiteral("1"),          QStringLiteral("-screen"),
            QStringLiteral("0"),          size + QStringLiteral("x24"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"),        QStringLiteral("-r"),         QStringLiteral("-noreset")};
}

bool PrivateDesktopSession::startXServer() {
    QProcess* server = launch(QStringLiteral("Xvfb"), xServerArguments(), QProcessEnvironment::systemEnvironment());
    if (!server) return false;
    const QString number = firstLine(*server);
    if (number.isEmpty()) return fail(QStringLiteral("Xvfb did not name its display"));
    display_ = QLatin1Char(':') + number;
    return true;
}

bool PrivateDesktopSession::startSessionBus() {
    runtimeDir_ = std::make_unique<QTemporaryDir>();
    if (!runtimeDir_->isValid()) return fail(QStringLiteral("no temporary folder for the buses"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_->path());
    QProcess* bus =
        launch(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")}, env);
    if (!bus) return false;
    sessionBus_ = firstLine(*bus);
    if (sessionBus_.isEmpty()) return fail(QStringLiteral("dbus-daemon did not print its address"));
    return true;
}

bool PrivateDesktopSession::startAccessibilityBus() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus_);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_->path());
    // Without a display the launcher publishes the bus on the session bus only: Qt programs
    // that find it through the display's property never register with it.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    if (!launch(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")}, env))
        return false;
    auto send = [&](const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStandardPaths::findExecutable(QStringLiteral("dbus-send")), arguments);
        if (!p.waitForFinished(kStartMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty())
        return fail(QStringLiteral("dbus-send is not installed"));
    waitUntil(
        [&] {
            accessibilityBus_ = send({QStringLiteral("--session"), QStringLiteral("--dest=org.a11y.Bus"),
                                      QStringLiteral("--print-reply=literal"), QStringLiteral("/org/a11y/bus"),
                                      QStringLiteral("org.a11y.Bus.GetAddress")});
            return !accessibilityBus_.isEmpty();
        },
        kStartMs);
    if (accessibilityBus_.isEmpty()) return fail(QStringLiteral("the accessibility bus did not come up"));
    // The registry is started by the bus on the first call to it; programs register with it.
    const bool registry = waitUntil(
        [&] {
            return !send({QStringLiteral("--bus=") + accessibilityBus_,
                          QStringLiteral("--dest=org.a11y.atspi.Registry"), QStringLiteral("--print-reply"),
                          QStringLiteral("/org/a11y/atspi/accessible/root"),
                          QStringLiteral("org.a11y.atspi.Accessible.GetChildren")})
                        .isEmpty();
        },
        kStartMs);
    if (!registry) return fail(QStringLiteral("the accessibility registry did not start"));
    return true;
}

QProcessEnvironment PrivateDesktopSession::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display_.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display_);
    if (!sessionBus_.isEmpty()) {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus_);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_->path());
    }
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QString::fromLatin1(test::kPrivateDesktopVariable), QStringLiteral("1"));
    // Qt joins a bus named this way without registering with the registry: it asks the session bus.
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    return env;
}

void PrivateDesktopSession::useInThisProcess() const {
    if (!display_.isEmpty()) qputenv("DISPLAY", display_.toLocal8Bit());
    if (!sessionBus_.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus_.toLocal8Bit());
    if (!accessibilityBus_.isEmpty()) qputenv("AT_SPI_BUS_ADDRESS", accessibilityBus_.toLocal8Bit());
}

void PrivateDesktopSession::stop() {
    while (!processes_.empty()) {
        QProcess* p = processes_.back();
        processes_.pop_back();
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
        delete p;
    }
    running_ = 0;
}

DesktopProgram::~DesktopProgram() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(pid_t(process_.processId()), SIGCONT);
    process_.kill();
    process_.waitForFinished(3000);
}

bool DesktopProgram::start(const QString& program, const QStringList& arguments) {
    QProcessEnvironment env = PrivateDesktopSession::shared().environment();
    // A fixture: under the sanitizers the desktop's keyboard library trips the strict string
    // checks inside Qt's start-up, which is none of ours.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:strict_string_checks=0"));
    process_.setProcessEnvironment(env);
    process_.start(program, arguments);
    return process_.waitForStarted(5000);
}

QString DesktopProgram::readLine(int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!process_.canReadLine() && t.elapsed() < timeoutMs) process_.waitForReadyRead(50);
    return QString::fromUtf8(process_.readLine()).trimmed();
}

QString DesktopProgram::reportedText(const QString& expected) {
    QString text;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kReplyLimitMs && text != expected) {
        const QString line = readLine(200);
        if (line.startsWith(QLatin1String("text "))) text = QUrl::fromPercentEncoding(line.mid(5).toLatin1());
    }
    return text;
}

SystemClock& PrivateDesktopClients::realTime() {
    static SystemClock clock;
    return clock;
}

PrivateDesktopClients PrivateDesktopClients::join() {
    PrivateDesktopClients clients;
    auto& session = PrivateDesktopSession::shared();
    if (!session.start(PrivateDesktopSession::xServer | PrivateDesktopSession::accessibilityBus)) {
        clients.failure = "no private desktop: " + session.failure().toStdString();
        return clients;
    }
    session.useInThisProcess();
    clients.x11 = X11Desktop::connect(session.display(), &realTime());
    clients.accessibility = AtspiAccessibility::connect(clients.x11, &realTime());
    if (!clients.x11 || !clients.accessibility)
        clients.failure = "the private desktop's X server or accessibility bus cannot be reached";
    return clients;
}

quint32 startFocusedFieldWindow(DesktopProgram& program, const QString& path, const QStringList& arguments,
                                const PrivateDesktopClients& clients, std::string* failure) {
    auto fail = [&](const char* why) {
        *failure = why;
        return 0u;
    };
    if (!program.start(path, arguments)) return fail("the field window did not start");
    if (!program.readLine().startsWith(QLatin1String("ready "))) return fail("the field window did not show");
    quint32 window = 0;
    const bool listed = waitUntil([&] {
        for (const WindowInfo& w : clients.x11->windowList().value_or(QList<WindowInfo>{}))
            if (w.ownerProcessIdentifier == program.processId() && w.isOnscreen) window = w.number;
        return window != 0;
    });
    if (!listed) return fail("the field window is not in the window list");
    if (!clients.x11->activate(window)) return fail("the field window cannot be activated");
    // Focused once the program has registered on the bus and taken the focus event.
    Accessibility& ax = *clients.accessibility;
    const bool focused = waitUntil([&] {
        const auto f = ax.copyAttributeValue(ax.systemWideElement(), AXNames::focusedUIElement);
        const auto e = f.value.element();
        return f.ok() && e && ax.processIdentifier(*e).value == program.processId();
    });
    if (!focused) return fail("the field never had the focus on the accessibility bus");
    return window;
}

void runCurrentTestOnDesktop(QProcessEnvironment env, int timeoutMs) {
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:strict_string_checks=0"));
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // "-platform" wins over the off-screen platform the test main asks for.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()))});
    ASSERT_TRUE(child.waitForStarted(5000));
    const bool finished = child.waitForFinished(timeoutMs);
    const QByteArray output = child.readAll();
    // A measuring test's figures reach the caller's output.
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith("measure: ")) std::printf("%s\n", line.constData());
    ASSERT_TRUE(finished) << "the copy on the desktop did not finish:\n" << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    if (output.contains("[  SKIPPED ]")) GTEST_SKIP() << output.toStdString();
}

} // namespace ostrel::test
