// The selection of a real Qt field read over the accessibility bus on a private desktop, with
// an emoji and a combining mark before it.

#include "capture/SelectionStrategy.h"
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

class AtspiSelectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clients_ = test::PrivateDesktopClients::join(); }
    static void TearDownTestSuite() { clients_ = {}; }

    void SetUp() override {
        if (!clients_.failure.empty()) GTEST_SKIP() << clients_.failure;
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

TEST_F(AtspiSelectionTest, TheFocusedFieldsSelectionIsCutInTheInterfacesUnits) {
    Accessibility& ax = *clients_.accessibility;
    const auto field = ax.copyAttributeValue(ax.systemWideElement(), AXNames::focusedUIElement).value.element();
    ASSERT_TRUE(field);
    const QString text = QStringLiteral("\U0001F600e\u0301 picked words");
    ASSERT_EQ(ax.setAttributeValue(*field, AXNames::value, text), AXError::success);
    // "picked" starts after the emoji (two UTF-16 units), "e", the combining mark and a space.
    ASSERT_EQ(ax.setAttributeValue(*field, AXNames::selectedTextRange, AXRange{5, 6}), AXError::success);

    AXSelectionStrategy strategy;
    EXPECT_EQ(strategy.capture(qint32(field_.processId()), std::nullopt, QStringLiteral("field")),
              QStringLiteral("picked"));
    EXPECT_EQ(ax.copyAttributeValue(*field, AXNames::selectedTextRange).value.range(), (AXRange{5, 6}));
}

} // namespace
} // namespace ostrel
