#include "AXSurfaceFixture.h"
#include "delivery/AXSurfaceInputScanContext.h"
#include "delivery/AXSurfaceInputTreeReader.h"

#include <limits>

namespace ostrel {
namespace {

using test::advance;
using test::manualClock;
using test::sim;
using Failure = AXSurfaceInputTreeReadFailure;
using FK = Failure::Kind;
using Stage = AXSurfaceInputReadStage;

Accessibility& ax() { return Platform::shared().accessibility(); }

class ScanContextTest : public test::AXSurfaceWorld {};

TEST_F(ScanContextTest, EachMessageGetsTheTimeLeftWithinTheLimitAndTheFloor) {
    ScanContext ctx(ax(), 10, 0.8, 0.5);
    ASSERT_TRUE(ctx.armMessagingTimeout(handle(field)));
    EXPECT_FLOAT_EQ(sim().messagingTimeout(field), 0.5f);
    advance(0.499);
    ASSERT_TRUE(ctx.armMessagingTimeout(handle(field)));
    EXPECT_FLOAT_EQ(sim().messagingTimeout(field), 0.002f);
    advance(0.001);
    EXPECT_FALSE(ctx.armMessagingTimeout(handle(field)));
    EXPECT_EQ(ctx.failure(), Failure(FK::timedOut));

    for (double limit : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
        ScanContext bad(ax(), 10, limit, 1.0);
        EXPECT_FALSE(bad.armMessagingTimeout(handle(field))) << limit;
        EXPECT_EQ(bad.failure(), Failure(FK::timedOut)) << limit;
    }
}

TEST_F(ScanContextTest, FailuresAreRecordedByOneRuleAndTheFirstWins) {
    struct Case {
        const char* what;
        std::function<void(ScanContext&)> read;
        std::optional<Failure> expected;
    };
    const SimElementId other = sim().addElement(window, QStringLiteral("AXGroup"), CGRect(0, 0, 0, 20));
    const std::vector<Case> cases = {
        {"strict role read, unsupported",
         [&](ScanContext& c) {
             sim().failCalls(field, AXError::attributeUnsupported, AXNames::role);
             EXPECT_FALSE(c.readString(AXNames::role, handle(field), false));
         },
         Failure::incompleteTraversal({Stage::prepare, -25205})},
        {"tolerant subrole read, unsupported",
         [&](ScanContext& c) {
             sim().failCalls(field, AXError::attributeUnsupported, AXNames::subrole);
             EXPECT_FALSE(c.readString(AXNames::subrole, handle(field), true));
         },
         std::nullopt},
        {"position without value: no frame, size not asked",
         [&](ScanContext& c) {
             sim().failCalls(field, AXError::noValue, AXNames::position);
             sim().clearAccessibilityCalls();
             EXPECT_FALSE(c.readFrame(handle(field)));
             EXPECT_FALSE(sim().accessibilityCalls().join(u',').contains(QStringLiteral("AXSize")));
         },
         std::nullopt},
        {"empty frame", [&](ScanContext& c) { EXPECT_FALSE(c.readFrame(handle(other))); }, std::nullopt},
        {"children shorter than their count",
         [&](ScanContext& c) {
             std::vector<AXValue> five, four;
             for (int i = 0; i < 5; ++i) five.emplace_back(handle(field));
             four = std::vector<AXValue>(five.begin(), five.end() - 1);
             sim().changeBetweenCalls(window, AXNames::children, {AXValue(five), AXValue(four)});
             EXPECT_EQ(c.childCount(handle(window)), 5);
             EXPECT_TRUE(c.children(handle(window), 5).empty());
         },
         Failure::incompleteTraversal({Stage::prepare, std::nullopt})},
        {"interface disabled, even when tolerant",
         [&](ScanContext& c) {
             sim().failCalls(field, AXError::apiDisabled, AXNames::subrole);
             EXPECT_FALSE(c.readString(AXNames::subrole, handle(field), true));
         },
         Failure(FK::accessibilityUnavailable)},
        {"parent of the wrong type",
         [&](ScanContext& c) {
             sim().changeBetweenCalls(field, AXNames::parent, {AXValue(QStringLiteral("not an element"))});
             EXPECT_FALSE(c.readElement(AXNames::parent, handle(field)));
         },
         Failure::incompleteTraversal({Stage::prepare, std::nullopt})},
        {"a later failure does not replace the first",
         [&](ScanContext& c) {
             c.recordMalformedValue();
             c.record(AXError::apiDisabled, false);
         },
         Failure::incompleteTraversal({Stage::prepare, std::nullopt})},
    };
    for (const Case& c : cases) {
        sim().clearFailures(field);
        sim().changeBetweenCalls(window, AXNames::children, {});
        sim().changeBetweenCalls(field, AXNames::parent, {});
        ScanContext ctx(ax(), 10, 0.8, 1.0);
        c.read(ctx);
        EXPECT_EQ(ctx.failure(), c.expected) << c.what;
    }
}

TEST_F(ScanContextTest, ACallAnsweredAfterTheDeadlineEndsTheReadAndNothingMoreIsSent) {
    // 1 ms left arms the 2 ms floor, so a 1.5 ms answer comes back successfully but late.
    ScanContext ctx(ax(), 10, 0.8, 0.001);
    sim().answerLate(field, std::chrono::microseconds(1500));
    EXPECT_EQ(ctx.readString(AXNames::role, handle(field), false), QStringLiteral("AXTextField"));
    EXPECT_EQ(ctx.failure(), Failure(FK::timedOut));
    sim().clearAccessibilityCalls();
    EXPECT_FALSE(ctx.readString(AXNames::subrole, handle(field), true));
    EXPECT_EQ(ctx.childCount(handle(field)), 0);
    EXPECT_TRUE(sim().accessibilityCalls().isEmpty());
}

TEST_F(ScanContextTest, ElapsedTimeIsRoundedHalfAwayFromZero) {
    ScanContext ctx(ax(), 10, 0.8, 1.0);
    manualClock().advance(std::chrono::microseconds(12500));
    EXPECT_EQ(ctx.elapsedMilliseconds(), 13);
}

class TreeReaderTest : public test::AXSurfaceWorld {
protected:
    AXSurfaceInputTreeReadResult read(const AXSurfaceInputTarget& t, AXSurfaceInputReadLimits limits = {4000, 0.8, 1.0},
                                      std::function<bool()> cancel = {}) {
        return reader.readTree(t, limits, cancel);
    }
    AXSurfaceInputTreeReadResult read(AXSurfaceInputReadLimits limits = {4000, 0.8, 1.0}) {
        return read(target(), limits);
    }
    static AXSurfaceInputTreeSnapshot snapshot(const AXSurfaceInputTreeReadResult& r) {
        return std::get<AXSurfaceInputTreeSnapshot>(r);
    }
    static std::optional<Failure> failure(const AXSurfaceInputTreeReadResult& r) {
        if (const auto* f = std::get_if<Failure>(&r)) return *f;
        return std::nullopt;
    }
    const AXSurfaceInputTreeCandidate* candidateFor(const AXSurfaceInputTreeSnapshot& s, SimElementId id) const {
        for (const auto& c : s.candidates)
            if (sim().idOf(c.selectionHandle->element()) == id) return &c;
        return nullptr;
    }

    AXSystemSurfaceInputTreeReader reader;
};

TEST_F(TreeReaderTest, AReadFindsTheTextInputsOfTheExactWindowWithTheirFacts) {
    const SimElementId group = sim().addElement(window, QStringLiteral("AXGroup"), CGRect(400, 380, 400, 60));
    sim().removeElement(field);
    field = sim().addTextField(group, CGRect(500, 400, 200, 24));
    sim().setAttribute(field, AXNames::identifier, QStringLiteral("title "));
    const SimElementId area = sim().addTextField(window, CGRect(150, 600, 1000, 250), {}, QStringLiteral("AXTextArea"));
    sim().focus(area);

    const auto r = read(target({700, 700}));
    ASSERT_FALSE(failure(r)) << failure(r)->description().toStdString();
    const auto& s = snapshot(r);
    EXPECT_EQ(s.windowFrame, kWindowFrame);
    EXPECT_EQ(s.visitedCount, 4);
    EXPECT_FALSE(s.wasCapped);
    ASSERT_EQ(s.candidates.size(), 2u);
    // Breadth first: the area (depth 1) is met before the field inside the group.
    EXPECT_EQ(s.candidates[0].facts.nodeID, 1u);
    EXPECT_EQ(s.candidates[1].facts.nodeID, 2u);
    const auto* a = candidateFor(s, area);
    const auto* f = candidateFor(s, field);
    ASSERT_TRUE(a && f);
    // The area lies under the anchor and has the focus: one record carries both.
    EXPECT_TRUE(a->facts.isDirectHitAncestor);
    EXPECT_TRUE(a->facts.isFocused);
    EXPECT_EQ(a->facts.depth, 1);
    EXPECT_EQ(f->facts.depth, 2);
    EXPECT_EQ(f->facts.isEnabled, true);
    EXPECT_EQ(f->facts.isFocusSettable, true);
    EXPECT_EQ(f->semanticIdentifier, QStringLiteral("title "));
    // A 400 x 60 group around a 200 x 24 field in a 1200 x 800 window is its compact container.
    EXPECT_EQ(f->facts.compactFrame, CGRect(400, 380, 400, 60));
    EXPECT_FALSE(f->selectionHandle->ownerID());

    // Node ids start at 1 again in the next read.
    EXPECT_EQ(snapshot(read(target({700, 700}))).candidates.front().facts.nodeID, 1u);
    // The two attributes that open an application's tree stay on.
    EXPECT_EQ(sim().attribute(sim().applicationElement(pid), AXNames::manualAccessibility), AXValue(true));
    EXPECT_EQ(sim().attribute(sim().applicationElement(pid), AXNames::enhancedUserInterface), AXValue(true));
}

TEST_F(TreeReaderTest, WrongTargetsAndWindowsFailAtTheirStage) {
    const qint64 other = sim().launch(QStringLiteral("com.example.other"), QStringLiteral("Other"), false);
    struct Case {
        const char* what;
        std::function<AXSurfaceInputTreeReadResult()> run;
        Failure expected;
        bool silent = false; // no message sent
    };
    const std::vector<Case> cases = {
        {"anchor 2 points outside",
         [&] {
             return read(target({98, 500}));
         },
         Failure(FK::invalidTarget), true},
        {"node limit 0",
         [&] {
             return read({0, 0.8, 1.0});
         },
         Failure(FK::invalidTarget), true},
        {"scan time-out not finite",
         [&] {
             return read({10, 0.8, std::numeric_limits<double>::quiet_NaN()});
         },
         Failure(FK::invalidTarget), true},
        {"process gone",
         [&] {
             auto t = target();
             t.pid = 4242;
             return read(t, {4000, 0.8, 1.0});
         },
         Failure(FK::processMissing), true},
        {"target identifier with a capital",
         [&] {
             auto t = target();
             t.bundleIdentifier = QStringLiteral("com.Example.editor");
             return read(t, {4000, 0.8, 1.0});
         },
         Failure(FK::processIdentityMismatch), true},
        {"window owned by another process",
         [&] {
             sim().setElementProcess(window, other);
             return read();
         },
         Failure(FK::exactWindowMissing)},
        {"window moved away",
         [&] {
             sim().moveWindow(windowNumber, CGRect(2000, 100, 1200, 800));
             return read();
         },
         Failure(FK::exactWindowMissing)},
        {"interface disabled",
         [&] {
             sim().setTrusted(false);
             return read();
         },
         Failure(FK::accessibilityUnavailable)},
    };
    for (const Case& c : cases) {
        sim().setElementProcess(window, pid);
        sim().moveWindow(windowNumber, kWindowFrame);
        sim().setTrusted(true);
        sim().clearAccessibilityCalls();
        EXPECT_EQ(failure(c.run()), c.expected) << c.what;
        if (c.silent) {
            EXPECT_TRUE(sim().accessibilityCalls().isEmpty()) << c.what;
        }
    }
}

TEST_F(TreeReaderTest, ABundleIdentifierMatchesWhenOnlyTheApplicationsHasCapitals) {
    const qint64 mixed = sim().launch(QStringLiteral("com.Example.Mixed"), QStringLiteral("Mixed"));
    const quint32 number = sim().addWindow(mixed, kWindowFrame);
    sim().addTextField(sim().windowElement(number), kFieldFrame);
    const AXSurfaceInputTarget t{qint32(mixed), QStringLiteral("com.example.mixed"), number, kWindowFrame, {610, 412}};
    EXPECT_EQ(snapshot(read(t, {4000, 0.8, 1.0})).candidates.size(), 1u);
}

TEST_F(TreeReaderTest, TheNodeLimitCapsTheWalk) {
    sim().removeElement(field);
    for (int i = 0; i < 10; ++i)
        sim().addElement(window, QStringLiteral("AXButton"), CGRect(120 + 30 * i, 120, 20, 20));

    const auto one = snapshot(read({1, 0.8, 1.0}));
    EXPECT_EQ(one.visitedCount, 1);
    EXPECT_TRUE(one.wasCapped);

    // Five nodes: the window and the first four children; the rest are cut.
    sim().clearAccessibilityCalls();
    const auto five = snapshot(read({5, 0.8, 1.0}));
    EXPECT_EQ(five.visitedCount, 5);
    EXPECT_TRUE(five.wasCapped);

    // A child listed twice is visited once.
    const SimElementId only = sim().addTextField(window, kFieldFrame);
    sim().changeBetweenCalls(window, AXNames::children, {AXValue(std::vector<AXValue>{handle(only), handle(only)})});
    const auto twice = snapshot(read());
    EXPECT_EQ(twice.visitedCount, 2);
    EXPECT_EQ(twice.candidates.size(), 1u);
}

TEST_F(TreeReaderTest, ToolbarsMarkTheirFieldsAndHaveNoCompactFrame) {
    const SimElementId toolbar = sim().addElement(window, QStringLiteral("AXToolbar"), CGRect(100, 100, 1200, 40));
    const SimElementId search =
        sim().addTextField(toolbar, CGRect(900, 108, 200, 24), {}, QStringLiteral("AXSearchField"));
    const auto s = snapshot(read());
    const auto* c = candidateFor(s, search);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->facts.isToolbarDescendant);
    EXPECT_FALSE(c->facts.compactFrame);
    EXPECT_FALSE(candidateFor(s, field)->facts.isToolbarDescendant);
}

TEST_F(TreeReaderTest, ADetachedFocusedTextAreaIsTakenOnlyWhenItsOwnerIsTheWindow) {
    // Outside the window's tree, but owned by the window by its attributes.
    const SimElementId app = sim().applicationElement(pid);
    const quint32 otherNumber = sim().addWindow(pid, CGRect(1400, 100, 400, 400));
    sim().raiseWindow(windowNumber);
    struct Case {
        const char* what;
        QString role;
        SimElementId owner;
        bool recorded;
        bool jumpsBetweenReads = false;
    };
    const std::vector<Case> cases = {
        {"text area owned by the window", QStringLiteral("AXTextArea"), window, true},
        {"text field", QStringLiteral("AXTextField"), window, false},
        {"text area owned by another window", QStringLiteral("AXTextArea"), sim().windowElement(otherNumber), false},
        {"text area that moved between the two reads", QStringLiteral("AXTextArea"), window, false, true},
    };
    for (const Case& c : cases) {
        const SimElementId detached = sim().addTextField(app, CGRect(150, 450, 1000, 300), {}, c.role);
        sim().setAttribute(detached, AXNames::window, handle(c.owner));
        sim().setAttribute(detached, AXNames::topLevelUIElement, handle(c.owner));
        if (c.jumpsBetweenReads)
            sim().changeBetweenCalls(detached, AXNames::position,
                                     {AXValue(CGPoint{150, 450}), AXValue(CGPoint{150, 150})});
        sim().focus(detached);
        const auto r = read();
        ASSERT_FALSE(failure(r)) << c.what;
        const auto s = snapshot(r);
        const auto* found = candidateFor(s, detached);
        EXPECT_EQ(found != nullptr, c.recorded) << c.what;
        if (found) {
            EXPECT_EQ(found->facts.provenance, AXSurfaceInputCandidateProvenance::detachedFocusedExactOwner);
            EXPECT_TRUE(found->facts.isFocused);
        }
        sim().removeElement(detached);
    }
}

TEST_F(TreeReaderTest, BrokenAnswersDuringTheWalkEndTheRead) {
    struct Case {
        const char* what;
        std::function<void()> script;
        Failure expected;
    };
    const std::vector<Case> cases = {
        {"child list shorter than its count",
         [&] {
             const SimElementId extra = sim().addElement(window, QStringLiteral("AXGroup"));
             sim().changeBetweenCalls(window, AXNames::children,
                                      {AXValue(std::vector<AXValue>{handle(field), handle(extra)}),
                                       AXValue(std::vector<AXValue>{handle(field)})});
         },
         Failure::incompleteTraversal({Stage::traversal, std::nullopt})},
        {"role unsupported", [&] { sim().failCalls(field, AXError::attributeUnsupported, AXNames::role); },
         Failure::incompleteTraversal({Stage::traversal, -25205})},
        {"every call slow: the budget runs out",
         [&] { sim().setAccessibilityCallLatency(std::chrono::milliseconds(30)); }, Failure(FK::timedOut)},
    };
    for (const Case& c : cases) {
        sim().changeBetweenCalls(window, AXNames::children, {});
        sim().clearFailures(field);
        sim().setAccessibilityCallLatency({});
        c.script();
        const double started = test::uptime();
        EXPECT_EQ(failure(read(target({200, 800}), {4000, 0.8, 0.2})), c.expected) << c.what;
        EXPECT_LT(test::uptime() - started, 0.3) << c.what; // never more than a message past the budget
    }
}

TEST_F(TreeReaderTest, CancellingAfterTheWindowIsFoundReadsNothingOfItsTree) {
    int asked = 0;
    sim().clearAccessibilityCalls();
    const auto r = read(target(), {4000, 0.8, 1.0}, [&] { return ++asked == 2; });
    EXPECT_EQ(failure(r), Failure(FK::cancelled));
    for (const QString& call : sim().accessibilityCalls()) {
        EXPECT_FALSE(call.startsWith(AXNames::children)) << call.toStdString();
        EXPECT_NE(call, QStringLiteral("AXRole %1").arg(field));
    }
}

} // namespace
} // namespace ostrel
