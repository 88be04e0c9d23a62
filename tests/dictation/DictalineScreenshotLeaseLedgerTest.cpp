#include "dictation/DictalineScreenshotLeaseLedger.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ostrel;

namespace {

using Ledger = DictalineScreenshotLeaseLedger;
using Phase = Ledger::Phase;
const QString S = QStringLiteral("S");

QUuid id(int n) { return QUuid(QStringLiteral("{%1-0000-0000-0000-000000000000}").arg(n, 8, 16, QLatin1Char('0'))); }

} // namespace

TEST(DictalineScreenshotLeaseLedger, Acquiring) {
    Ledger ledger;
    EXPECT_FALSE(ledger.acquire(id(1), 0)) << "no turn yet";
    ledger.begin(S);
    const auto lease = ledger.acquire(id(1), 10);
    ASSERT_TRUE(lease);
    EXPECT_EQ(*lease, (DictalineScreenshotLease{id(1), S, 1, 10}));
    EXPECT_FALSE(ledger.acquire(id(1), 20)) << "one lease per id";
    EXPECT_EQ(ledger.pendingByID.value(id(1)).intentPoint, DictalineAudioPoint(10));
    EXPECT_FALSE(ledger.acquire(id(2), -1));
}

TEST(DictalineScreenshotLeaseLedger, CommitsAreClampedToTheReleasePoint) {
    struct Case {
        const char* name;
        bool released;
        qint64 intent, commitAt;
        std::optional<qint64> placed;
        bool clamped;
    };
    const Case cases[] = {
        {"while recording", false, 900, 1200, 1200, false},
        {"at its own point", false, 900, 900, 900, false},
        {"placed before it was asked for", false, 900, 800, std::nullopt, false},
        {"after release, late", true, 900, 1200, 1000, true},
        {"after release, in time", true, 900, 950, 950, false},
        {"asked for after the release point", true, 1100, 1200, std::nullopt, false},
        {"after release, before its own point", true, 900, 850, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ledger ledger;
        ledger.begin(S);
        const auto lease = *ledger.acquire(id(1), c.intent);
        if (c.released) ledger.beginRelease(1000, 7);
        const auto commit = ledger.commit(lease, c.commitAt);
        EXPECT_EQ(commit.has_value(), c.placed.has_value());
        if (commit) {
            EXPECT_EQ(commit->commitPoint, DictalineAudioPoint(*c.placed));
            EXPECT_EQ(commit->wasClampedToRelease, c.clamped);
            EXPECT_EQ(commit->intentPoint, DictalineAudioPoint(c.intent));
        }
        EXPECT_TRUE(ledger.pendingByID.isEmpty()) << "committed or refused, the lease is used up";
        EXPECT_FALSE(ledger.cancel(lease));
        EXPECT_EQ(ledger.phase, c.released ? Phase::settled : Phase::accepting);
    }
}

TEST(DictalineScreenshotLeaseLedger, ARefusedCommitLeavesNothingPendingAndTheNextScreenshotOpens) {
    Ledger ledger;
    ledger.begin(S);
    const auto first = *ledger.acquire(id(1), 500);
    EXPECT_FALSE(ledger.commit(first, 400));
    EXPECT_TRUE(ledger.pendingByID.isEmpty());
    const auto second = ledger.acquire(id(2), 600);
    ASSERT_TRUE(second) << "the same turn takes another screenshot";
    EXPECT_TRUE(ledger.commit(*second, 700));
}

TEST(DictalineScreenshotLeaseLedger, DrainingAndSettling) {
    Ledger ledger;
    ledger.begin(S);
    const auto drained = ledger.beginRelease(100, 4);
    ASSERT_TRUE(drained);
    EXPECT_EQ(*drained, (DictalineScreenshotDrain{S, 1, 4, 100}));
    EXPECT_EQ(ledger.phase, Phase::settled);
    EXPECT_TRUE(ledger.isDrained(*drained)) << "nothing was pending";
    EXPECT_FALSE(ledger.beginRelease(200, 4)) << "only once per turn";

    ledger.begin(S);
    const auto b = *ledger.acquire(id(0xb), 1);
    ledger.acquire(id(0xa), 2);
    ledger.acquire(id(0xc), 3);
    const auto drain = *ledger.beginRelease(50, 4);
    EXPECT_EQ(ledger.phase, Phase::releasing);
    EXPECT_FALSE(ledger.isDrained(drain));
    EXPECT_FALSE(ledger.isDrained({QStringLiteral("T"), drain.generation, 4, 50})) << "another turn";
    EXPECT_FALSE(ledger.isDrained({S, drain.generation - 1, 4, 50})) << "another generation";
    EXPECT_TRUE(ledger.cancel(b));
    const auto abandoned = ledger.settle(drain);
    ASSERT_EQ(abandoned.size(), 2);
    EXPECT_EQ(abandoned[0].id, id(0xa)) << "in id order";
    EXPECT_EQ(abandoned[1].id, id(0xc));
    EXPECT_TRUE(ledger.isDrained(drain));
    EXPECT_TRUE(ledger.settle(drain).isEmpty());
}

TEST(DictalineScreenshotLeaseLedger, RebasingAndCancelling) {
    Ledger ledger;
    ledger.begin(S);
    ledger.acquire(id(2), 40);
    ledger.acquire(id(1), 30);
    EXPECT_TRUE(ledger.rebasePending(QStringLiteral("T"), ledger.generation, 0).isEmpty());
    EXPECT_TRUE(ledger.rebasePending(S, ledger.generation + 1, 0).isEmpty());
    EXPECT_TRUE(ledger.rebasePending(S, ledger.generation, -1).isEmpty());
    const auto rebased = ledger.rebasePending(S, ledger.generation, 0);
    ASSERT_EQ(rebased.size(), 2);
    EXPECT_EQ(rebased[0], (DictalineScreenshotLease{id(1), S, 1, 0}));
    EXPECT_EQ(rebased[1].intentPoint, DictalineAudioPoint(0));

    const Ledger before = ledger;
    EXPECT_TRUE(ledger.cancelAll(QStringLiteral("T")).isEmpty());
    EXPECT_EQ(ledger, before) << "another turn's cancel changes nothing";
    EXPECT_EQ(ledger.cancelAll(S).size(), 2);
    EXPECT_EQ(ledger.phase, Phase::cancelled);
    EXPECT_EQ(ledger.sessionID, S);

    // Leases from before a cancel stay invalid, even in a new turn of the same session.
    ledger.begin(S);
    ledger.pendingByID.insert(rebased[0].id, rebased[0]);
    EXPECT_FALSE(ledger.commit(rebased[0], 10));
    EXPECT_FALSE(ledger.cancel(rebased[0]));
    EXPECT_TRUE(ledger.pendingByID.contains(rebased[0].id)) << "an invalid lease is never consumed";
    EXPECT_TRUE(ledger.cancelAll(std::nullopt).size() == 1) << "no session named: always";

    Ledger wrapping;
    wrapping.generation = std::numeric_limits<quint64>::max();
    wrapping.begin(S);
    EXPECT_EQ(wrapping.generation, 0u);
}
