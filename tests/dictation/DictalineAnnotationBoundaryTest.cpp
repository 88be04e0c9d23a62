#include "dictation/DictalineAnnotationBoundary.h"
#include "dictation/DictalineScreenshotLeaseLedger.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

using Boundary = DictalineScheduledAnnotationBoundary;
using Outcome = Boundary::Outcome;
using Event = DictalineAnnotationEvent;

} // namespace

TEST(DictalineScheduledAnnotationBoundary, TheCompletionHearsEveryResolvedOutcomeAndTheHookOnlyAnAppliedOne) {
    struct Case {
        const char* name;
        std::optional<quint64> turnGeneration;
        std::optional<bool> admitted; // none: no admission check
        bool takesEffect;
        Outcome outcome;
        std::vector<bool> completions;
        int hooks;
    };
    const Case cases[] = {
        {"another generation", 8, true, true, Outcome::dropped, {}, 0},
        {"no turn", std::nullopt, std::nullopt, true, Outcome::dropped, {}, 0},
        {"admission refused", 7, false, true, Outcome::refused, {false}, 0},
        {"applied", 7, true, true, Outcome::applied, {true}, 1},
        {"applied without admission", 7, std::nullopt, true, Outcome::applied, {true}, 1},
        {"did not take effect", 7, true, false, Outcome::notApplied, {false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> completions;
        int hooks = 0;
        std::optional<DictalineAudioPoint> appliedAt;
        Boundary b;
        b.audioGeneration = 7;
        if (c.admitted) b.admission = [&c](DictalineAudioPoint p) { return p.frame == 40 && *c.admitted; };
        b.action = [](DictalineAudioPoint) { return Event::selectionCancelled(QUuid::createUuid(), 40); };
        b.completion = [&](bool applied) { completions.push_back(applied); };
        b.afterApply = [&] { ++hooks; };
        const Outcome outcome = b.resolve(40, c.turnGeneration, [&](const Event&, DictalineAudioPoint p) {
            appliedAt = p;
            return c.takesEffect;
        });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(completions, c.completions);
        EXPECT_EQ(hooks, c.hooks);
        EXPECT_EQ(appliedAt.has_value(), c.outcome == Outcome::applied || c.outcome == Outcome::notApplied);
    }
}

// A screenshot annotation whose capture finished before the moment it was asked for: the
// lease refuses the commit, the completion retires the pending annotation and cancels its
// selection, and the same turn can open the next screenshot at once.
TEST(DictalineScheduledAnnotationBoundary, ARefusedScreenshotCommitLeavesNoPendingEntry) {
    DictalineAnnotationTurn turn(1.2, 1);
    DictalineScreenshotLeaseLedger ledger;
    ledger.begin(QStringLiteral("S"));
    QHash<QUuid, QUuid> pendingScreenshots; // lease id -> selection token
    const auto applyAt = [&](const Event& e, DictalineAudioPoint) { return turn.apply(e).applied; };
    const auto open = [&](DictalineAudioPoint at) -> std::optional<DictalineScreenshotLease> {
        if (!pendingScreenshots.isEmpty()) return std::nullopt;
        auto lease = ledger.acquire(QUuid::createUuid(), at);
        if (!lease) return std::nullopt;
        const QUuid token = QUuid::createUuid();
        pendingScreenshots.insert(lease->id, token);
        EXPECT_TRUE(turn.apply(Event::selectionBegan(token, at)).applied);
        return lease;
    };

    turn.apply(Event::acceptedPCM(1, {0, 1600}, 16000, true));
    const auto lease = open(1600);
    ASSERT_TRUE(lease);
    const QUuid token = pendingScreenshots.value(lease->id);
    int hooks = 0;
    Boundary commit;
    commit.audioGeneration = 1;
    commit.admission = [&](DictalineAudioPoint p) { return ledger.commit(*lease, p).has_value(); };
    commit.action = [&](DictalineAudioPoint p) { return Event::materialCommitted(token, QUuid::createUuid(), p); };
    commit.completion = [&](bool applied) {
        if (!applied) turn.apply(Event::selectionCancelled(token, turn.projection().currentAudioOffset));
        pendingScreenshots.remove(lease->id);
    };
    commit.afterApply = [&] { ++hooks; };

    // Resolved at a point before the one the screenshot was asked for.
    EXPECT_EQ(commit.resolve(800, turn.audioGeneration(), applyAt), Outcome::refused);
    EXPECT_TRUE(pendingScreenshots.isEmpty());
    EXPECT_TRUE(ledger.pendingByID.isEmpty());
    EXPECT_EQ(hooks, 0);
    EXPECT_FALSE(turn.projection().pendingSelectionToken) << "the selection does not stay open";

    EXPECT_TRUE(open(1600)) << "a second screenshot of the same turn still opens";
}
