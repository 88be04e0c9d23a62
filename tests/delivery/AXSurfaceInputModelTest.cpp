#include "delivery/AXSurfaceInputModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

TEST(AXSurfaceInputModel, UsableRectsAndTheirAreas) {
    struct Case {
        CGRect rect;
        bool usable;
        double area;
    };
    const Case cases[] = {
        {CGRect(0, 0, 0, 10), false, 0},
        {CGRect(0, 0, -20, 10), true, 200},
        {CGRect(5, 5, 10, -3), true, 30},
        {CGRect(kInf, 0, 10, 10), false, 0},
        {CGRect(kNaN, 0, 10, 10), false, 0},
        {CGRect(0, -kInf, 10, 10), false, 0},
        {CGRect(0, 0, kInf, 10), false, 0},
        {CGRect(0, 0, 10, kNaN), false, 0},
        {CGRect::null(), false, 0},
        {CGRect::infinite(), false, 0},
        {CGRect(-300, -200, 40, 20), true, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.origin.x << "," << c.rect.origin.y << " " << c.rect.size.width << "x"
                                        << c.rect.size.height);
        EXPECT_EQ(isUsableRect(c.rect), c.usable);
        EXPECT_EQ(usableRectArea(c.rect), c.area);
    }
}

AXSurfaceInputTarget target(CGPoint anchor = {50, 25}) {
    return {42, QStringLiteral("com.example.editor"), 7, CGRect(0, 0, 100, 100), anchor};
}

TEST(AXSurfaceInputModel, TargetValidity) {
    struct Case {
        const char* name;
        AXSurfaceInputTarget target;
        bool valid;
    };
    auto with = [](auto change) {
        AXSurfaceInputTarget t = target();
        change(t);
        return t;
    };
    const Case cases[] = {
        {"plain", target(), true},
        {"pid 0", with([](auto& t) { t.pid = 0; }), false},
        {"empty bundle", with([](auto& t) { t.bundleIdentifier.clear(); }), false},
        {"blank bundle passes", with([](auto& t) { t.bundleIdentifier = QStringLiteral("   "); }), true},
        {"window 0", with([](auto& t) { t.windowID = 0; }), false},
        {"unusable frame", with([](auto& t) { t.windowFrame = CGRect(0, 0, 0, 100); }), false},
        {"NaN anchor", target({kNaN, 10}), false},
        {"on right edge", target({100, 50}), true},
        {"just inside the margin", target({100.9, 50}), true},
        {"right of the margin", target({101, 50}), false},
        {"on the left margin", target({-1, 50}), true},
        {"left of the margin", target({-1.01, 50}), false},
        {"below the margin", target({50, 101}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.target.isValid(), c.valid);
    }
}

TEST(AXSurfaceInputModel, RebasingKeepsTheRelativeAnchorAndNormalisesTheBundle) {
    AXSurfaceInputTarget t = target({50, 25});
    t.bundleIdentifier = QStringLiteral(" Com.Example.Editor\n");
    const CGRect moved(200, 300, 400, 200);
    const auto rebased = t.rebased(moved);
    ASSERT_TRUE(rebased);
    EXPECT_EQ(rebased->anchorPoint, (CGPoint{400, 350}));
    EXPECT_EQ(rebased->bundleIdentifier, QStringLiteral("com.example.editor"));
    EXPECT_EQ(rebased->pid, 42);
    EXPECT_EQ(rebased->windowID, 7u);

    // The new frame is kept as given, negative size and all.
    const CGRect flipped(600, 300, -400, 200);
    const auto kept = t.rebased(flipped);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->windowFrame.size.width, -400);
    EXPECT_EQ(kept->anchorPoint, (CGPoint{400, 350}));
}

TEST(AXSurfaceInputModel, RebasingGivesNothingWhenTheResultIsNotATarget) {
    AXSurfaceInputTarget blanks = target();
    blanks.bundleIdentifier = QStringLiteral("  \t");
    ASSERT_TRUE(blanks.isValid());
    EXPECT_FALSE(blanks.rebased(CGRect(0, 0, 200, 200)));

    // 0.5 outside a 100-wide frame becomes 1.5 outside a 300-wide one.
    EXPECT_FALSE(target({100.5, 50}).rebased(CGRect(0, 0, 300, 100)));
    EXPECT_TRUE(target({100.5, 50}).rebased(CGRect(0, 0, 100, 100)));

    EXPECT_FALSE(target().rebased(CGRect(0, 0, 0, 100)));
    EXPECT_FALSE(target({200, 50}).rebased(CGRect(0, 0, 100, 100)));
}

TEST(AXSurfaceInputModel, SelectionHandlesAreNotPartOfTheValue) {
    AXSurfaceInputTreeCandidate a;
    a.facts.nodeID = 3;
    a.facts.role = QStringLiteral("AXTextArea");
    a.ancestorNodeIDs = {1, 2};
    AXSurfaceInputTreeCandidate b = a;
    a.selectionHandle = std::make_shared<AXSurfaceInputSelectionHandle>(AXElement(), 1.0);
    b.selectionHandle = std::make_shared<AXSurfaceInputSelectionHandle>(AXElement(), 2.0, QUuid::createUuid());
    EXPECT_EQ(a, b);
    b.ancestorNodeIDs = {2, 1};
    EXPECT_EQ(a, b);
    b.semanticIdentifier = QStringLiteral("body");
    EXPECT_NE(a, b);

    AXSurfaceInputResolution r1;
    r1.candidate = a.facts;
    AXSurfaceInputResolution r2 = r1;
    r1.selectionHandle = a.selectionHandle;
    EXPECT_EQ(r1, r2);
    r2.distanceMargin = 24;
    EXPECT_NE(r1, r2);
}

TEST(AXSurfaceInputModel, DescriptionsAndRawValues) {
    EXPECT_EQ((AXSurfaceInputReadBreakpoint{AXSurfaceInputReadStage::windows, std::nullopt}).description(), "windows");
    EXPECT_EQ((AXSurfaceInputReadBreakpoint{AXSurfaceInputReadStage::traversal, -25204}).description(),
              "traversal#-25204");
    const auto broken = AXSurfaceInputTreeReadFailure::incompleteTraversal({AXSurfaceInputReadStage::frame, -25202});
    EXPECT_EQ(broken.description(), "incompleteTraversal@frame#-25202");
    EXPECT_EQ(AXSurfaceInputTreeReadFailure(AXSurfaceInputTreeReadFailure::Kind::exactWindowMissing).description(),
              "exactWindowMissing");
    EXPECT_NE(broken,
              AXSurfaceInputTreeReadFailure::incompleteTraversal({AXSurfaceInputReadStage::frame, std::nullopt}));

    EXPECT_EQ(candidateSafetyFromString("blocker"), AXSurfaceInputCandidateSafety::blocker);
    EXPECT_EQ(candidateSafetyFromString("Safe"), std::nullopt);
    EXPECT_EQ(readStageFromString("ancestry"), AXSurfaceInputReadStage::ancestry);
    EXPECT_EQ(candidateProvenanceFromString("detachedFocusedExactOwner"),
              AXSurfaceInputCandidateProvenance::detachedFocusedExactOwner);
}

TEST(AXSurfaceInputModel, AFindingInTheWindowTreeWinsTheProvenanceMerge) {
    using P = AXSurfaceInputCandidateProvenance;
    EXPECT_EQ(mergedProvenance(P::detachedFocusedExactOwner, true), P::detachedFocusedExactOwner);
    EXPECT_EQ(mergedProvenance(P::detachedFocusedExactOwner, false), P::exactWindowGraph);
    EXPECT_EQ(mergedProvenance(P::exactWindowGraph, true), P::exactWindowGraph);
}

} // namespace
} // namespace ostrel
