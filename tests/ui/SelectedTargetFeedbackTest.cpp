#include "ui/widgets/SelectedTargetFeedbackController.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QPointer>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(SelectedTargetFeedback, TheOutlineSitsAroundTheInputTakesNoFocusAndGoesAfterItsTime) {
    SelectedTargetFeedbackController controller;
    controller.dismiss(); // nothing shown: nothing happens
    EXPECT_FALSE(controller.panel());

    controller.show(CGRect(40, 100, 200, 30), 0.8);
    QPointer<QWidget> first = controller.panel();
    ASSERT_TRUE(first);
    // Element frames and windows share one top-left global space: 7 points of margin around it.
    EXPECT_EQ(first->geometry(), QRect(33, 93, 214, 44));
    const Qt::WindowFlags flags = first->windowFlags();
    for (const Qt::WindowType flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                      Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput})
        EXPECT_TRUE(flags.testFlag(flag)) << int(flag);
    EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(first->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(first->isVisible());
    EXPECT_NE(QApplication::activeWindow(), first.data());
    EXPECT_EQ(first->windowOpacity(), 0);
    test::advanceSeconds(0.12);
    EXPECT_EQ(first->windowOpacity(), 1);

    // A second outline replaces the first and stays its own full time.
    test::advanceSeconds(0.5);
    controller.show(CGRect(300, 300, 100, 20), 0.8);
    QApplication::processEvents();
    EXPECT_TRUE(!first || !first->isVisible());
    QPointer<QWidget> second = controller.panel();
    ASSERT_TRUE(second);
    test::advanceSeconds(0.6);
    EXPECT_TRUE(second && second->isVisible());
    test::advanceSeconds(0.25);
    EXPECT_FALSE(controller.panel());

    // A frame without a usable size shows nothing.
    for (const CGRect& bad : {CGRect(0, 0, 0, 10), CGRect(0, 0, 10, qQNaN()), CGRect(qInf(), 0, 10, 10)}) {
        controller.show(bad, 0.8);
        EXPECT_FALSE(controller.panel());
    }
}

} // namespace
} // namespace ostrel
