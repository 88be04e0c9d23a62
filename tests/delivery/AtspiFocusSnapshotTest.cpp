// The focus capture, the front window and the exact-window read, over AT-SPI from a Qt window on
// a private desktop.

#include "delivery/AXSurfaceInputTreeReader.h"
#include "delivery/TextInjector.h"
#include "support/runtime/HelperProgram.h"

#include "platform/Platform.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/LinuxDesktopServices.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/X11Desktop.h"
#include "support/platform/PrivateDesktopSession.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

class AtspiFocusSnapshotTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clients_ = test::PrivateDesktopClients::join(); }
    static void TearDownTestSuite() { clients_ = {}; }

    void SetUp() override {
        if (!clients_.failure.empty()) GTEST_SKIP() << clients_.failure;
        // The real services in place of the simulated desktop, for this test only.
        auto platform = std::make_shared<Platform>();
        platform->setWorkspace(std::make_shared<LinuxWorkspace>(QString(), nullptr, clients_.x11));
        platform->setAccessibility(clients_.accessibility);
        platform->setWindowServer(std::make_shared<LinuxWindowServer>(clients_.x11));
        Platform::install(platform);
        std::string failure;
        window_ =
            test::startFocusedFieldWindow(field_, test::helperProgram(OSTREL_X11_FIELD_WINDOW), {}, clients_, &failure);
        ASSERT_NE(window_, 0u) << failure;
    }

    static inline test::PrivateDesktopClients clients_;
    test::DesktopProgram field_;
    quint32 window_ = 0;
};

TEST_F(AtspiFocusSnapshotTest, TheFocusedQtFieldTakesTextAndNamesItsWindow) {
    Accessibility& ax = *clients_.accessibility;
    const auto field = ax.copyAttributeValue(ax.systemWideElement(), AXNames::focusedUIElement).value.element();
    ASSERT_TRUE(field);
    ASSERT_EQ(ax.setAttributeValue(*field, AXNames::value, QStringLiteral("abc")), AXError::success);
    ASSERT_EQ(ax.setAttributeValue(*field, AXNames::selectedTextRange, AXRange{1, 2}), AXError::success);

    const FocusSnapshot s = TextInjector::captureFocusSnapshot();
    EXPECT_TRUE(s.canInject);
    EXPECT_EQ(s.detectionHit, QStringLiteral("role-match:AXTextField"));
    EXPECT_EQ(s.targetAppPID, field_.processId());
    EXPECT_EQ(s.selectedRangeLocation, 1);
    EXPECT_EQ(s.selectedRangeLength, 2);

    Platform& platform = Platform::shared();
    const auto front = platform.windowServer().frontmostWindowInfo(platform.workspace(), ax);
    ASSERT_TRUE(front);
    EXPECT_EQ(front->window.number, window_);
    EXPECT_EQ(front->processIdentifier, field_.processId());
}

TEST_F(AtspiFocusSnapshotTest, TheExactWindowReadFindsTheFocusedFieldUnderTheAnchor) {
    Accessibility& ax = *clients_.accessibility;
    const auto field = ax.copyAttributeValue(ax.systemWideElement(), AXNames::focusedUIElement).value.element();
    ASSERT_TRUE(field);
    const auto position = ax.copyAttributeValue(*field, AXNames::position).value.point();
    const auto size = ax.copyAttributeValue(*field, AXNames::size).value.size();
    const auto window = clients_.x11->window(window_);
    const auto front = Platform::shared().workspace().frontmostApplication();
    ASSERT_TRUE(position && size && window && front);

    const AXSurfaceInputTarget target{qint32(field_.processId()), front->bundleIdentifier, window_, window->bounds,
                                      CGPoint{position->x + size->width / 2, position->y + size->height / 2}};
    AXSystemSurfaceInputTreeReader reader;
    const auto result = reader.readTree(target, {4000, 0.8, 1.0}, {});
    if (const auto* failure = std::get_if<AXSurfaceInputTreeReadFailure>(&result))
        FAIL() << failure->description().toStdString();
    const auto& snapshot = std::get<AXSurfaceInputTreeSnapshot>(result);
    EXPECT_EQ(snapshot.windowID, window_);
    ASSERT_EQ(snapshot.candidates.size(), 1u);
    const auto& facts = snapshot.candidates.front().facts;
    EXPECT_EQ(facts.role, QStringLiteral("AXTextField"));
    EXPECT_TRUE(facts.isFocused);
    EXPECT_TRUE(facts.isDirectHitAncestor);
    EXPECT_EQ(facts.isValueSettable, true);
    EXPECT_EQ(snapshot.candidates.front().selectionHandle->element(), *field);
}

} // namespace
} // namespace ostrel
