#include "AXSurfaceFixture.h"
#include "delivery/AXSurfaceInputResolver.h"
#include "support/runtime/TestSupport.h"

#include <QThread>
#include <deque>

namespace ostrel {
namespace {

using test::advance;
using test::sim;
using test::uptime;
using Reason = AXSurfaceInputAbstentionReason;
using RK = Reason::Kind;
using Failure = AXSurfaceInputTreeReadFailure;
using FK = Failure::Kind;
using Profile = AXSurfaceInputCapabilityProfile;

// A reader that answers from a script, takes `cost` seconds on the clock per read and notes
// when each read began and with which limits.
class ScriptedReader : public AXSurfaceInputTreeReading {
public:
    AXSurfaceInputTreeReadResult readTree(const AXSurfaceInputTarget&, const AXSurfaceInputReadLimits& limits,
                                          const std::function<bool()>& shouldCancel) override {
        starts.push_back(uptime());
        usedLimits.push_back(limits);
        Clock::shared().blockFor(Clock::fromSeconds(cost));
        if (duringRead) duringRead();
        (void)shouldCancel;
        AXSurfaceInputTreeReadResult r = answers.size() > 1 ? answers.front() : answers.back();
        if (answers.size() > 1) answers.pop_front();
        return r;
    }
    std::deque<AXSurfaceInputTreeReadResult> answers;
    double cost = 0;
    std::function<void()> duringRead;
    std::vector<double> starts;
    std::vector<AXSurfaceInputReadLimits> usedLimits;
};

const CGRect kFrame(100, 100, 800, 600);

AXSurfaceInputTarget target() { return {42, QStringLiteral("com.example.editor"), 7, kFrame, {500, 400}}; }

AXSurfaceInputTreeSnapshot emptySnapshot(CGRect frame = kFrame) {
    AXSurfaceInputTreeSnapshot s;
    s.pid = 42;
    s.bundleIdentifier = QStringLiteral("com.example.editor");
    s.windowID = 7;
    s.windowFrame = frame;
    s.visitedCount = 12;
    return s;
}

AXSurfaceInputTreeSnapshot snapshotWithField(CGRect frame = kFrame) {
    auto s = emptySnapshot(frame);
    AXSurfaceInputTreeCandidate c;
    c.facts = {1,
               QStringLiteral("AXTextField"),
               std::nullopt,
               CGRect(frame.minX() + 300, frame.minY() + 290, 200, 24),
               3,
               true,
               true,
               true,
               true,
               true,
               true,
               true,
               false,
               std::nullopt,
               AXSurfaceInputCandidateProvenance::exactWindowGraph};
    c.selectionHandle = std::make_shared<AXSurfaceInputSelectionHandle>(AXElement(), uptime());
    s.candidates.push_back(c);
    return s;
}

const AXSurfaceInputAbstention& abstention(const AXSurfaceInputResolverOutcome& o) {
    return std::get<AXSurfaceInputAbstention>(o);
}

class ResolverTest : public testing::Test {
protected:
    std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
    AXSurfaceInputResolver resolver{reader};

    AXSurfaceInputResolverOutcome resolve(AXSurfaceInputTarget t = target(), std::function<bool()> cancel = {}) {
        return resolver.resolveWithSettleSchedule(t, Profile::completeWindowGraph, cancel);
    }
};

TEST_F(ResolverTest, RefusalsBeforeAndAfterTheReadAreAbstentions) {
    struct Case {
        const char* what;
        AXSurfaceInputTreeReadResult answer;
        std::function<AXSurfaceInputTarget()> makeTarget;
        std::function<bool()> cancel;
        Reason expected;
        std::size_t reads;
        bool snapshotDiagnostics;
    };
    auto mixedCase = emptySnapshot();
    mixedCase.bundleIdentifier = QStringLiteral("com.Example.editor");
    auto capped = snapshotWithField();
    capped.wasCapped = true;
    auto withPid0 = [] {
        auto t = target();
        t.pid = 0;
        return t;
    };
    const std::vector<Case> cases = {
        {"pid 0", snapshotWithField(), withPid0, {}, RK::invalidTarget, 0, false},
        {"stop from the start", snapshotWithField(), target, [] { return true; }, RK::cancelled, 0, false},
        {"bundle differs in case", mixedCase, target, {}, RK::exactWindowIdentityMismatch, 1, true},
        {"capped read",
         capped,
         target,
         {},
         Reason::readFailed(Failure::incompleteTraversal({AXSurfaceInputReadStage::traversal, std::nullopt})),
         1,
         true},
        {"timed out: not retried",
         Failure(FK::timedOut),
         target,
         {},
         Reason::readFailed(Failure(FK::timedOut)),
         1,
         false},
        {"moved too far", snapshotWithField(kFrame.offsetBy(200, 0)), target, {}, RK::windowGeometryDrift, 1, true},
    };
    for (const Case& c : cases) {
        reader->answers = {c.answer};
        reader->starts.clear();
        const auto outcome = resolve(c.makeTarget(), c.cancel);
        const auto& a = abstention(outcome);
        EXPECT_EQ(a.reason, c.expected) << c.what;
        EXPECT_EQ(a.target, c.makeTarget()) << c.what;
        EXPECT_EQ(a.diagnostics.outcome.abstained, c.expected) << c.what;
        EXPECT_EQ(a.diagnostics.visitedCount, c.snapshotDiagnostics ? 12 : 0) << c.what;
        EXPECT_EQ(reader->starts.size(), c.reads) << c.what;
    }
}

TEST_F(ResolverTest, AStopDuringTheReadDropsWhatItFound) {
    bool stop = false;
    reader->answers = {snapshotWithField()};
    reader->duringRead = [&] { stop = true; };
    EXPECT_EQ(abstention(resolve(target(), [&] { return stop; })).reason, Reason(RK::cancelled));
}

TEST_F(ResolverTest, ASettlingWindowIsReadAgainWhileTheBudgetAllows) {
    // No candidates each time: reads 0.12 s apart, four in all.
    reader->answers = {emptySnapshot()};
    const double start = uptime();
    EXPECT_EQ(abstention(resolve()).reason, Reason(RK::noCandidates));
    ASSERT_EQ(reader->starts.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(reader->starts[i] - start, 0.12 * double(i), 1e-6);

    // A broken-off read is retried; the retry's limits are what is left of the budget.
    reader->starts.clear();
    reader->usedLimits.clear();
    reader->cost = 0.3;
    reader->answers = {Failure::incompleteTraversal({AXSurfaceInputReadStage::ancestry, -25204}), snapshotWithField()};
    const auto outcome = resolve();
    ASSERT_TRUE(std::holds_alternative<AXSurfaceInputResolution>(outcome));
    ASSERT_EQ(reader->starts.size(), 2u);
    EXPECT_EQ(reader->usedLimits[0], (AXSurfaceInputReadLimits{4000, 0.8, 1.0}));
    EXPECT_NEAR(reader->usedLimits[1].scanTimeout, 0.58, 1e-6);
    EXPECT_NEAR(reader->usedLimits[1].messagingTimeout, 0.58, 1e-6);

    // Slow reads: no read starts when too little time is left for a wait and a read.
    reader->starts.clear();
    reader->answers = {emptySnapshot()};
    resolve();
    EXPECT_EQ(reader->starts.size(), 3u); // at 0, 0.42 and 0.84 s
}

TEST_F(ResolverTest, AStopDuringASettleWaitIsNoticedWithinASlice) {
    reader->answers = {emptySnapshot()};
    const double start = uptime();
    const auto outcome = resolve(target(), [&] { return uptime() - start >= 0.05; });
    EXPECT_EQ(abstention(outcome).reason, Reason(RK::cancelled));
    EXPECT_LE(uptime() - start, 0.05 + AXSurfaceInputResolver::settleSlice + 1e-9);
}

TEST_F(ResolverTest, WindowFramesAreTheSamePlacementWithinTheTolerances) {
    struct Case {
        CGRect old;
        CGRect fresh;
        bool compatible;
    };
    const CGRect w800(0, 0, 800, 600);
    const CGRect w300(0, 0, 300, 300);
    const CGRect w1000(0, 0, 1000, 600);
    const std::vector<Case> cases = {
        {w800, w800.offsetBy(50, 50), true},      // centre moved 70.7 of 72
        {w300, w300.offsetBy(40, 0), true},       // 48-point floor
        {w300, w300.offsetBy(50, 0), false},      // overlap 0.83 passes, centre does not
        {w1000, CGRect(130, 0, 740, 600), false}, // width ratio 0.74
        {w1000, CGRect(125, 0, 750, 600), true},  // 0.75 included
        {w800, CGRect(0, 0, 0, 600), false},      // unusable
    };
    for (const Case& c : cases)
        EXPECT_EQ(AXSurfaceInputResolver::windowFramesCompatible(c.old, c.fresh), c.compatible)
            << c.fresh.origin.x << "," << c.fresh.size.width;
}

TEST_F(ResolverTest, AResolutionKeepsTheTargetAsAskedAndCarriesTheResolversOwner) {
    reader->answers = {snapshotWithField(kFrame.offsetBy(10, 10))};
    const auto outcome = resolve();
    const auto& r = std::get<AXSurfaceInputResolution>(outcome);
    EXPECT_EQ(r.target, target());
    ASSERT_TRUE(r.selectionHandle);
    EXPECT_EQ(r.selectionHandle->ownerID(), resolver.ownerID());
}

TEST_F(ResolverTest, TheAsyncEntryRunsOnTheResolversQueueAndAnswersOnce) {
    reader->answers = {snapshotWithField()};
    QThread* askedOn = nullptr;
    bool onQueue = false;
    const auto outcome = test::await(resolver.resolve(target(), Profile::completeWindowGraph, [&] {
        askedOn = QThread::currentThread();
        onQueue = resolver.operationQueue().isCurrent();
        return false;
    }));
    EXPECT_TRUE(std::holds_alternative<AXSurfaceInputResolution>(outcome));
    EXPECT_TRUE(onQueue);
    EXPECT_NE(askedOn, QThread::currentThread());
    EXPECT_EQ(resolver.operationQueue().label(), QStringLiteral("com.ostrel.ax-surface-input-resolver"));
}

// The resolver over the simulated interface: budgets end a resolve with their result.
class ResolverBudgetTest : public test::AXSurfaceWorld {
protected:
    AXSurfaceInputResolver resolver;
};

TEST_F(ResolverBudgetTest, ASlowWindowEndsTheResolveWithinItsTimeBudget) {
    for (int i = 0; i < 300; ++i) sim().addElement(window, QStringLiteral("AXStaticText"), CGRect(120, 120, 10, 10));
    sim().setAccessibilityCallLatency(std::chrono::milliseconds(5));
    const double start = uptime();
    const auto outcome = resolver.resolveWithSettleSchedule(target(), Profile::completeWindowGraph, {});
    EXPECT_EQ(abstention(outcome).reason, Reason::readFailed(Failure(FK::timedOut)));
    EXPECT_LE(uptime() - start, 1.0 + 0.005 + 1e-9);
}

TEST_F(ResolverBudgetTest, AWindowLargerThanTheNodeLimitIsReadOnce) {
    const SimElementId group = sim().addElement(window, QStringLiteral("AXGroup"), CGRect(120, 120, 10, 10));
    for (int i = 0; i < 4100; ++i) sim().addElement(group, QStringLiteral("AXStaticText"), CGRect(120, 120, 10, 10));
    sim().clearAccessibilityCalls();
    const auto outcome = resolver.resolveWithSettleSchedule(target(), Profile::completeWindowGraph, {});
    const auto& a = abstention(outcome);
    EXPECT_EQ(a.reason,
              Reason::readFailed(Failure::incompleteTraversal({AXSurfaceInputReadStage::traversal, std::nullopt})));
    EXPECT_TRUE(a.diagnostics.wasCapped);
    EXPECT_EQ(a.diagnostics.visitedCount, 4000);
    EXPECT_EQ(sim().accessibilityCalls().filter(QStringLiteral("AXWindows")).size(), 1); // one read
}

} // namespace
} // namespace ostrel
