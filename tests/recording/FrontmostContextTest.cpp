// The frontmost application and window as turns describe them, and which applications are never
// a source or a target.

#include "RecordingTestSupport.h"

#include "capture/ScreenCaptureManager.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Bundle.h"
#include "support/runtime/TestSupport.h"

#include <QPainter>
#include <QPixmap>

namespace ostrel {
namespace {

using test::RecordingFixture;

TEST(FrontmostContextNamesTest, ShortApplicationNames) {
    const struct {
        std::optional<QString> bundleID;
        std::optional<QString> name;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("com.google.Chrome"), QStringLiteral("Whatever It Is Called Today"), QStringLiteral("Chrome")},
        {QStringLiteral("google-chrome.desktop"), std::nullopt, QStringLiteral("Chrome")}, // the Linux name
        {QStringLiteral("code"), QStringLiteral("Code - OSS"), QStringLiteral("VS Code")},
        {QStringLiteral("com.apple.iChat"), std::nullopt, QStringLiteral("Messages")},
        {QStringLiteral(" com.apple.Safari"), QStringLiteral("Safari"), QStringLiteral("Safari")}, // by name
        {QStringLiteral("com.example.notes"), QStringLiteral("  Notion Desktop "), QStringLiteral("Notion")},
        {std::nullopt, QStringLiteral("Claude for Desktop"), QStringLiteral("Claude")},
        {std::nullopt, QStringLiteral("Visual Studio Code"), QStringLiteral("VS Code")},
        {std::nullopt, QStringLiteral("Brave Browser"), QStringLiteral("Brave")},
        {std::nullopt, QStringLiteral("Twelve chars"), QStringLiteral("Twelve chars")},
        {std::nullopt, QStringLiteral("Thirteen char"), std::nullopt},
        {std::nullopt, QStringLiteral("A Long Calendar Desktop"), std::nullopt}, // 16 after the cut
        {std::nullopt, QStringLiteral("   "), std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleID.value_or(QStringLiteral("-")).toStdString() + " / " +
                     c.name.value_or(QStringLiteral("-")).toStdString());
        EXPECT_EQ(RecordingStateManager::shortAppName(c.bundleID, c.name), c.expected);
    }
}

TEST(FrontmostContextNamesTest, OverlaysAreNeverEligibleAndMeaningfulTextIsMoreThanAMark) {
    EXPECT_FALSE(RecordingStateManager::isEligibleFrontmostApp(QStringLiteral(" COM.APPLE.DOCK "), std::nullopt));
    EXPECT_FALSE(RecordingStateManager::isEligibleFrontmostApp(std::nullopt, QStringLiteral("Launchpad")));
    EXPECT_FALSE(RecordingStateManager::isEligibleFrontmostApp(QStringLiteral("com.example"), QStringLiteral("dock")));
    EXPECT_TRUE(
        RecordingStateManager::isEligibleFrontmostApp(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes")));
    EXPECT_TRUE(RecordingStateManager::isEligibleFrontmostApp(std::nullopt, std::nullopt));

    for (const char* text : {"a", "7", "ab", " x ", "e\u0301", "中"})
        EXPECT_TRUE(RecordingStateManager::isMeaningfulText(QString::fromUtf8(text))) << text;
    for (const char* text : {"", " \n", "\u3002", "\u2192", "?", "$", " , "})
        EXPECT_FALSE(RecordingStateManager::isMeaningfulText(QString::fromUtf8(text))) << text;
}

class FrontmostContextTest : public RecordingFixture {};

TEST_F(FrontmostContextTest, ExcludedCaptureAppsAreOursAndTheSystemSurfacesByExactName) {
    const struct {
        QString bundleID;
        QString name;
        bool excluded;
    } cases[] = {
        {Bundle::main().bundleIdentifier(), QStringLiteral("Anything"), true},
        {QStringLiteral("com.apple.dock"), QStringLiteral("Dock"), true},
        {QStringLiteral("com.apple.controlcenter"), QStringLiteral("Control Center"), true},
        {QStringLiteral("com.example.dock"), QStringLiteral("dock"), false}, // the names are case-sensitive
        {QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(manager->isExcludedCaptureApp(RunningApplication{1, c.bundleID, c.name, false}), c.excluded);
    }
    EXPECT_FALSE(RecordingStateManager::isEligibleFrontmostApp(std::nullopt, QStringLiteral("dock")));
}

TEST_F(FrontmostContextTest, TheWindowDescriptionNamesTheFocusedWindowAndItsNumber) {
    const qint64 pid = desktop().launch(QStringLiteral("com.example.writer"), QStringLiteral("Writer"));
    const quint32 window = desktop().addWindow(pid, CGRect(0, 0, 500, 400), QStringLiteral("  Draft  "));
    EXPECT_EQ(manager->focusedWindowID(qint32(pid)), window);
    EXPECT_EQ(manager->focusedWindowTitle(qint32(pid)), QStringLiteral("  Draft  ")); // unchanged
    EXPECT_EQ(manager->frontmostWindowDescription(), QStringLiteral("Writer \u2014   Draft   #%1").arg(window));

    // A blank title reads as "Unknown".
    desktop().setAttribute(desktop().windowElement(window), AXNames::title, QStringLiteral(" \n"));
    EXPECT_FALSE(manager->focusedWindowTitle(qint32(pid)));
    EXPECT_EQ(manager->frontmostWindowDescription(), QStringLiteral("Writer \u2014 Unknown #%1").arg(window));
}

TEST_F(FrontmostContextTest, WithoutAccessibilityTheWindowListDescribesTheWindow) {
    const qint64 pid = desktop().launch(QStringLiteral("com.example.viewer"), QStringLiteral("Viewer"));
    const quint32 window = desktop().addWindow(pid, CGRect(0, 0, 500, 400), QStringLiteral(" Photo "));
    desktop().failCalls(desktop().applicationElement(pid), AXError::cannotComplete);
    EXPECT_FALSE(manager->focusedWindowID(qint32(pid)));
    EXPECT_EQ(manager->frontmostWindowDescription(), QStringLiteral("Viewer \u2014 Photo #%1").arg(window));

    const qint64 bare = desktop().launch(QStringLiteral("com.example.daemon"), QString());
    desktop().failCalls(desktop().applicationElement(bare), AXError::cannotComplete);
    EXPECT_EQ(manager->frontmostWindowDescription(), QStringLiteral("Unknown \u2014 Unknown"));
}

// The icon is the look read ahead, off the GUI thread: none until it is read.
TEST_F(FrontmostContextTest, AnIconIsGivenOnlyForAnInstalledApplication) {
    QPixmap square(64, 64);
    square.fill(Qt::red);
    desktop().addInstalledApplication(
        InstalledApplication{QStringLiteral("com.example.icon"), QStringLiteral("Icon"), QStringLiteral("/apps/icon")},
        QIcon(square));
    EXPECT_FALSE(manager->appIcon(QStringLiteral("com.example.icon")));
    EXPECT_FALSE(manager->appIcon(QStringLiteral("com.example.missing")));
    Workspace& workspace = Platform::shared().workspace();
    ASSERT_TRUE(test::waitUntil([&] {
        return workspace.applicationLook(QStringLiteral("com.example.icon")) &&
               workspace.applicationLook(QStringLiteral("com.example.missing"));
    }));
    const auto icon = manager->appIcon(QStringLiteral("com.example.icon"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->deviceIndependentSize(), QSizeF(18, 18));
    EXPECT_FALSE(manager->appIcon(QStringLiteral("com.example.missing")));
    EXPECT_FALSE(manager->appIcon(std::nullopt));
}

} // namespace
} // namespace ostrel
