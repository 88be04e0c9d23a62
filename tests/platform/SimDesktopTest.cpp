#include "platform/sim/SimDesktop.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "platform/linux/LinuxWorkspace.h"
#include "runtime/Bundle.h"
#include "runtime/ServiceRegistry.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <utility>

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace ostrel;

class SimDesktopTest : public ::testing::Test {
protected:
    void TearDown() override { ServiceRegistry::instance().reset(); }
};

TEST_F(SimDesktopTest, LaunchActivateQuitMoveTheFrontmostApplication) {
    SimDesktop desktop;
    desktop.install();
    Workspace& ws = Platform::shared().workspace();
    QSignalSpy activated(&ws, &Workspace::didActivateApplication);
    QSignalSpy terminated(&ws, &Workspace::didTerminateApplication);

    const qint64 editor = desktop.launch("com.example.editor", "Editor");
    const qint64 browser = desktop.launch("com.example.browser", "Browser");
    ASSERT_TRUE(ws.frontmostApplication());
    EXPECT_EQ(ws.frontmostApplication()->processIdentifier, browser);
    EXPECT_EQ(activated.count(), 2);

    // Activating the frontmost one again is no change.
    EXPECT_TRUE(desktop.activate(browser));
    EXPECT_EQ(activated.count(), 2);

    EXPECT_TRUE(desktop.activate(editor));
    EXPECT_EQ(ws.frontmostApplication()->bundleIdentifier, "com.example.editor");
    EXPECT_TRUE(ws.runningApplication(editor)->isActive);
    EXPECT_FALSE(ws.runningApplication(browser)->isActive);

    // Quitting the frontmost application brings the newest remaining one forward.
    EXPECT_TRUE(desktop.quit(editor));
    EXPECT_EQ(terminated.count(), 1);
    EXPECT_EQ(ws.frontmostApplication()->processIdentifier, browser);
    EXPECT_FALSE(desktop.quit(editor));
    EXPECT_FALSE(desktop.activate(editor));
    EXPECT_EQ(ws.runningApplications("com.example.browser").size(), 1);

    desktop.quit(browser);
    EXPECT_FALSE(ws.frontmostApplication());
}

TEST_F(SimDesktopTest, OpenedURLsAreRecordedAndRefusalIsReported) {
    SimDesktop desktop;
    EXPECT_TRUE(desktop.workspace().openURL(QUrl("https://example.com/download")));
    desktop.setOpenURLAccepted(false);
    EXPECT_FALSE(desktop.workspace().openURL(QUrl("https://example.com/other")));
    ASSERT_EQ(desktop.openedURLs().size(), 1);
    EXPECT_EQ(desktop.openedURLs().front(), QUrl("https://example.com/download"));
    EXPECT_EQ(desktop.effects().last(), "open https://example.com/other");
}

TEST_F(SimDesktopTest, EveryTestStartsOnAFreshSimulatedDesktop) {
    SimDesktop* desktop = ServiceRegistry::instance().get<SimDesktop>();
    ASSERT_TRUE(desktop);
    EXPECT_TRUE(desktop->effects().isEmpty());
    desktop->launch("com.example.editor", "Editor");
    EXPECT_EQ(Platform::shared().workspace().frontmostApplication()->bundleIdentifier, "com.example.editor");
}

TEST(PlatformDeathTest, SharedWithNothingInstalledIsFatalInsteadOfReachingTheDesktop) {
    ServiceRegistry::instance().remove<Platform>();
    EXPECT_DEATH(Platform::shared(), "no platform is installed");
}

TEST(LinuxWorkspaceTest, ReportsThisProcessUnderTheBundlesFixedIdentifier) {
    QTemporaryDir named;
    QFile info(named.filePath("Info.json"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(R"({"CFBundleIdentifier":"com.example.fixed"})");
    info.close();
    QTemporaryDir missing; // no Info.json: the build's default identifier

    for (const auto& [dir, expected] : {std::pair{named.path(), QStringLiteral("com.example.fixed")},
                                        std::pair{missing.path(), QString::fromLatin1(Bundle::kDefaultIdentifier)}}) {
        ServiceRegistry::instance().install<Bundle>(std::make_shared<Bundle>(dir));
        LinuxWorkspace ws;
        const auto apps = ws.runningApplications();
        ASSERT_EQ(apps.size(), 1);
        EXPECT_EQ(apps.front().processIdentifier, QCoreApplication::applicationPid());
        EXPECT_EQ(apps.front().bundleIdentifier, expected);
    }
    EXPECT_EQ(LinuxWorkspace("com.example.given").runningApplications().front().bundleIdentifier, "com.example.given");
    EXPECT_FALSE(LinuxWorkspace().openURL(QUrl()));
}
