#include "delivery/AXSurfaceInputResolver.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel {
namespace {

using Safety = AXSurfaceInputCandidateSafety;
using Profile = AXSurfaceInputCapabilityProfile;
using Reason = AXSurfaceInputAbstentionReason::Kind;

const CGRect kWindow(0, 0, 1000, 1000);
const CGPoint kAnchor{500, 500};

AXSurfaceInputTarget target() { return {42, QStringLiteral("com.example.editor"), 7, kWindow, kAnchor}; }

// An enabled, editable, focusable text field well inside the window.
AXSurfaceInputCandidateFacts field(quint64 node, CGRect frame, QString role = QStringLiteral("AXTextField")) {
    AXSurfaceInputCandidateFacts f;
    f.nodeID = node;
    f.role = std::move(role);
    f.frame = frame;
    f.depth = 3;
    f.isEnabled = true;
    f.isEditable = true;
    f.isFocusSettable = true;
    f.isValueSettable = true;
    f.isSelectedTextSettable = true;
    return f;
}

// A 100x20 input whose left edge lies `distance` points right of the anchor.
CGRect rightOfAnchor(double distance) { return CGRect(kAnchor.x + distance, 490, 100, 20); }

AXSurfaceInputTreeCandidate candidate(AXSurfaceInputCandidateFacts facts,
                                      std::optional<QString> identifier = std::nullopt, QSet<quint64> ancestors = {}) {
    return {std::move(facts), std::move(identifier), std::move(ancestors), nullptr};
}

AXSurfaceInputTreeSnapshot snapshot(std::vector<AXSurfaceInputTreeCandidate> candidates) {
    AXSurfaceInputTreeSnapshot s{
        42, QStringLiteral("com.example.editor"), 7, kWindow, std::move(candidates), 120, false, 9};
    return s;
}

Safety rate(const AXSurfaceInputCandidateFacts& f, Profile profile = Profile::completeWindowGraph) {
    return AXSurfaceInputResolver::rateSafety(f, target(), profile, 3999);
}

TEST(AXSurfaceInputChoice, SafetyRating) {
    using Change = std::function<void(AXSurfaceInputCandidateFacts&)>;
    struct Case {
        const char* name;
        Change change;
        Safety expected;
    };
    const CGRect inside(100, 100, 100, 20);
    const Case cases[] = {
        {"plain field", [](auto&) {}, Safety::safe},
        {"secure field whatever its evidence", [](auto& f) { f.subrole = QStringLiteral("AXSecureTextField"); },
         Safety::blocker},
        {"search field", [](auto& f) { f.role = QStringLiteral("AXSearchField"); }, Safety::blocker},
        {"combo box", [](auto& f) { f.role = QStringLiteral("AXComboBox"); }, Safety::blocker},
        {"search field 80% inside",
         [](auto& f) {
             f.role = QStringLiteral("AXSearchField");
             f.frame = CGRect(-20, 100, 100, 20);
         },
         Safety::ineligible},
        {"static text", [](auto& f) { f.role = QStringLiteral("AXStaticText"); }, Safety::ineligible},
        {"role differs in case", [](auto& f) { f.role = QStringLiteral("axtextfield"); }, Safety::ineligible},
        {"empty frame", [](auto& f) { f.frame = CGRect(100, 100, 0, 20); }, Safety::ineligible},
        {"84% inside", [](auto& f) { f.frame = CGRect(-16, 100, 100, 20); }, Safety::ineligible},
        {"85% inside", [](auto& f) { f.frame = CGRect(-15, 100, 100, 20); }, Safety::safe},
        {"45% of the window", [](auto& f) { f.frame = CGRect(0, 0, 1000, 450); }, Safety::safe},
        {"46% of the window", [](auto& f) { f.frame = CGRect(0, 0, 1000, 460); }, Safety::blocker},
        {"in a toolbar", [](auto& f) { f.isToolbarDescendant = true; }, Safety::blocker},
        {"depth 3999", [](auto& f) { f.depth = 3999; }, Safety::safe},
        {"depth 4000", [](auto& f) { f.depth = 4000; }, Safety::ineligible},
        {"negative depth", [](auto& f) { f.depth = -1; }, Safety::ineligible},
        {"editable absent, selected text settable",
         [](auto& f) {
             f.isEditable.reset();
             f.isValueSettable.reset();
         },
         Safety::safe},
        {"editable absent, nothing known settable",
         [](auto& f) {
             f.isEditable.reset();
             f.isValueSettable.reset();
             f.isSelectedTextSettable.reset();
         },
         Safety::blocker},
        {"editable, both writes known impossible",
         [](auto& f) {
             f.isValueSettable = false;
             f.isSelectedTextSettable = false;
         },
         Safety::blocker},
        {"editable, writes unknown",
         [](auto& f) {
             f.isValueSettable.reset();
             f.isSelectedTextSettable.reset();
         },
         Safety::safe},
        {"not editable", [](auto& f) { f.isEditable = false; }, Safety::blocker},
        {"focus settable absent", [](auto& f) { f.isFocusSettable.reset(); }, Safety::blocker},
        {"enabled absent", [](auto& f) { f.isEnabled.reset(); }, Safety::blocker},
        {"detached text field",
         [](auto& f) { f.provenance = AXSurfaceInputCandidateProvenance::detachedFocusedExactOwner; }, Safety::blocker},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AXSurfaceInputCandidateFacts f = field(1, inside);
        c.change(f);
        EXPECT_EQ(rate(f), c.expected);
    }

    AXSurfaceInputCandidateFacts detached = field(1, inside, QStringLiteral("AXTextArea"));
    detached.provenance = AXSurfaceInputCandidateProvenance::detachedFocusedExactOwner;
    EXPECT_EQ(rate(detached, Profile::completeWindowGraph), Safety::blocker);
    EXPECT_EQ(rate(detached, Profile::detachedFocusedSingleDraft), Safety::safe);
    detached.role = QStringLiteral("AXTextField");
    EXPECT_EQ(rate(detached, Profile::detachedFocusedSingleDraft), Safety::blocker);
}

TEST(AXSurfaceInputChoice, TheNearestInputMustWinByTheMargin) {
    const AXSurfaceInputResolver resolver;
    struct Case {
        double near, far;
        bool resolved;
    };
    for (const Case c : {Case{10, 33, false}, Case{10, 34, true}}) {
        SCOPED_TRACE(c.far);
        const auto outcome = resolver.chooseInput(
            snapshot({candidate(field(1, rightOfAnchor(c.far))), candidate(field(2, rightOfAnchor(c.near)))}), target(),
            Profile::completeWindowGraph);
        if (c.resolved) {
            const auto& r = std::get<AXSurfaceInputResolution>(outcome);
            EXPECT_EQ(r.candidate.nodeID, 2u);
            EXPECT_EQ(r.anchorDistance, 10);
            EXPECT_EQ(r.distanceMargin, 24);
            EXPECT_TRUE(r.diagnostics.outcome.isSelected());
            EXPECT_EQ(r.diagnostics.semanticSafeCandidateCount, 2);
            EXPECT_EQ(r.target, target());
        } else {
            const auto& a = std::get<AXSurfaceInputAbstention>(outcome);
            EXPECT_EQ(a.reason.kind, Reason::ambiguousNearestCandidates);
            EXPECT_EQ(a.diagnostics.topTwoDistanceMargin, 23);
            EXPECT_EQ(a.diagnostics.selectedNodeID, 2u);
            EXPECT_EQ(a.diagnostics.selectedDistance, 10);
            EXPECT_FALSE(a.diagnostics.nearestBlockerDistance);
        }
    }
}

TEST(AXSurfaceInputChoice, NestedElementsOfOneInputAreOneEndpoint) {
    const AXSurfaceInputResolver resolver;
    const CGRect outerFrame(400, 400, 200, 200);
    const CGRect innerFrame(405, 400, 195, 200); // 97.5 % overlap
    auto outer = candidate(field(1, outerFrame, QStringLiteral("AXTextArea")), QStringLiteral("body"));
    auto inner = candidate(field(2, innerFrame, QStringLiteral("AXTextArea")), QStringLiteral("body "), {1});
    inner.facts.depth = 4;

    const auto merged = resolver.chooseInput(snapshot({outer, inner}), target(), Profile::completeWindowGraph);
    const auto& r = std::get<AXSurfaceInputResolution>(merged);
    EXPECT_EQ(r.candidate.nodeID, 2u);
    EXPECT_EQ(r.anchorDistance, 0);
    EXPECT_FALSE(r.distanceMargin);
    EXPECT_EQ(r.diagnostics.semanticSafeCandidateCount, 1);
    ASSERT_EQ(r.diagnostics.candidateDecisions.size(), 2u);
    EXPECT_EQ(r.diagnostics.candidateDecisions[0].semanticEndpointNodeID, 2u);
    EXPECT_EQ(r.diagnostics.candidateDecisions[1].semanticEndpointNodeID, 2u);

    inner.semanticIdentifier = QStringLiteral("footer");
    const auto split = resolver.chooseInput(snapshot({outer, inner}), target(), Profile::completeWindowGraph);
    const auto& a = std::get<AXSurfaceInputAbstention>(split);
    EXPECT_EQ(a.reason.kind, Reason::ambiguousNearestCandidates);
    EXPECT_EQ(a.diagnostics.topTwoDistanceMargin, 0);
}

TEST(AXSurfaceInputChoice, GroupMembershipIsAllToAll) {
    // 2 lies in 1 and 3 lies in 2, but 3 is not recorded inside 1: 3 is related to 2 only.
    const CGRect frame(400, 400, 200, 200);
    auto a = candidate(field(1, frame), QStringLiteral("x"));
    auto b = candidate(field(2, frame), QStringLiteral("x"), {1});
    auto c = candidate(field(3, frame), QStringLiteral("x"), {2});
    const auto groups = AXSurfaceInputResolver::semanticGroups({c, a, b});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), 2u);
    EXPECT_EQ(groups[0][0].facts.nodeID, 1u);
    EXPECT_EQ(groups[0][1].facts.nodeID, 2u);
    EXPECT_EQ(groups[1][0].facts.nodeID, 3u);
}

TEST(AXSurfaceInputChoice, TheEndpointTakesTheFocusedMembersHandleUnderItsResolversOwner) {
    const QUuid owner = QUuid::createUuid();
    const AXSurfaceInputResolver resolver(nullptr, owner);
    const CGRect frame(400, 400, 200, 200);
    auto outer = candidate(field(1, frame, QStringLiteral("AXTextArea")), QStringLiteral("body"), {9});
    outer.facts.isFocused = true;
    outer.selectionHandle = std::make_shared<AXSurfaceInputSelectionHandle>(AXElement(), 12.5);
    auto inner = candidate(field(2, frame, QStringLiteral("AXTextArea")), QStringLiteral("body"), {1});
    inner.selectionHandle = std::make_shared<AXSurfaceInputSelectionHandle>(AXElement(), 13.0);

    const auto endpoint = AXSurfaceInputResolver::semanticEndpoint({outer, inner});
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->facts.nodeID, 2u);
    EXPECT_EQ(endpoint->selectionHandle, outer.selectionHandle);
    EXPECT_EQ(endpoint->ancestorNodeIDs, (QSet<quint64>{1, 9}));

    const auto rOutcome = resolver.chooseInput(snapshot({outer, inner}), target(), Profile::completeWindowGraph);
    const auto& r = std::get<AXSurfaceInputResolution>(rOutcome);
    ASSERT_TRUE(r.selectionHandle);
    EXPECT_NE(r.selectionHandle, outer.selectionHandle);
    EXPECT_EQ(r.selectionHandle->capturedAt(), 12.5);
    EXPECT_EQ(r.selectionHandle->ownerID(), owner);

    const auto bareOutcome =
        resolver.chooseInput(snapshot({candidate(field(1, frame))}), target(), Profile::completeWindowGraph);
    const auto& bare = std::get<AXSurfaceInputResolution>(bareOutcome);
    EXPECT_FALSE(bare.selectionHandle);
}

TEST(AXSurfaceInputChoice, AWrapperLackingEvidenceIsAbsorbed) {
    const AXSurfaceInputResolver resolver;
    auto wrapper =
        candidate(field(1, CGRect(400, 400, 200, 200), QStringLiteral("AXTextArea")), QStringLiteral("body"));
    wrapper.facts.isFocusSettable.reset();
    auto text =
        candidate(field(2, CGRect(405, 400, 195, 200), QStringLiteral("AXTextArea")), QStringLiteral("body"), {1});
    ASSERT_EQ(rate(wrapper.facts), Safety::blocker);

    const auto rOutcome = resolver.chooseInput(snapshot({wrapper, text}), target(), Profile::completeWindowGraph);
    const auto& r = std::get<AXSurfaceInputResolution>(rOutcome);
    EXPECT_EQ(r.candidate.nodeID, 2u);
    EXPECT_FALSE(r.diagnostics.nearestBlockerDistance);
    EXPECT_EQ(r.diagnostics.candidateDecisions[0].safety, Safety::blocker);
    EXPECT_EQ(r.diagnostics.candidateDecisions[0].semanticEndpointNodeID, 2u);

    // A wrapper that is known not editable is no wrapper: it competes.
    wrapper.facts.isEditable = false;
    const auto aOutcome = resolver.chooseInput(snapshot({wrapper, text}), target(), Profile::completeWindowGraph);
    const auto& a = std::get<AXSurfaceInputAbstention>(aOutcome);
    EXPECT_EQ(a.reason.kind, Reason::unsafeCandidateCompetes);
    EXPECT_FALSE(a.diagnostics.candidateDecisions[0].semanticEndpointNodeID);
}

TEST(AXSurfaceInputChoice, ABlockerMustLieMoreThanTheMarginBeyondTheChoice) {
    const AXSurfaceInputResolver resolver;
    auto search = [](double distance) {
        return candidate(field(1, rightOfAnchor(distance), QStringLiteral("AXSearchField")));
    };
    const auto safe = candidate(field(2, rightOfAnchor(5)));

    const auto aOutcome = resolver.chooseInput(snapshot({search(29), safe}), target(), Profile::completeWindowGraph);
    const auto& a = std::get<AXSurfaceInputAbstention>(aOutcome);
    EXPECT_EQ(a.reason.kind, Reason::unsafeCandidateCompetes);
    EXPECT_EQ(a.diagnostics.nearestBlockerDistance, 29);
    EXPECT_EQ(a.diagnostics.blockerDistanceMargin, 24);
    EXPECT_FALSE(a.diagnostics.topTwoDistanceMargin);

    const auto rOutcome = resolver.chooseInput(snapshot({search(29.5), safe}), target(), Profile::completeWindowGraph);
    const auto& r = std::get<AXSurfaceInputResolution>(rOutcome);
    EXPECT_EQ(r.diagnostics.blockerDistanceMargin, 24.5);
    EXPECT_EQ(r.diagnostics.selectedFrame, rightOfAnchor(5));
}

TEST(AXSurfaceInputChoice, AbstentionsBeforeAnyChoice) {
    const AXSurfaceInputResolver resolver;
    auto blocker = candidate(field(1, rightOfAnchor(40), QStringLiteral("AXComboBox")));
    auto text = candidate(field(2, CGRect(-500, 0, 100, 20), QStringLiteral("AXStaticText")));
    const auto noneOutcome = resolver.chooseInput(snapshot({blocker, text}), target(), Profile::completeWindowGraph);
    const auto& none = std::get<AXSurfaceInputAbstention>(noneOutcome);
    EXPECT_EQ(none.reason.kind, Reason::noEligibleCandidates);
    EXPECT_EQ(none.diagnostics.nearestBlockerDistance, 40);
    EXPECT_EQ(none.diagnostics.semanticSafeCandidateCount, 0);
    EXPECT_EQ(none.diagnostics.candidateCount, 2);
    EXPECT_FALSE(none.diagnostics.blockerDistanceMargin);
    ASSERT_EQ(none.diagnostics.candidateDecisions.size(), 2u);
    EXPECT_EQ(none.diagnostics.candidateDecisions[1].safety, Safety::ineligible);

    const auto emptyOutcome = resolver.chooseInput(snapshot({}), target(), Profile::completeWindowGraph);
    const auto& empty = std::get<AXSurfaceInputAbstention>(emptyOutcome);
    EXPECT_EQ(empty.reason.kind, Reason::noCandidates);

    auto drifted = snapshot({candidate(field(1, rightOfAnchor(5)))});
    drifted.windowFrame = CGRect(0, 0, 0, 0);
    const auto driftOutcome = resolver.chooseInput(drifted, target(), Profile::completeWindowGraph);
    const auto& drift = std::get<AXSurfaceInputAbstention>(driftOutcome);
    EXPECT_EQ(drift.reason.kind, Reason::windowGeometryDrift);
    EXPECT_EQ(drift.diagnostics.visitedCount, 120);
    EXPECT_EQ(drift.diagnostics.elapsedMilliseconds, 9);

    std::vector<AXSurfaceInputTreeCandidate> twelve;
    for (quint64 i = 1; i <= 12; ++i) twelve.push_back(candidate(field(i, rightOfAnchor(double(i)))));
    const auto summaryOutcome =
        AXSurfaceInputResolver::snapshotAbstention(Reason::exactWindowIdentityMismatch, target(), nullptr);
    const auto& summary = std::get<AXSurfaceInputAbstention>(summaryOutcome);
    EXPECT_EQ(summary.diagnostics.candidateCount, 0);
    const auto twelveSnapshot = snapshot(twelve);
    const auto countedOutcome =
        AXSurfaceInputResolver::snapshotAbstention(Reason::exactWindowIdentityMismatch, target(), &twelveSnapshot);
    const auto& counted = std::get<AXSurfaceInputAbstention>(countedOutcome);
    EXPECT_EQ(counted.diagnostics.candidateCount, 12);
    EXPECT_EQ(counted.diagnostics.semanticSafeCandidateCount, 12);
    EXPECT_TRUE(counted.diagnostics.candidateDecisions.empty());
    EXPECT_EQ(counted.diagnostics.outcome.abstained,
              AXSurfaceInputAbstentionReason(Reason::exactWindowIdentityMismatch));
}

TEST(AXSurfaceInputChoice, OverlayFrame) {
    const CGRect frame(300, 300, 100, 100);
    struct Case {
        const char* name;
        std::optional<CGRect> compact;
        bool usesCompact;
    };
    const Case cases[] = {
        {"encloses with 4 to spare", CGRect(296, 296, 108, 108), true},
        {"same size shifted 2 right", CGRect(302, 300, 100, 100), true},
        {"same size shifted 3 right", CGRect(303, 300, 100, 100), false},
        {"smaller than the frame", CGRect(310, 310, 80, 80), false},
        {"40% of the window", CGRect(0, 0, 1000, 400), false},
        {"mostly outside the window", CGRect(-200, 280, 620, 140), false},
        {"absent", std::nullopt, false},
        {"unusable", CGRect::null(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AXSurfaceInputCandidateFacts f = field(1, frame);
        f.compactFrame = c.compact;
        EXPECT_EQ(AXSurfaceInputResolver::overlayFrame(f, kWindow), c.usesCompact ? *c.compact : frame);
    }
}

} // namespace
} // namespace ostrel
