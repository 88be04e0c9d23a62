#include "delivery/SurfaceDeliveryRuntime.h"

#include "SurfaceDeliveryTestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::abstentionFor;
using test::focusFailure;
using test::makeTarget;
using test::resolutionFor;
using Reason = SurfaceDeliveryFallbackReason;
using RK = Reason::Kind;
using AK = AXSurfaceInputAbstentionReason::Kind;
using std::chrono::milliseconds;

class SurfaceDeliveryRuntimeTest : public ::testing::Test {
protected:
    std::shared_ptr<test::ScriptedActivator> activator = std::make_shared<test::ScriptedActivator>();
    std::shared_ptr<test::ScriptedResolver> resolver = std::make_shared<test::ScriptedResolver>();
    std::shared_ptr<test::ScriptedClickEnvironment> env = std::make_shared<test::ScriptedClickEnvironment>();
    SurfaceDeliveryAsyncMutex mutex;
    SurfaceDeliveryRuntime runtime{SurfaceDeliveryPolicy{},
                                   activator,
                                   resolver,
                                   SurfaceResolverRetrySchedule::standard(),
                                   std::make_shared<SurfaceFocusLadder>(resolver, resolver, env),
                                   mutex};
    std::shared_ptr<GazeTurnToken> token = GazeTurnToken::make();

    SurfaceDeliveryRequest request(AXSurfaceInputTarget target = makeTarget()) {
        FocusSnapshot snapshot;
        snapshot.targetAppPID = target.pid;
        snapshot.targetAppBundleID = target.bundleIdentifier;
        return {true, token, target, snapshot, 1};
    }
    SurfaceFocusOutcome run(SurfaceDeliveryRequest r) {
        return test::drive([&] { return runtime.focusSurface(r); });
    }
    static const SurfaceDeliveryFallback& fallback(const SurfaceFocusOutcome& o) {
        return std::get<SurfaceDeliveryFallback>(o);
    }
    std::vector<qint64> askedAfterStart(Clock::Duration start) const {
        std::vector<qint64> out;
        for (auto t : resolver->askedAt) out.push_back(std::chrono::duration_cast<milliseconds>(t - start).count());
        return out;
    }
};

TEST_F(SurfaceDeliveryRuntimeTest, TheEntryChecksRunInOrderBeforeTheLock) {
    resolver->outcomes = {resolutionFor(makeTarget())};
    auto cancelledToken = GazeTurnToken::make();
    cancelledToken->cancel();
    struct Case {
        const char* name;
        std::function<void(SurfaceDeliveryRequest&)> change;
        Reason expected;
    };
    const Case cases[] = {
        {"disabled wins over a cancelled turn",
         [&](SurfaceDeliveryRequest& r) {
             r.isEnabled = false;
             r.turnToken = cancelledToken;
         },
         Reason::of(RK::disabled)},
        {"the policy wins over a cancelled turn",
         [&](SurfaceDeliveryRequest& r) {
             r.target.bundleIdentifier = QStringLiteral("com.apple.preview");
             r.pendingSnapshot.targetAppBundleID = r.target.bundleIdentifier;
             r.turnToken = cancelledToken;
         },
         Reason::policyRoute(SurfaceDeliveryRoute::notDeliverable(SurfaceNotDeliverableReason::readOnlySurface,
                                                                  {1000, QStringLiteral("com.apple.preview"), 100}))},
        {"window 0 is an invalid target", [&](SurfaceDeliveryRequest& r) { r.target.windowID = 0; },
         Reason::policyRoute(SurfaceDeliveryRoute::abstain(SurfaceDeliveryAbstentionReason::invalidTarget,
                                                           {1000, QStringLiteral("com.example.notes"), 0}))},
        {"a snapshot of another process wins over a cancelled turn",
         [&](SurfaceDeliveryRequest& r) {
             r.pendingSnapshot.targetAppPID = 4242;
             r.turnToken = cancelledToken;
         },
         Reason::of(RK::pendingSnapshotMismatch)},
        {"a snapshot of another application",
         [&](SurfaceDeliveryRequest& r) { r.pendingSnapshot.targetAppBundleID = QStringLiteral("com.other"); },
         Reason::of(RK::pendingSnapshotMismatch)},
        {"a cancelled turn", [&](SurfaceDeliveryRequest& r) { r.turnToken = cancelledToken; },
         Reason::of(RK::cancelled)},
    };
    for (const Case& c : cases) {
        SurfaceDeliveryRequest r = request();
        c.change(r);
        const SurfaceFocusOutcome outcome = run(r);
        ASSERT_TRUE(std::holds_alternative<SurfaceDeliveryFallback>(outcome)) << c.name;
        EXPECT_EQ(fallback(outcome).reason, c.expected) << c.name;
        EXPECT_EQ(fallback(outcome).target, SurfaceDeliveryTargetIdentity::of(r.target)) << c.name;
        EXPECT_FALSE(fallback(outcome).resolverTelemetry) << c.name;
    }
    EXPECT_TRUE(activator->startedAt.empty());
    EXPECT_FALSE(mutex.isLocked());

    // The snapshot's identifier as the application wrote it still matches the stored form.
    SurfaceDeliveryRequest r = request();
    r.pendingSnapshot.targetAppBundleID = QStringLiteral(" Com.Example.NOTES\n");
    EXPECT_TRUE(std::holds_alternative<SurfaceFocusReceipt>(run(r)));
}

TEST_F(SurfaceDeliveryRuntimeTest, TheResolverIsRetriedOnItsScheduleUntilItsLastAttempt) {
    resolver->outcomes = {abstentionFor(makeTarget(), AK::noCandidates)};
    const auto start = Clock::shared().uptime();
    const SurfaceFocusOutcome outcome = run(request());
    EXPECT_EQ(fallback(outcome).reason, Reason::resolverAbstention(AK::noCandidates));
    EXPECT_EQ(askedAfterStart(start), (std::vector<qint64>{180, 400, 800}));
    const SurfaceResolverTelemetry& t = *fallback(outcome).resolverTelemetry;
    EXPECT_EQ(t.attemptedDelaysMilliseconds, (std::vector<qint64>{180, 400, 800}));
    EXPECT_EQ(t.resolverAttemptDiagnostics.size(), 3u);
    EXPECT_FALSE(t.treeReadyMilliseconds);
    EXPECT_FALSE(mutex.isLocked());
}

TEST_F(SurfaceDeliveryRuntimeTest, AFinalAbstentionEndsAtOnce) {
    for (auto reason : {AXSurfaceInputAbstentionReason(AK::windowGeometryDrift),
                        AXSurfaceInputAbstentionReason::readFailed(
                            AXSurfaceInputTreeReadFailure(AXSurfaceInputTreeReadFailure::Kind::processMissing))}) {
        resolver->askedAt.clear();
        resolver->outcomes = {abstentionFor(makeTarget(), reason)};
        const SurfaceFocusOutcome outcome = run(request());
        EXPECT_EQ(fallback(outcome).reason, Reason::resolverAbstention(reason));
        EXPECT_EQ(resolver->askedAt.size(), 1u);
    }
    EXPECT_TRUE(SurfaceDeliveryRuntime::isRetryable(AXSurfaceInputAbstentionReason::readFailed(
        AXSurfaceInputTreeReadFailure::incompleteTraversal({AXSurfaceInputReadStage::traversal, std::nullopt}))));
}

TEST_F(SurfaceDeliveryRuntimeTest, AResolutionOnTheSecondAttemptIsFocusedWithItsTelemetry) {
    resolver->outcomes = {abstentionFor(makeTarget(), AK::ambiguousNearestCandidates), resolutionFor(makeTarget())};
    resolver->cost = milliseconds(30); // resolver time is not taken off the next wait
    const auto start = Clock::shared().uptime();
    const SurfaceFocusOutcome outcome = run(request());
    ASSERT_TRUE(std::holds_alternative<SurfaceFocusReceipt>(outcome));
    const SurfaceResolverTelemetry& t = *std::get<SurfaceFocusReceipt>(outcome).resolverTelemetry;
    EXPECT_EQ(t.treeReadyMilliseconds, 400);
    EXPECT_EQ(t.attemptedDelaysMilliseconds, (std::vector<qint64>{180, 400}));
    EXPECT_EQ(t.resolutionMilliseconds, 60);
    EXPECT_TRUE(t.focusAccepted);
    ASSERT_TRUE(t.focusLadder);
    EXPECT_EQ(t.focusLadder->conclusion, SurfaceFocusLadderConclusion::focused);
    EXPECT_EQ(askedAfterStart(start), (std::vector<qint64>{180, 430}));
}

TEST_F(SurfaceDeliveryRuntimeTest, AnAnswerForAnotherTargetOrProfileIsRefused) {
    AXSurfaceInputTarget moved = makeTarget();
    moved.anchorPoint.x += 0.5;
    resolver->outcomes = {abstentionFor(moved, AK::noCandidates)};
    EXPECT_EQ(fallback(run(request())).reason, Reason::of(RK::resolverTargetMismatch));
    EXPECT_EQ(resolver->askedAt.size(), 1u);

    resolver->outcomes = {
        resolutionFor(makeTarget(), {150, 400, 300, 40}, AXSurfaceInputCapabilityProfile::detachedFocusedSingleDraft)};
    const SurfaceFocusOutcome outcome = run(request());
    EXPECT_EQ(fallback(outcome).reason, Reason::of(RK::resolverCapabilityMismatch));
    EXPECT_TRUE(fallback(outcome).resolverTelemetry);
    EXPECT_EQ(resolver->writes, 0);
}

TEST_F(SurfaceDeliveryRuntimeTest, TheLaddersEndDecidesTheOutcome) {
    resolver->outcomes = {resolutionFor(makeTarget())};
    resolver->writeFailure = focusFailure(AXSurfaceInputFocusFailure::Kind::notWritable);

    // A posted process click counts as focus reached.
    SurfaceFocusOutcome outcome = run(request());
    ASSERT_TRUE(std::holds_alternative<SurfaceFocusReceipt>(outcome));
    EXPECT_FALSE(std::get<SurfaceFocusReceipt>(outcome).resolverTelemetry->focusAccepted);

    // The user took the pointer: the focus failure is the write's.
    env->processClick = SurfaceFocusClickDispatch::eventCreationFailed;
    env->takenOver = {true};
    outcome = run(request());
    EXPECT_EQ(fallback(outcome).reason,
              Reason::focusFailure(focusFailure(AXSurfaceInputFocusFailure::Kind::notWritable)));
    EXPECT_EQ(fallback(outcome).resolverTelemetry->focusLadder->conclusion, SurfaceFocusLadderConclusion::yielded);
}

TEST_F(SurfaceDeliveryRuntimeTest, CancellationStopsAWaitWithinOneSliceAndWinsOverFocus) {
    resolver->outcomes = {resolutionFor(makeTarget())};
    const auto start = Clock::shared().uptime();
    auto cancelAt = test::manualClock().after(milliseconds(90), nullptr, [this] { token->cancel(); });
    SurfaceFocusOutcome outcome = run(request());
    EXPECT_EQ(fallback(outcome).reason, Reason::of(RK::cancelled));
    EXPECT_TRUE(fallback(outcome).resolverTelemetry->attemptedDelaysMilliseconds.empty());
    EXPECT_LE(Clock::shared().uptime() - start, milliseconds(90 + 25 + 5));
    EXPECT_TRUE(resolver->askedAt.empty());

    token = GazeTurnToken::make();
    resolver->duringWrite = [this] { token->cancel(); }; // focused, then cancelled
    outcome = run(request());
    EXPECT_EQ(fallback(outcome).reason, Reason::of(RK::cancelled));
    EXPECT_TRUE(fallback(outcome).resolverTelemetry->focusAccepted);

    token = GazeTurnToken::make();
    activator->during = [this] { token->cancel(); };
    outcome = run(request());
    EXPECT_EQ(fallback(outcome).reason, Reason::of(RK::cancelled));
    EXPECT_FALSE(fallback(outcome).resolverTelemetry);
}

TEST_F(SurfaceDeliveryRuntimeTest, TerminalsAreOnlyActivated) {
    const AXSurfaceInputTarget terminal = makeTarget(1000, QStringLiteral("com.apple.terminal"));
    SurfaceFocusOutcome outcome = run(request(terminal));
    ASSERT_TRUE(std::holds_alternative<SurfaceFocusReceipt>(outcome));
    EXPECT_FALSE(std::get<SurfaceFocusReceipt>(outcome).resolverTelemetry);
    EXPECT_TRUE(resolver->askedAt.empty());

    activator->result = {SurfaceWindowActivationFailure::timedOut};
    outcome = run(request(terminal));
    EXPECT_EQ(fallback(outcome).reason, Reason::activationFailure(SurfaceWindowActivationFailure::timedOut));
    EXPECT_FALSE(fallback(outcome).resolverTelemetry);
}

TEST_F(SurfaceDeliveryRuntimeTest, TwoDeliveriesActivateOneAfterTheOther) {
    resolver->outcomes = {resolutionFor(makeTarget())};
    activator->cost = milliseconds(100);
    const auto start = Clock::shared().uptime();
    auto first = test::startTask([&] { return runtime.focusSurface(request()); });
    auto second = test::startTask([&] { return runtime.focusSurface(request()); });
    for (int i = 0; i < 400 && !(first->finished && second->finished); ++i)
        test::manualClock().advance(milliseconds(5));
    ASSERT_TRUE(first->finished && second->finished);
    ASSERT_EQ(activator->startedAt.size(), 2u);
    // The first holds the lock through activation (100 ms), the 180 ms wait and the ladder.
    EXPECT_EQ(activator->startedAt[0] - start, milliseconds(0));
    EXPECT_GE(activator->startedAt[1] - start, milliseconds(280));
    EXPECT_TRUE(std::holds_alternative<SurfaceFocusReceipt>(*second->value));
}

} // namespace
} // namespace ostrel
