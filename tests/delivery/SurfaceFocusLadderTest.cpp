#include "delivery/SurfaceFocusLadder.h"
#include "delivery/SurfaceFocusClickEnvironment.h"

#include "SurfaceDeliveryTestSupport.h"

#include <cmath>
#include <deque>
#include <gtest/gtest.h>
#include <limits>

namespace ostrel {
namespace {

using test::focusFailure;
using test::makeTarget;
using test::resolutionFor;
using FK = AXSurfaceInputFocusFailure::Kind;
using L = SurfaceFocusLadderLevel;
using O = SurfaceFocusLevelOutcome;
using U = SurfaceFocusLevelUnsupportedReason;
using Conclusion = SurfaceFocusLadderConclusion;

class SurfaceFocusLadderTest : public ::testing::Test {
protected:
    std::shared_ptr<test::ScriptedResolver> executor = std::make_shared<test::ScriptedResolver>();
    std::shared_ptr<test::ScriptedClickEnvironment> env = std::make_shared<test::ScriptedClickEnvironment>();
    bool cancelled = false;

    SurfaceFocusLadderResult climb(bool withActor = true, bool withEnvironment = true,
                                   CGRect candidate = {150, 400, 300, 40}) {
        SurfaceFocusLadder ladder(executor, withActor ? executor : nullptr, withEnvironment ? env : nullptr);
        return test::await(ladder.climb(resolutionFor(makeTarget(), candidate), 3, [this] { return cancelled; }));
    }
    static std::vector<std::pair<L, O>> steps(const SurfaceFocusLadderResult& r) {
        std::vector<std::pair<L, O>> out;
        for (const auto& s : r.record.steps) out.emplace_back(s.level, s.outcome);
        return out;
    }
};

TEST_F(SurfaceFocusLadderTest, TheAttributeWriteFocusesWithoutTouchingThePointer) {
    const auto r = climb();
    EXPECT_EQ(r.conclusion(), Conclusion::focused);
    EXPECT_TRUE(r.record.focusedByAttributeWrite());
    EXPECT_EQ(steps(r), (std::vector<std::pair<L, O>>{{L::axAttributeWrite, O::of(O::Kind::focused)}}));
    EXPECT_FALSE(r.record.spike);
    EXPECT_TRUE(env->calls.isEmpty());
}

TEST_F(SurfaceFocusLadderTest, ThePressActionFocusesWhenTheWriteFails) {
    executor->writeFailure = focusFailure(FK::notWritable);
    executor->declared = SurfaceSemanticFocusActionAvailability::declared(SurfaceSemanticFocusAction::raiseThenPress);
    const auto r = climb();
    EXPECT_EQ(r.conclusion(), Conclusion::focused);
    EXPECT_FALSE(r.record.focusedByAttributeWrite());
    EXPECT_EQ(executor->performed, QStringList{"raise_then_press"});
    EXPECT_EQ(steps(r).size(), 2u);
}

TEST_F(SurfaceFocusLadderTest, WithoutExecutorsOrRegionTheLadderFailsWithTheWriteFailure) {
    executor->writeFailure = focusFailure(FK::notWritable);
    const auto bare = climb(false, false);
    EXPECT_EQ(bare.conclusion(), Conclusion::failed);
    EXPECT_EQ(bare.failure, focusFailure(FK::notWritable));
    const auto unavailable = O::unsupported(U::Kind::executorUnavailable);
    EXPECT_EQ(steps(bare),
              (std::vector<std::pair<L, O>>{{L::axAttributeWrite, O::failed(focusFailure(FK::notWritable))},
                                            {L::semanticAction, unavailable},
                                            {L::processTargetedClick, unavailable},
                                            {L::sharedPointerClick, unavailable}}));

    const auto flat = climb(true, true, {150, 400, 0, 40});
    EXPECT_EQ(flat.record.steps[1].outcome, O::unsupported(U::Kind::actionNotDeclared));
    EXPECT_EQ(flat.record.steps[2].outcome, O::unsupported(U::Kind::candidateRegionUnavailable));
    EXPECT_FALSE(flat.record.steps[2].displays);
    EXPECT_TRUE(env->calls.isEmpty());
}

TEST_F(SurfaceFocusLadderTest, AProcessClickEndsTheLadderWithItsSpike) {
    executor->writeFailure = focusFailure(FK::notWritable);
    const auto r = climb();
    EXPECT_EQ(r.conclusion(), Conclusion::clickDispatched);
    ASSERT_TRUE(r.record.spike);
    EXPECT_EQ(r.record.spike->dispatch, SurfaceFocusClickDispatch::posted);
    EXPECT_EQ(r.record.spike->clickPoint, (CGPoint{300, 420}));
    EXPECT_EQ(r.record.clickDispatchCount(), 1);
    EXPECT_EQ(env->calls, (QStringList{"drift", "process click"}));
    EXPECT_EQ(r.record.steps.back().displays, (SurfaceFocusLadderDisplays{1, 1}));
}

TEST_F(SurfaceFocusLadderTest, DriftOrAClickOutsideTheWindowStopsBeforeAnyClick) {
    executor->writeFailure = focusFailure(FK::notWritable);
    struct Case {
        SurfaceFocusDriftCheck drift;
        O expected;
    };
    const Case cases[] = {
        {SurfaceFocusDriftReason::lockGenerationSuperseded,
         O::unsupported(U::targetDrifted(SurfaceFocusDriftReason::lockGenerationSuperseded))},
        {SurfaceFocusDriftReason::windowFrameMoved,
         O::unsupported(U::targetDrifted(SurfaceFocusDriftReason::windowFrameMoved))},
        {CGRect{500, 100, 200, 100}, O::unsupported(U::Kind::clickPointOutsideExactWindow)},
    };
    for (const Case& c : cases) {
        env->drifts = {c.drift};
        env->calls.clear();
        const auto r = climb();
        EXPECT_EQ(r.conclusion(), Conclusion::failed);
        EXPECT_EQ(r.failure, focusFailure(FK::notWritable));
        ASSERT_EQ(r.record.steps.size(), 4u);
        EXPECT_EQ(r.record.steps[2].outcome, c.expected);
        EXPECT_EQ(r.record.steps[3].outcome, c.expected);
        EXPECT_FALSE(env->calls.contains("process click"));
    }
}

TEST_F(SurfaceFocusLadderTest, TheSharedPointerClickPutsThePointerBackUnlessTheUserTookIt) {
    executor->writeFailure = focusFailure(FK::notWritable);
    env->processClick = SurfaceFocusClickDispatch::eventCreationFailed;

    auto r = climb();
    EXPECT_EQ(r.conclusion(), Conclusion::clickDispatched);
    EXPECT_FALSE(r.record.didYield);
    EXPECT_EQ(env->calls,
              (QStringList{"drift", "process click", "drift", "warp 300,420", "drift", "shared click", "warp 10,10"}));
    EXPECT_EQ(r.record.spike->dispatch, SurfaceFocusClickDispatch::eventCreationFailed);

    // Taken over right after the warp: yielded, the pointer stays with the user.
    env->calls.clear();
    env->pointer = CGPoint{10, 10};
    env->takenOver = {true};
    r = climb();
    EXPECT_EQ(r.conclusion(), Conclusion::yielded);
    EXPECT_TRUE(r.record.didYield);
    EXPECT_EQ(r.record.steps.back().outcome, O::of(O::Kind::yielded));
    EXPECT_FALSE(env->calls.contains("shared click"));
    EXPECT_EQ(env->calls.filter("warp").size(), 1);

    // A held button: no warp at all.
    env->calls.clear();
    env->buttonHeld = true;
    r = climb();
    EXPECT_EQ(r.record.steps.back().outcome, O::unsupported(U::Kind::leftButtonHeld));
    EXPECT_EQ(r.failure, focusFailure(FK::notWritable));
    EXPECT_TRUE(env->calls.filter("warp").isEmpty());

    // A refused warp.
    env->buttonHeld = false;
    env->warpWorks = false;
    env->takenOver = {false};
    r = climb();
    EXPECT_EQ(r.record.steps.back().outcome, O::clickFailed(SurfaceFocusClickDispatch::refused));
    EXPECT_EQ(r.conclusion(), Conclusion::failed);
}

TEST_F(SurfaceFocusLadderTest, NoSavedPointerMeansNoWarpBack) {
    executor->writeFailure = focusFailure(FK::notWritable);
    env->processClick = SurfaceFocusClickDispatch::eventCreationFailed;
    env->pointer.reset();
    const auto r = climb();
    EXPECT_EQ(r.conclusion(), Conclusion::clickDispatched);
    EXPECT_EQ(env->calls.filter("warp"), QStringList{"warp 300,420"});
}

TEST_F(SurfaceFocusLadderTest, CancellationEndsTheClimbAtItsNextCheck) {
    cancelled = true;
    auto r = climb();
    EXPECT_EQ(r.failure, focusFailure(FK::cancelled));
    EXPECT_TRUE(r.record.steps.empty());
    EXPECT_EQ(executor->writes, 0);

    // Cancelled while the pointer is warped: it goes back, the spike stays.
    cancelled = false;
    executor->writeFailure = focusFailure(FK::notWritable);
    env->processClick = SurfaceFocusClickDispatch::eventCreationFailed;
    env->takenOver = {false};
    auto ladder = SurfaceFocusLadder(executor, executor, env);
    r = test::await(ladder.climb(resolutionFor(makeTarget()), 3, [&] { return env->calls.contains("warp 300,420"); }));
    EXPECT_EQ(r.failure, focusFailure(FK::cancelled));
    EXPECT_TRUE(r.record.spike);
    EXPECT_EQ(env->calls.filter("warp"), (QStringList{"warp 300,420", "warp 10,10"}));
    EXPECT_FALSE(env->calls.contains("shared click"));
}

// ---- The click environment on the simulated desktop ----

class SurfaceFocusClickEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override { surface = test::SimSurface::make(); }
    test::SimSurface surface;
    std::shared_ptr<SurfaceLockGenerationClock> generations = std::make_shared<SurfaceLockGenerationClock>();
    WindowServerSurfaceFocusClickEnvironment env{
        std::make_shared<const WindowServerSurfaceFocusClickEnvironment::Dependencies>(
            WindowServerSurfaceFocusClickEnvironment::Dependencies{
                std::make_shared<CGWindowListSurfaceWindowEnumerator>(), generations})};
};

TEST_F(SurfaceFocusClickEnvironmentTest, DriftIsToldInItsOrder) {
    const AXSurfaceInputTarget target = surface.target();
    generations->record(7);
    generations->record(5);
    EXPECT_EQ(generations->newest(), 7u);
    EXPECT_EQ(std::get<CGRect>(env.checkDrift(target, 7)), surface.frame);
    test::sim().setWindowListAvailable(false); // not even read when superseded
    EXPECT_EQ(std::get<SurfaceFocusDriftReason>(env.checkDrift(target, 6)),
              SurfaceFocusDriftReason::lockGenerationSuperseded);
    EXPECT_EQ(std::get<SurfaceFocusDriftReason>(env.checkDrift(target, 7)),
              SurfaceFocusDriftReason::windowEnumerationUnavailable);
    test::sim().setWindowListAvailable(true);

    AXSurfaceInputTarget otherOwner = target;
    otherOwner.pid += 1;
    EXPECT_EQ(std::get<SurfaceFocusDriftReason>(env.checkDrift(otherOwner, 7)),
              SurfaceFocusDriftReason::processIdentityMismatch);
    test::sim().moveWindow(surface.window, {100.5, 100, 600, 400});
    EXPECT_EQ(std::get<SurfaceFocusDriftReason>(env.checkDrift(target, 7)), SurfaceFocusDriftReason::windowFrameMoved);
    test::sim().closeWindow(surface.window);
    EXPECT_EQ(std::get<SurfaceFocusDriftReason>(env.checkDrift(target, 7)), SurfaceFocusDriftReason::windowDisappeared);
}

TEST_F(SurfaceFocusClickEnvironmentTest, AProcessClickFocusesTheFieldWithoutMovingThePointer) {
    test::sim().setPointer({5, 5});
    EXPECT_EQ(env.postProcessTargetedClick(qint32(surface.pid), {300, 420}), SurfaceFocusClickDispatch::posted);
    EXPECT_EQ(test::sim().focusedElement(), surface.field);
    EXPECT_EQ(test::sim().pointer(), (CGPoint{5, 5}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    test::sim().clearEffects();
    EXPECT_EQ(env.postSharedPointerClick({nan, 1}), SurfaceFocusClickDispatch::eventCreationFailed);
    EXPECT_FALSE(env.warpPointer({nan, 1}));
    test::sim().setEventSourcesAvailable(false);
    EXPECT_EQ(env.postSharedPointerClick({300, 420}), SurfaceFocusClickDispatch::eventCreationFailed);
    EXPECT_TRUE(test::sim().effects().filter("mouse").isEmpty());
}

TEST_F(SurfaceFocusClickEnvironmentTest, AFailedReleaseIsPostedAgainSoNoButtonStaysDown) {
    struct Case {
        QList<bool> outcomes; // down, then each release attempt
        SurfaceFocusClickDispatch dispatch;
        qsizetype ups;
    };
    const Case cases[] = {
        {{true, false, true}, SurfaceFocusClickDispatch::posted, 1},
        {{true, false, false, true}, SurfaceFocusClickDispatch::posted, 1},
        {{true, false, false, false}, SurfaceFocusClickDispatch::eventCreationFailed, 0},
        {{false}, SurfaceFocusClickDispatch::eventCreationFailed, 0}, // no press, no release
    };
    for (const bool shared : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.outcomes.size()) + (shared ? " shared" : " process"));
            test::sim().clearEffects();
            test::sim().setMousePostOutcomes(c.outcomes);
            const auto dispatch = shared ? env.postSharedPointerClick({300, 420})
                                         : env.postProcessTargetedClick(qint32(surface.pid), {300, 420});
            EXPECT_EQ(dispatch, c.dispatch);
            const QStringList mouse = test::sim().effects().filter("mouse");
            EXPECT_EQ(mouse.filter("mouse up").size(), c.ups);
            EXPECT_EQ(mouse.filter("mouse down").size(), c.outcomes.first() ? 1 : 0);
        }
    }
    test::sim().setMousePostOutcomes({});
}

TEST_F(SurfaceFocusClickEnvironmentTest, ThePointerCountsAsTakenOverBeyondFourPoints) {
    struct Case {
        CGPoint pointer;
        bool held;
        bool taken;
    };
    const Case cases[] = {{{104, 100}, false, false}, {{104.01, 100}, false, true}, {{100, 100}, true, true}};
    for (const Case& c : cases) {
        test::sim().setPointer(c.pointer);
        test::sim().setMouseButtonDown(MouseButton::left, c.held);
        EXPECT_EQ(test::await(env.pointerWasTakenOver({100, 100})), c.taken) << c.pointer.x;
    }
}

TEST_F(SurfaceFocusClickEnvironmentTest, APointOffEveryScreenBelongsToTheFirstScreen) {
    const QList<Screen> screens = test::sim().screens();
    ASSERT_GE(screens.size(), 2);
    const CGPoint onSecond{screens[1].frame.midX(), screens[1].frame.midY()};
    EXPECT_EQ(WindowServerSurfaceFocusClickEnvironment::displayIdentity(onSecond).displayID, screens[1].number);
    EXPECT_EQ(WindowServerSurfaceFocusClickEnvironment::displayIdentity({-1e6, -1e6}).displayID, screens[0].number);
    EXPECT_EQ(env.ladderDisplays(onSecond), (SurfaceFocusLadderDisplays{screens[1].number, screens[0].number}));
    // One top-left space for screens, pointer and windows: a screen above the primary one has
    // negative y, and a point on it belongs to it.
    const Screen primary{1, {0, 0, 1440, 900}, {0, 0, 1440, 900}, 2, QStringLiteral("Built-in")};
    const Screen above{2, {0, -1080, 1920, 1080}, {0, -1080, 1920, 1080}, 1, QStringLiteral("Above")};
    test::sim().setScreens({primary, above});
    test::sim().setPointer({100, -500});
    EXPECT_EQ(env.pointerLocation(), (CGPoint{100, -500}));
    EXPECT_EQ(env.ladderDisplays({100, -500}), (SurfaceFocusLadderDisplays{2, 1}));

    test::sim().setScreens({});
    EXPECT_EQ(WindowServerSurfaceFocusClickEnvironment::displayIdentity({0, 0}),
              (SurfaceDisplayIdentity{std::nullopt, CGRect::zero()}));
    EXPECT_EQ(env.ladderDisplays({0, 0}), SurfaceFocusLadderDisplays{});
}

} // namespace
} // namespace ostrel
