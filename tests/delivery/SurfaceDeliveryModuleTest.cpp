#include "delivery/SurfaceDeliveryModule.h"

#include "SurfaceDeliveryTestSupport.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::sim;
using Reason = SurfaceDeliveryFallbackReason;
using RK = Reason::Kind;

// The whole delivery path on the simulated desktop; only the input resolver is scripted, and it
// focuses the field through the desktop's accessibility interface as the real one would.
class SurfaceDeliveryModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        surface = test::SimSurface::make();
        elsewhere = test::SimSurface::make(QStringLiteral("com.example.mail"), QStringLiteral("Mail"));
        sim().moveWindow(elsewhere.window, {900, 100, 400, 300}); // beside, not over the target
        sim().focus(elsewhere.field);
        resolver->answer = [this](const AXSurfaceInputTarget& t) -> AXSurfaceInputResolverOutcome {
            return test::resolutionFor(t, candidateFrame);
        };
        resolver->duringWrite = [this] {
            if (writeFocuses)
                Platform::shared().accessibility().setAttributeValue(sim().handle(surface.field), AXNames::focused,
                                                                     true);
        };
        module = SurfaceDeliveryModule::make(locker, resolver, resolver);
    }

    PendingSurfaceDelivery lock(bool enabled = true) {
        const SurfaceDeliveryLockResult r =
            module->lock({CGPoint{300, 420}, {}, {}, std::nullopt, SurfaceAnchorSource::gaze}, *token, enabled);
        return std::get<PendingSurfaceDelivery>(r);
    }
    SurfaceFocusOutcome deliver(const PendingSurfaceDelivery& pending, std::shared_ptr<GazeTurnToken> t = nullptr) {
        auto turn = t ? t : token;
        return test::drive([&] { return module->deliver(pending, turn); });
    }
    static const SurfaceDeliveryFallback& fallback(const SurfaceFocusOutcome& o) {
        return std::get<SurfaceDeliveryFallback>(o);
    }

    test::SimSurface surface;
    test::SimSurface elsewhere;
    CGRect candidateFrame{150, 400, 300, 40};
    bool writeFocuses = true;
    std::shared_ptr<SurfaceTargetLocker> locker = std::make_shared<SurfaceTargetLocker>();
    std::shared_ptr<test::ScriptedResolver> resolver = std::make_shared<test::ScriptedResolver>();
    std::shared_ptr<SurfaceDeliveryModule> module;
    std::shared_ptr<GazeTurnToken> token = GazeTurnToken::make();
};

TEST_F(SurfaceDeliveryModuleTest, ALockStandsForTheWindowAndRecordsItsGeneration) {
    const PendingSurfaceDelivery pending = lock();
    EXPECT_EQ(pending.locked.target.windowID, surface.window);
    EXPECT_EQ(pending.locked.turnID, token->id());
    EXPECT_EQ(pending.pendingSnapshot.detectionHit,
              QStringLiteral("gaze-delivery:pending;window=") + QString::number(surface.window));
    EXPECT_EQ(pending.pendingSnapshot.targetAppPID, surface.pid);
    EXPECT_EQ(pending.pendingSnapshot.targetAppName, QStringLiteral("Notes"));
    EXPECT_FALSE(pending.pendingSnapshot.canInject);
    EXPECT_EQ(module->generationClock()->newest(), 1u);
    lock();
    EXPECT_EQ(module->generationClock()->newest(), 2u);

    const auto rejected =
        module->lock({CGPoint{5000, 5000}, {}, {}, std::nullopt, SurfaceAnchorSource::mouse}, *token, true);
    EXPECT_EQ(std::get<SurfaceLockRejection>(rejected), SurfaceLockRejection::noWindowAtAnchor);
    EXPECT_EQ(module->generationClock()->newest(), 2u);
}

TEST_F(SurfaceDeliveryModuleTest, FocusStolenAfterTheLockIsTakenBackToTheLatchedField) {
    const PendingSurfaceDelivery pending = lock();
    sim().userMovesFocus(elsewhere.field); // the user works on meanwhile
    sim().moveWindow(surface.window, {140, 120, 600, 400});
    const SurfaceFocusOutcome outcome = deliver(pending);
    ASSERT_TRUE(std::holds_alternative<SurfaceFocusReceipt>(outcome));
    EXPECT_EQ(sim().focusedElement(), surface.field);
    EXPECT_EQ(sim().frontmost()->processIdentifier, surface.pid);
    const SurfaceResolverTelemetry& t = *std::get<SurfaceFocusReceipt>(outcome).resolverTelemetry;
    EXPECT_TRUE(t.focusAccepted);
    // The resolver saw the window where it is now, the anchor moved with it.
    ASSERT_EQ(resolver->targets.size(), 1u);
    EXPECT_EQ(resolver->targets[0].windowFrame, (CGRect{140, 120, 600, 400}));
    EXPECT_EQ(resolver->targets[0].anchorPoint, (CGPoint{340, 440}));
}

TEST_F(SurfaceDeliveryModuleTest, AClickThatLandsElsewhereIsReportedAsDispatchedOnly) {
    writeFocuses = false;
    resolver->writeFailure = test::focusFailure(AXSurfaceInputFocusFailure::Kind::notWritable);
    // The resolver's idea of the field is off: its centre is on the bare window.
    candidateFrame = {400, 200, 200, 40};
    const SurfaceFocusOutcome outcome = deliver(lock());
    ASSERT_TRUE(std::holds_alternative<SurfaceFocusReceipt>(outcome));
    const SurfaceResolverTelemetry& t = *std::get<SurfaceFocusReceipt>(outcome).resolverTelemetry;
    EXPECT_FALSE(t.focusAccepted);
    EXPECT_EQ(t.focusLadder->conclusion, SurfaceFocusLadderConclusion::clickDispatched);
    EXPECT_EQ(t.focusLadder->spike->pointerBefore, t.focusLadder->spike->pointerAfter);
    EXPECT_NE(sim().focusedElement(), surface.field);
}

TEST_F(SurfaceDeliveryModuleTest, AnApplicationThatRefusesActivationIsBroughtForwardAnyway) {
    sim().setActivationRefused(true);
    const SurfaceFocusOutcome outcome = deliver(lock());
    ASSERT_TRUE(std::holds_alternative<SurfaceFocusReceipt>(outcome));
    EXPECT_EQ(sim().focusedElement(), surface.field);
}

TEST_F(SurfaceDeliveryModuleTest, AWindowThatWillNotRaiseEndsInAnActivationFallback) {
    sim().setWindowIgnoresRaise(surface.window);
    // Another window of the same application keeps its focus.
    const quint32 other = sim().addWindow(surface.pid, {0, 0, 300, 300});
    sim().focus(sim().addTextField(sim().windowElement(other), {10, 10, 100, 20}));
    sim().focus(elsewhere.field);
    const PendingSurfaceDelivery pending = lock();
    const SurfaceFocusOutcome outcome = deliver(pending);
    EXPECT_EQ(fallback(outcome).reason, Reason::activationFailure(SurfaceWindowActivationFailure::activationFailed));
    EXPECT_EQ(fallback(outcome).target, SurfaceDeliveryTargetIdentity::of(pending.locked.target));
    EXPECT_TRUE(resolver->targets.empty());
}

TEST_F(SurfaceDeliveryModuleTest, ADeliveryForAnotherTurnOrAGoneWindowNeverReachesTheRuntime) {
    const PendingSurfaceDelivery pending = lock();
    EXPECT_EQ(fallback(deliver(pending, GazeTurnToken::make())).reason, Reason::of(RK::pendingSnapshotMismatch));

    // The window's number now belongs to another application's window: impossible to build in
    // the desktop, so a locked surface that names the other application stands in.
    PendingSurfaceDelivery foreign = pending;
    foreign.locked.target.bundleIdentifier = QStringLiteral("com.example.other");
    EXPECT_EQ(fallback(deliver(foreign)).reason,
              Reason::preparedTargetFailure(PreparedTargetValidationFailure::processIdentityMismatch));

    sim().closeWindow(surface.window);
    const SurfaceFocusOutcome gone = deliver(pending);
    EXPECT_EQ(fallback(gone).reason,
              Reason::preparedTargetFailure(PreparedTargetValidationFailure::exactWindowMissing));
    EXPECT_EQ(fallback(gone).target, SurfaceDeliveryTargetIdentity::of(pending.locked.target));
    EXPECT_TRUE(resolver->targets.empty());
}

TEST_F(SurfaceDeliveryModuleTest, DisabledOrCancelledTurnsAreNotRelockedButStillAnswered) {
    const PendingSurfaceDelivery disabled = lock(false);
    sim().closeWindow(surface.window); // a relock would notice
    EXPECT_EQ(fallback(deliver(disabled)).reason, Reason::of(RK::disabled));
    auto pending = disabled;
    pending.isDeliveryEnabled = true;
    token->cancel();
    EXPECT_EQ(fallback(deliver(pending)).reason, Reason::of(RK::cancelled));
}

TEST_F(SurfaceDeliveryModuleTest, ASupersededLockDoesNotClick) {
    writeFocuses = false;
    resolver->writeFailure = test::focusFailure(AXSurfaceInputFocusFailure::Kind::notWritable);
    const PendingSurfaceDelivery first = lock();
    lock(); // a newer lock of the same window
    sim().clearEffects();
    const SurfaceFocusOutcome outcome = deliver(first);
    EXPECT_EQ(fallback(outcome).reason,
              Reason::focusFailure(test::focusFailure(AXSurfaceInputFocusFailure::Kind::notWritable)));
    const auto& ladder = *fallback(outcome).resolverTelemetry->focusLadder;
    EXPECT_EQ(ladder.steps.back().outcome,
              SurfaceFocusLevelOutcome::unsupported(SurfaceFocusLevelUnsupportedReason::targetDrifted(
                  SurfaceFocusDriftReason::lockGenerationSuperseded)));
    EXPECT_TRUE(sim().effects().filter(QStringLiteral("mouse")).isEmpty());
}

} // namespace
} // namespace ostrel

namespace ostrel {
namespace {

// The assembled path with the real input resolver reading the simulated window.
class SurfaceDeliveryModuleFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::sim().moveWindow(elsewhere.window, {900, 100, 400, 300});
        test::sim().focus(elsewhere.field);
    }
    SurfaceFocusOutcome latchAndDeliver(std::function<void()> meanwhile = {}) {
        const auto locked =
            module->lock({CGPoint{300, 420}, {}, {}, std::nullopt, SurfaceAnchorSource::gaze}, *token, true);
        pending = std::get<PendingSurfaceDelivery>(locked);
        if (meanwhile) meanwhile();
        return test::drive([&] { return module->deliver(pending, token); });
    }

    test::SimSurface surface = test::SimSurface::make();
    test::SimSurface elsewhere = test::SimSurface::make(QStringLiteral("com.example.mail"), QStringLiteral("Mail"));
    std::shared_ptr<SurfaceDeliveryModule> module =
        SurfaceDeliveryModule::make(std::make_shared<SurfaceTargetLocker>());
    std::shared_ptr<GazeTurnToken> token = GazeTurnToken::make();
    PendingSurfaceDelivery pending;
};

TEST_F(SurfaceDeliveryModuleFactoryTest, TheLatchedFieldHoldsTheFocusAfterDelivery) {
    const SurfaceFocusOutcome outcome = latchAndDeliver([this] { test::sim().userMovesFocus(elsewhere.field); });
    ASSERT_TRUE(std::holds_alternative<SurfaceFocusReceipt>(outcome));
    EXPECT_EQ(std::get<SurfaceFocusReceipt>(outcome).target, SurfaceDeliveryTargetIdentity::of(pending.locked.target));
    EXPECT_TRUE(std::get<SurfaceFocusReceipt>(outcome).resolverTelemetry->focusAccepted);
    EXPECT_EQ(test::sim().frontmost()->processIdentifier, surface.pid);
    EXPECT_EQ(test::sim().focusedElement(), surface.field);
}

TEST_F(SurfaceDeliveryModuleFactoryTest, AWindowWithoutAnInputFallsBackWithTheResolversReason) {
    test::sim().removeElement(surface.field);
    const SurfaceFocusOutcome outcome = latchAndDeliver();
    ASSERT_TRUE(std::holds_alternative<SurfaceDeliveryFallback>(outcome));
    const SurfaceDeliveryFallback& f = std::get<SurfaceDeliveryFallback>(outcome);
    EXPECT_EQ(f.reason.kind, SurfaceDeliveryFallbackReason::Kind::resolver);
    EXPECT_EQ(f.resolverTelemetry->attemptedDelaysMilliseconds.size(), 3u);
}

} // namespace
} // namespace ostrel
