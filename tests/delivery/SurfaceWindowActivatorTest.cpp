#include "delivery/AXSystemSurfaceWindowActivator.h"

#include "SurfaceDeliveryTestSupport.h"

#include "platform/Platform.h"
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using F = SurfaceWindowActivationFailure;
using test::sim;

class SurfaceWindowActivatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        surface = test::SimSurface::make();
        // The target application's other window holds its focus, and another application is in front.
        other = sim().addWindow(surface.pid, {120, 120, 600, 400}, QStringLiteral("Other"));
        otherField = sim().addTextField(sim().windowElement(other), {150, 150, 200, 30});
        sim().focus(otherField);
        front = test::SimSurface::make(QStringLiteral("com.example.mail"), QStringLiteral("Mail"));
        sim().focus(front.field);
    }

    SurfaceWindowActivationResult activate(
        AXSurfaceInputTarget target, bool continues = true, std::function<bool()> cancel = [] { return false; }) {
        AXSystemSurfaceWindowActivator::Settings settings;
        settings.continuesAfterAppKitActivationRefusal = continues;
        AXSystemSurfaceWindowActivator activator(settings);
        return test::drive([&] { return activator.activateAndRaiseExactWindow(target, cancel); });
    }
    int activations() const {
        return sim().effects().filter(QRegularExpression(QStringLiteral("^activate %1$").arg(surface.pid))).size();
    }
    bool targetIsFocusedMainWindow() const {
        Accessibility& ax = Platform::shared().accessibility();
        const auto focused = ax.copyAttributeValue(ax.applicationElement(surface.pid), AXNames::focusedWindow);
        return sim().frontmost()->processIdentifier == surface.pid && focused.value.element() &&
               ax.windowNumber(*focused.value.element()).value == surface.window;
    }

    test::SimSurface surface;
    test::SimSurface front;
    quint32 other = 0;
    SimElementId otherField = 0;
};

TEST_F(SurfaceWindowActivatorTest, ActivatesTheApplicationAndMakesTheExactWindowItsFocusedWindow) {
    sim().clearEffects();
    EXPECT_EQ(activate(surface.target()), SurfaceWindowActivationResult::activated());
    EXPECT_TRUE(targetIsFocusedMainWindow());
    EXPECT_EQ(activations(), 1);
    EXPECT_EQ(sim().messagingTimeout(sim().applicationElement(surface.pid)), 0.8f);
}

TEST_F(SurfaceWindowActivatorTest, ChecksTheTargetAndItsProcessBeforeActivating) {
    AXSurfaceInputTarget noPid = surface.target();
    noPid.pid = 0;
    AXSurfaceInputTarget otherBundle = surface.target();
    otherBundle.bundleIdentifier = QStringLiteral("com.example.impostor");
    sim().clearEffects();
    EXPECT_EQ(activate(noPid).failed, F::exactWindowMissing);
    EXPECT_EQ(activate(surface.target(), true, [] { return true; }).failed, F::cancelled);
    EXPECT_EQ(activate(otherBundle).failed, F::processIdentityMismatch);
    EXPECT_EQ(activations(), 0);
    const AXSurfaceInputTarget target = surface.target();
    sim().quit(surface.pid);
    EXPECT_EQ(activate(target).failed, F::processMissing);
}

TEST_F(SurfaceWindowActivatorTest, ARefusedActivationIsForcedThroughAccessibilityOrEndsTheCall) {
    sim().setActivationRefused(true);
    EXPECT_EQ(activate(surface.target(), false).failed, F::activationFailed);
    EXPECT_EQ(sim().frontmost()->processIdentifier, front.pid);
    EXPECT_TRUE(sim().effects().filter(QStringLiteral("raise")).filter(QString::number(surface.window)).isEmpty());

    EXPECT_EQ(activate(surface.target(), true), SurfaceWindowActivationResult::activated());
    EXPECT_TRUE(targetIsFocusedMainWindow());
}

TEST_F(SurfaceWindowActivatorTest, RaiseFailuresAreClassified) {
    const SimElementId window = sim().windowElement(surface.window);
    struct Case {
        AXError error;
        QString call;
        std::optional<F> expected;
    };
    const Case cases[] = {
        {AXError::cannotComplete, AXNames::raiseAction, F::timedOut},
        {AXError::failure, AXNames::raiseAction, F::exactWindowRaiseFailed},
        {AXError::invalidUIElement, AXNames::raiseAction, F::exactWindowMissing},
        {AXError::cannotComplete, AXNames::main, F::timedOut},
        {AXError::attributeUnsupported, AXNames::main, std::nullopt}, // goes on to the raise
    };
    for (const Case& c : cases) {
        sim().focus(front.field);
        sim().clearFailures(window);
        sim().failCalls(window, c.error, c.call);
        EXPECT_EQ(activate(surface.target()).failed, c.expected) << qPrintable(c.call) << int(c.error);
    }
}

TEST_F(SurfaceWindowActivatorTest, AWindowThatWillNotRaiseFailsAfterTheSecondActivation) {
    sim().setWindowIgnoresRaise(surface.window);
    sim().clearEffects();
    EXPECT_EQ(activate(surface.target()).failed, F::activationFailed);
    EXPECT_EQ(activations(), 2);
}

TEST_F(SurfaceWindowActivatorTest, FocusStolenAfterTheRaiseIsWonBackByOneMoreActivation) {
    sim().clearEffects();
    // The user clicks into the other application while the raise settles.
    auto steal = test::manualClock().after(std::chrono::milliseconds(250), nullptr,
                                           [this] { sim().userMovesFocus(front.field); });
    EXPECT_EQ(activate(surface.target()), SurfaceWindowActivationResult::activated());
    EXPECT_EQ(activations(), 2);
    EXPECT_TRUE(targetIsFocusedMainWindow());
}

TEST_F(SurfaceWindowActivatorTest, OnlyTheFirst64WindowsAreSearched) {
    for (int i = 0; i < 64; ++i) sim().addWindow(surface.pid, {200, 200, 300, 300});
    EXPECT_EQ(activate(surface.target()).failed, F::exactWindowMissing);
}

TEST_F(SurfaceWindowActivatorTest, AWindowClosedBeforeTheCheckIsMissing) {
    auto close = test::manualClock().after(std::chrono::milliseconds(250), nullptr,
                                           [this] { sim().closeWindow(surface.window); });
    EXPECT_EQ(activate(surface.target()).failed, F::exactWindowMissing);
}

} // namespace
} // namespace ostrel
