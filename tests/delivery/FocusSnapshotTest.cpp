#include "delivery/TextInjector.h"

#include "DeliveryTestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::desktop;
using test::launchWithField;

FocusSnapshot capture() { return TextInjector::captureFocusSnapshot(); }

TEST(FocusSnapshotTest, WithoutTrustNothingIsInjectable) {
    launchWithField("com.apple.dt.Xcode");
    desktop().setTrusted(false);
    const FocusSnapshot s = capture();
    EXPECT_FALSE(s.canInject);
    EXPECT_EQ(s.detectionHit, "no-ax-trust");
    EXPECT_EQ(s.targetAppBundleID, "com.apple.dt.Xcode");
    EXPECT_FALSE(s.selectedRangeLocation);
}

TEST(FocusSnapshotTest, WithoutAFocusedElementTheApplicationDecides) {
    struct Case {
        const char* bundle;
        bool canInject;
        const char* hit;
    };
    const Case cases[] = {
        {"com.apple.Safari", true, "known-app-no-focus"},
        {"com.jetbrains.pycharm", true, "known-app-no-focus"},    // prefix
        {"com.todesktop.cursor-ide", true, "known-app-no-focus"}, // fragment
        {"com.apple.safari", true, "unknown-app-clipboard-fallback"},
        {"com.apple.Terminal", false, "clipboard-dangerous-app"},
        {"com.adobe.Photoshop", false, "clipboard-dangerous-app"},
        {"org.example.unknown", true, "unknown-app-clipboard-fallback"},
    };
    for (const Case& c : cases) {
        const qint64 pid = desktop().launch(QString::fromUtf8(c.bundle), "App");
        desktop().addWindow(pid, CGRect(0, 0, 400, 300));
        const FocusSnapshot s = capture();
        EXPECT_EQ(s.targetAppPID, pid);
        EXPECT_EQ(s.canInject, c.canInject) << c.bundle;
        EXPECT_EQ(s.detectionHit, QString::fromUtf8(c.hit)) << c.bundle;
        EXPECT_FALSE(s.selectedRangeLocation) << c.bundle;
    }
}

TEST(FocusSnapshotTest, ATerminalOffTheAccessibilityTreeTakesTheTerminalRoad) {
    const qint64 pid = desktop().launch(QStringLiteral("com.apple.Terminal"), "xterm");
    desktop().addWindow(pid, CGRect(0, 0, 400, 300));
    desktop().removeElement(desktop().applicationElement(pid));
    const FocusSnapshot s = capture();
    EXPECT_TRUE(s.canInject);
    EXPECT_EQ(s.detectionHit, "terminal");
}

TEST(FocusSnapshotTest, NothingInFrontIsAnUnknownApplication) {
    const FocusSnapshot s = capture();
    EXPECT_EQ(s.targetAppPID, 0);
    EXPECT_TRUE(s.targetAppBundleID.isEmpty());
    EXPECT_TRUE(s.canInject);
    EXPECT_EQ(s.detectionHit, "unknown-app-clipboard-fallback");
}

TEST(FocusSnapshotTest, ATextInputMatchesByRoleWithItsSelection) {
    const auto t = launchWithField("org.example.editor", "hello", "AXTextField");
    desktop().setAttribute(t.field, AXNames::selectedTextRange, AXRange{2, 3});
    const FocusSnapshot s = capture();
    EXPECT_TRUE(s.canInject);
    EXPECT_EQ(s.detectionHit, "role-match:AXTextField");
    EXPECT_EQ(s.selectedRangeLocation, 2);
    EXPECT_EQ(s.selectedRangeLength, 3);
    EXPECT_EQ(s.capturedAt, Clock::shared().now());
}

TEST(FocusSnapshotTest, ATerminalWithFocusTakesTextWhateverTheCase) {
    launchWithField("com.apple.Terminal");
    EXPECT_EQ(capture().detectionHit, "terminal");
    EXPECT_TRUE(capture().canInject);
    EXPECT_TRUE(TextInjector::isTerminalBundleID(" COM.apple.terminal\n"));
}

TEST(FocusSnapshotTest, AFocusedGroupIsReadThroughItsFocusedChild) {
    SimDesktop& d = desktop();
    const qint64 pid = d.launch("org.example.app", "App");
    const quint32 w = d.addWindow(pid, CGRect(0, 0, 400, 300));
    const SimElementId group = d.addElement(d.windowElement(w), "AXGroup", CGRect(0, 0, 400, 300));
    const SimElementId field = d.addTextField(group, CGRect(10, 10, 200, 30));
    d.focus(group);
    d.setAttribute(group, AXNames::focusedUIElement, AXValue(d.handle(field)));
    EXPECT_EQ(capture().detectionHit, "role-match:AXTextField");
}

TEST(FocusSnapshotTest, AConsoleTextAreaIsReadOnlyAndNeverProbed) {
    const auto t = launchWithField("org.example.ide");
    desktop().setAttribute(t.field, AXNames::description, "Debug Console");
    desktop().setAttribute(t.field, AXNames::editable, AXValue());
    desktop().setSettable(t.field, AXNames::value, false);
    desktop().setSettable(t.field, AXNames::selectedText, false);
    desktop().clearEffects();
    const FocusSnapshot s = capture();
    EXPECT_FALSE(s.canInject);
    EXPECT_EQ(s.detectionHit, "none");
    EXPECT_FALSE(s.selectedRangeLocation);
}

TEST(FocusSnapshotTest, LaterRulesCatchWhatTheRoleMisses) {
    SimDesktop& d = desktop();
    const qint64 pid = d.launch("org.example.app", "App");
    const quint32 w = d.addWindow(pid, CGRect(0, 0, 400, 300));
    const SimElementId secure = d.addElement(d.windowElement(w), "AXUnknown", CGRect(0, 0, 100, 20));
    d.setSettable(secure, AXNames::focused, true);
    d.setAttribute(secure, AXNames::subrole, "AXSecureTextField");
    d.setAttribute(secure, AXNames::selectedText, "x"); // a selection: no write probe
    d.focus(secure);
    EXPECT_EQ(capture().detectionHit, "subrole:AXSecureTextField");

    const SimElementId probed = d.addElement(d.windowElement(w), "AXUnknown", CGRect(0, 30, 100, 20));
    d.setSettable(probed, AXNames::selectedText, true);
    d.focus(probed);
    EXPECT_EQ(capture().detectionHit, "write-probe");

    const SimElementId button = d.addElement(d.windowElement(w), "AXButton", CGRect(0, 60, 100, 20));
    d.focus(button);
    EXPECT_EQ(capture().detectionHit, "none");
}

TEST(FocusSnapshotTest, ANegativeRangeIsNoRange) {
    const auto t = launchWithField("com.apple.Safari");
    desktop().setAttribute(t.field, AXNames::selectedTextRange, AXRange{-1, 0});
    const FocusSnapshot s = capture();
    EXPECT_EQ(s.detectionHit, "role-match:AXTextArea");
    EXPECT_FALSE(s.selectedRangeLocation);
    EXPECT_FALSE(s.selectedRangeLength);
}

} // namespace
} // namespace ostrel
