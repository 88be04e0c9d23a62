// The Linux workspace answers from any thread with the state the GUI thread last delivered, and
// brings this program forward through its own windows.

#include "platform/linux/LinuxWorkspace.h"
#include "runtime/SerialQueue.h"

#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(LinuxWorkspaceTest, BackgroundQueuesSeeTheStateTheGuiThreadDelivered) {
    LinuxWorkspace workspace(QStringLiteral("com.ostrel.test"));
    SerialQueue queue(QStringLiteral("com.ostrel.test.workspace"));
    auto frontmostFromQueue = [&] { return queue.sync([&] { return workspace.frontmostApplication(); }); };

    for (const Qt::ApplicationState state : {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationActive}) {
        emit qGuiApp->applicationStateChanged(state);
        const std::optional<RunningApplication> frontmost = frontmostFromQueue();
        EXPECT_EQ(frontmost.has_value(), state == Qt::ApplicationActive) << int(state);
        if (frontmost) {
            EXPECT_EQ(frontmost->processIdentifier, QCoreApplication::applicationPid());
            EXPECT_EQ(frontmost->bundleIdentifier, QStringLiteral("com.ostrel.test"));
        }
    }
}

// Brought forward, this program activates its windows that take focus and leaves the panels that
// take none alone: Qt would warn of each, once a turn.
TEST(LinuxWorkspaceTest, ActivatingThisProgramSkipsWindowsThatTakeNoFocus) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtWarningMsg) warnings << m;
        });
    LinuxWorkspace workspace(QStringLiteral("com.ostrel.test"));
    const qint64 self = QCoreApplication::applicationPid();
    QWindow panel;
    panel.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    panel.show();
    EXPECT_FALSE(workspace.activate(self)) << "only a panel that takes no focus is shown";

    QWindow window;
    window.show();
    EXPECT_TRUE(workspace.activate(self));
    QCoreApplication::processEvents();
    qInstallMessageHandler(before);
    EXPECT_EQ(warnings.join(u'\n').toStdString(), "");
    EXPECT_EQ(QGuiApplication::focusWindow(), &window);
}
