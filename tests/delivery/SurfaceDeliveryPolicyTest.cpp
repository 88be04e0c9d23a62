#include "delivery/SurfaceDeliveryPolicy.h"
#include "delivery/SurfaceDeliveryModel.h"

#include "SurfaceDeliveryTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace ostrel {
namespace {

using test::makeTarget;
using P = AXSurfaceInputCapabilityProfile;
using Kind = SurfaceDeliveryRoute::Kind;

TEST(SurfaceDeliveryPolicy, RoutesEachApplicationByTheCatalog) {
    struct Case {
        const char* bundle;
        SurfaceDeliveryRoute::Payload expected;
    };
    const Case cases[] = {
        {" COM.Apple.Terminal\n", ActivationPasteProfile::terminal},
        {"com.googlecode.iterm2", ActivationPasteProfile::iTerm2},
        {"io.alacritty", ActivationPasteProfile::terminal},
        {"com.mitchellh.refit", ActivationPasteProfile::terminal},
        {"com.jetbrains.intellij", SurfaceAdapterReason::applicationAdapterRequired},
        {"com.jetbrains.", SurfaceAdapterReason::applicationAdapterRequired},
        {"com.jetbrains", P::completeWindowGraph},
        {"com.google.android.studio.preview", SurfaceAdapterReason::applicationAdapterRequired},
        {"com.google.chrome", SurfaceAdapterReason::browserComposerIdentityRequired},
        {"com.google.chrome.dev", P::completeWindowGraph},
        {"com.openai.codex", P::detachedFocusedSingleDraft},
        {"com.openai.chat", SurfaceAdapterReason::applicationAdapterRequired},
        {"com.apple.preview", SurfaceNotDeliverableReason::readOnlySurface},
        {"com.ostrel.internal.axdeliveryfixture", SurfaceDeliveryAbstentionReason::unclassifiedApplication},
        {"com.example.unknown", P::completeWindowGraph},
    };
    const SurfaceDeliveryPolicy policy;
    for (const Case& c : cases) {
        // The identity keeps the identifier as given; only the lookup normalises it.
        const auto target = makeTarget(1000, QString::fromUtf8(c.bundle));
        const SurfaceDeliveryRoute route = policy.route(target);
        EXPECT_EQ(route.payload, c.expected) << c.bundle;
        EXPECT_EQ(route.target, (SurfaceDeliveryTargetIdentity{1000, QString::fromUtf8(c.bundle), 100})) << c.bundle;
    }
}

TEST(SurfaceDeliveryPolicy, AnInvalidTargetAbstainsBeforeTheCatalog) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CGRect frame{100, 100, 600, 400};
    struct Case {
        const char* name;
        AXSurfaceInputTarget target;
        bool valid;
    };
    const Case cases[] = {
        {"anchor one point up-left of the frame", makeTarget(1000, "com.apple.terminal", 100, frame, {99, 99}), true},
        {"anchor one point right of the frame", makeTarget(1000, "com.apple.terminal", 100, frame, {701, 300}), false},
        {"zero height", makeTarget(1000, "com.apple.terminal", 100, {100, 100, 600, 0}), false},
        {"NaN anchor", makeTarget(1000, "com.apple.terminal", 100, frame, {nan, 300}), false},
        {"pid 0", makeTarget(0, "com.apple.terminal"), false},
        {"window 0", makeTarget(1000, "com.apple.terminal", 0), false},
        {"empty bundle", makeTarget(1000, ""), false},
    };
    const SurfaceDeliveryPolicy policy;
    for (const Case& c : cases) {
        const SurfaceDeliveryRoute route = policy.route(c.target);
        if (c.valid) {
            EXPECT_EQ(route.kind(), Kind::activationPaste) << c.name;
        } else {
            ASSERT_EQ(route.kind(), Kind::abstain) << c.name;
            EXPECT_EQ(*route.as<SurfaceDeliveryAbstentionReason>(), SurfaceDeliveryAbstentionReason::invalidTarget);
            EXPECT_EQ(route.target, SurfaceDeliveryTargetIdentity::of(c.target)) << c.name;
        }
    }
}

TEST(SurfaceDeliveryPolicy, OwnCatalogsNormaliseKeysAndPreferTheLongestPrefix) {
    const SurfaceDeliveryCapabilityCatalog catalog(
        {},
        {{" Com.Example. ", ActivationPasteProfile::terminal},
         {"com.example.deep.", SurfaceAdapterReason::applicationAdapterRequired}},
        SurfaceNotDeliverableReason::readOnlySurface);
    EXPECT_EQ(catalog.capability(u"com.example.deep.tool"),
              SurfaceDeliveryCapability(SurfaceAdapterReason::applicationAdapterRequired));
    EXPECT_EQ(catalog.capability(u"COM.EXAMPLE.shallow"), SurfaceDeliveryCapability(ActivationPasteProfile::terminal));
    EXPECT_EQ(catalog.capability(u"org.other"),
              SurfaceDeliveryCapability(SurfaceNotDeliverableReason::readOnlySurface));
}

TEST(SurfaceDeliveryPolicyDeathTest, KeysEqualAfterNormalisingStopTheProgram) {
    EXPECT_DEATH(
        SurfaceDeliveryCapabilityCatalog({{"com.a", P::completeWindowGraph}, {" COM.A", P::completeWindowGraph}}, {}),
        "duplicate key com.a");
}

TEST(SurfaceDeliveryModel, RetrySchedulesAreNormalised) {
    EXPECT_EQ(SurfaceResolverRetrySchedule({800, -5, 180, 400}).cumulativeDelaysMilliseconds(),
              (std::vector<qint64>{0, 180, 400, 800}));
    EXPECT_EQ(SurfaceResolverRetrySchedule({}).cumulativeDelaysMilliseconds(), std::vector<qint64>{0});
    EXPECT_EQ(SurfaceResolverRetrySchedule({-1}).cumulativeDelaysMilliseconds(), std::vector<qint64>{0});
    EXPECT_EQ(SurfaceResolverRetrySchedule::standard().cumulativeDelaysMilliseconds(),
              (std::vector<qint64>{180, 400, 800}));
}

TEST(SurfaceDeliveryModel, TelemetryTakesPartInReceiptsButNotInFallbacks) {
    const SurfaceDeliveryTargetIdentity target{1000, QStringLiteral("com.a"), 100};
    SurfaceResolverTelemetry a;
    a.resolutionMilliseconds = 3;
    SurfaceResolverTelemetry b = a;
    b.resolutionMilliseconds = 4;
    SurfaceResolverTelemetry c = a;
    c.focusLadder = SurfaceFocusLadderRecord{};

    const auto reason = SurfaceDeliveryFallbackReason::activationFailure(SurfaceWindowActivationFailure::timedOut);
    EXPECT_EQ((SurfaceDeliveryFallback{target, reason, a}), (SurfaceDeliveryFallback{target, reason, b}));
    EXPECT_NE(
        (SurfaceDeliveryFallback{target, reason, a}),
        (SurfaceDeliveryFallback{
            target, SurfaceDeliveryFallbackReason::activationFailure(SurfaceWindowActivationFailure::cancelled), a}));
    EXPECT_NE((SurfaceFocusReceipt{target, a}), (SurfaceFocusReceipt{target, b}));
    EXPECT_EQ((SurfaceFocusReceipt{target, a}), (SurfaceFocusReceipt{target, c}));
}

} // namespace
} // namespace ostrel
