// The permission record over the real Linux services, on a private X server and accessibility
// bus: accessibility follows the bus's switch, and asking for it switches the bus on; the
// permission screen's poll keeps its connections.

#include "foundation/PermissionManager.h"

#include "platform/Platform.h"
#include "platform/linux/AccessibilityBusStatus.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/platform/PrivatePulseAudio.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(PermissionManagerOnTheDesktopTest, AccessibilityFollowsTheBusSwitchAndTheRequestTurnsItOn) {
    const PrivateDesktopClients clients = PrivateDesktopClients::join();
    if (!clients.failure.empty()) GTEST_SKIP() << clients.failure;
    const std::shared_ptr<Platform> platform = Platform::makeLinux();
    PermissionManager manager(platform.get());
    EXPECT_TRUE(manager.accessibilityGranted.get());
    EXPECT_TRUE(manager.screenRecordingGranted.get()); // the display is there

    // The launcher answers a switch only once the desktop's settings have it on disk, which a
    // busy disk can hold up for seconds: the test waits for its answers.
    constexpr int kLauncherAnswerMs = 30000;
    ASSERT_TRUE(AccessibilityBusStatus::setEnabled(false, kLauncherAnswerMs));
    manager.refresh();
    EXPECT_FALSE(manager.accessibilityGranted.get());
    EXPECT_FALSE(manager.inputMonitoringGranted.get()); // never without accessibility
    manager.requestAccessibility();
    EXPECT_FALSE(manager.accessibilityGranted.get()); // the next refresh sees the answer
    // Asked on the request's connection, so answered once the request is done.
    EXPECT_EQ(AccessibilityBusStatus::isEnabled(kLauncherAnswerMs), true);
    manager.refresh();
    EXPECT_TRUE(manager.accessibilityGranted.get());
    AccessibilityBusStatus::setEnabled(true, kLauncherAnswerMs);
}

// The session bus numbers its connections in order, and so does the audio server its clients:
// a check that opens new ones moves the numbers on.
TEST(PermissionManagerOnTheDesktopTest, ARefreshAfterTheFirstOpensNoConnection) {
    const PrivateDesktopClients clients = PrivateDesktopClients::join();
    if (!clients.failure.empty()) GTEST_SKIP() << clients.failure;
    const auto pulse = PrivatePulseAudio::start();
    if (!pulse->isRunning()) GTEST_SKIP() << pulse->failure().toStdString();
    pulse->useInThisProcess();
    // The bus lists its peers' names, the asking one's the newest.
    const auto newestBusConnection = [] {
        QProcess send;
        send.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus.ListNames")});
        send.waitForFinished(10000);
        qint64 newest = -1;
        static const QRegularExpression unique(QStringLiteral("\":1\\.(\\d+)\""));
        for (auto it = unique.globalMatch(QString::fromUtf8(send.readAllStandardOutput())); it.hasNext();)
            newest = std::max(newest, it.next().captured(1).toLongLong());
        return newest;
    };
    const auto newestAudioClient = [&] {
        qint64 newest = -1;
        const QString list = pulse->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("clients")})
                                 .value_or(QString());
        for (const QString& line : list.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            newest = std::max(newest, line.section(QLatin1Char('\t'), 0, 0).toLongLong());
        return newest;
    };

    const std::shared_ptr<Platform> platform = Platform::makeLinux();
    PermissionManager manager(platform.get()); // the first refresh opens what it keeps
    EXPECT_TRUE(manager.accessibilityGranted.get());
    EXPECT_TRUE(manager.inputMonitoringGranted.get());
    const qint64 busBefore = newestBusConnection();
    const qint64 audioBefore = newestAudioClient();
    ASSERT_GT(busBefore, 0);
    ASSERT_GE(audioBefore, 0);
    for (int i = 0; i < 5; ++i) manager.refresh();
    EXPECT_TRUE(manager.accessibilityGranted.get());
    EXPECT_TRUE(manager.inputMonitoringGranted.get());
    // Only the counts' own connections.
    EXPECT_EQ(newestBusConnection() - busBefore, 1);
    EXPECT_EQ(newestAudioClient() - audioBefore, 1);
}

// The permission screens check every 1.5 s: a check after the first reads what the accessibility
// launcher and the audio server last told, so one that stopped answering holds none up.
TEST(PermissionManagerOnTheDesktopTest, AfterTheFirstACheckWaitsForNoServer) {
    const PrivateDesktopClients clients = PrivateDesktopClients::join();
    if (!clients.failure.empty()) GTEST_SKIP() << clients.failure;
    const auto pulse = PrivatePulseAudio::start();
    if (!pulse->isRunning()) GTEST_SKIP() << pulse->failure().toStdString();
    pulse->useInThisProcess();
    const std::shared_ptr<Platform> platform = Platform::makeLinux();
    PermissionManager manager(platform.get());
    ASSERT_TRUE(manager.accessibilityGranted.get());
    const bool microphone = manager.microphoneGranted.get();
    const StoppedProcess launcher(PrivateDesktopSession::shared().accessibilityLauncher());
    const StoppedProcess audio(pulse->processId());
    ASSERT_TRUE(launcher.stopped() && audio.stopped());
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer check;
        check.start();
        manager.refresh();
        EXPECT_LT(check.elapsed(), 200) << "check " << i << " waited for a stopped server";
    }
    EXPECT_TRUE(manager.accessibilityGranted.get());
    EXPECT_EQ(manager.microphoneGranted.get(), microphone);
}

} // namespace
} // namespace ostrel::test
