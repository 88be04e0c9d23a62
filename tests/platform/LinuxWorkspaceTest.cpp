// The Linux workspace answers from any thread with the state the GUI thread last delivered.

#include "platform/linux/LinuxWorkspace.h"
#include "runtime/SerialQueue.h"

#include <QGuiApplication>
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
