// The progress run of one agent turn: the reducer's limits, terminal tool statuses, cancelling,
// elapsed time and stalls.

#include "providers/QuickAnswerProgress.h"
#include "runtime/Clock.h"

#include <gtest/gtest.h>

using namespace ostrel;
using E = QuickAnswerProgressEvent;
using Phase = QuickAnswerProgressPhase;
using Status = QuickAnswerToolStatus;
using Kind = QuickAnswerToolKind;

namespace {

const QDateTime t0(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC);
QDateTime at(double seconds) { return t0.addMSecs(qint64(seconds * 1000)); }

QuickAnswerProgress fresh() { return QuickAnswerProgress::start(QuickAnswerProviderID::codex, t0); }

} // namespace

TEST(Progress, FinishedAndCancellingRunsIgnoreEvents) {
    QuickAnswerProgress run = fresh();
    EXPECT_EQ(run.phase, Phase::connecting);
    EXPECT_FALSE(run.runID.isNull());
    EXPECT_NE(fresh().runID, run.runID);

    QuickAnswerProgress finished = run;
    finished.outcome = QuickAnswerProgressOutcome::completed;
    const QuickAnswerProgress before = finished;
    finished.apply(E::thinkingDelta("x"), at(5));
    finished.beginCancelling(at(6));
    EXPECT_EQ(finished, before);

    run.waitingForApproval = true;
    run.beginCancelling(at(3));
    EXPECT_TRUE(run.isCancelling());
    EXPECT_FALSE(run.waitingForApproval);
    const QuickAnswerProgress cancelling = run;
    for (const E& e : {E::phase(Phase::writing), E::tool("t", std::nullopt, std::nullopt), E::heartbeat()})
        run.apply(e, at(9));
    run.beginCancelling(at(10));
    EXPECT_EQ(run, cancelling);
}

TEST(Progress, ThinkingIsFilteredAndCappedAtFourThousandCharacters) {
    struct Case {
        const char* name;
        QString before;
        QString delta;
        QString thinking;
        Phase phase;
        bool truncated;
    };
    const QString ninety(3990, u'a');
    const QString long4001(4001, u'b');
    const QList<Case> cases = {
        {"empty delta", "", "", "", Phase::connecting, false},
        {"controls only", "", QStringLiteral("\u0001\u200B\r"), "", Phase::thinking, false},
        {"carriage return dropped", "", QStringLiteral("a\r\nb\tc"), QStringLiteral("a\nb\tc"), Phase::thinking, false},
        {"crossing the cap", ninety, QString(20, u'c'), ninety + QString(10, u'c'), Phase::thinking, true},
        {"one long delta", "", long4001, QString(4000, u'b'), Phase::thinking, true},
        {"emoji count as one", "", QString(3999, u'a') + QStringLiteral("👍🏽x"),
         QString(3999, u'a') + QStringLiteral("👍🏽"), Phase::thinking, true},
    };
    for (const Case& c : cases) {
        QuickAnswerProgress run = fresh();
        run.thinking = c.before;
        run.apply(E::thinkingDelta(c.delta), at(2));
        EXPECT_EQ(run.thinking, c.thinking) << c.name;
        EXPECT_EQ(run.phase, c.phase) << c.name;
        EXPECT_EQ(run.detailsTruncated, c.truncated) << c.name;
        EXPECT_EQ(run.lastActivityAt, at(2)) << c.name;
    }
    QuickAnswerProgress full = fresh();
    full.apply(E::thinkingDelta(long4001), at(1));
    full.apply(E::thinkingDelta("more"), at(2));
    EXPECT_EQ(full.thinking.size(), 4000);
    EXPECT_TRUE(full.detailsTruncated);
}

TEST(Progress, ToolStatusesStopAtATerminalOneAndIdsAreChecked) {
    QuickAnswerProgress run = fresh();
    run.apply(E::tool("", Kind::read, Status::pending), at(1));
    run.apply(E::tool(QString(257, u'x'), Kind::read, Status::pending), at(2));
    EXPECT_TRUE(run.activities.isEmpty());
    EXPECT_EQ(run.phase, Phase::connecting);
    EXPECT_EQ(run.lastActivityAt, at(2));

    run.apply(E::tool(QString(256, u'x'), std::nullopt, std::nullopt), at(3));
    ASSERT_EQ(run.activities.size(), 1);
    EXPECT_EQ(run.activities[0], (QuickAnswerToolActivity{QString(256, u'x'), Kind::other, Status::pending}));
    EXPECT_EQ(run.phase, Phase::working);

    run.apply(E::tool("t", Kind::execute, Status::inProgress), at(4));
    run.apply(E::tool("t", std::nullopt, Status::completed), at(5));
    EXPECT_EQ(run.activities[1], (QuickAnswerToolActivity{"t", Kind::execute, Status::completed}));
    EXPECT_EQ(run.phase, Phase::working) << "the first tool still waits";
    run.apply(E::tool(QString(256, u'x'), std::nullopt, Status::failed), at(6));
    EXPECT_EQ(run.phase, Phase::processing);
    run.apply(E::tool(QString(256, u'x'), Kind::edit, Status::inProgress), at(7));
    EXPECT_EQ(run.activities[0], (QuickAnswerToolActivity{QString(256, u'x'), Kind::edit, Status::failed}))
        << "a terminal status stays; the kind still changes";
}

TEST(Progress, TheThirtyThirdToolEvictsTheFirstFinishedOrElseTheFirst) {
    for (const bool withFinished : {true, false}) {
        QuickAnswerProgress run = fresh();
        for (int i = 0; i < 32; ++i)
            run.apply(E::tool(QString::number(i), Kind::read,
                              withFinished && i == 4 ? Status::completed : Status::inProgress),
                      at(1));
        EXPECT_FALSE(run.detailsTruncated);
        run.apply(E::tool("new", Kind::read, Status::inProgress), at(2));
        ASSERT_EQ(run.activities.size(), 32);
        EXPECT_EQ(run.activities.last().id, "new");
        const QString evicted = withFinished ? "4" : "0";
        EXPECT_TRUE(std::none_of(run.activities.begin(), run.activities.end(), [&](const auto& a) {
            return a.id == evicted;
        })) << withFinished;
        EXPECT_TRUE(run.detailsTruncated);
    }
}

TEST(Progress, ElapsedTimeAndStalls) {
    QuickAnswerProgress run = fresh();
    EXPECT_EQ(run.elapsedSeconds(at(-5)), 0);
    EXPECT_EQ(run.elapsedSeconds(at(12.9)), 12);
    EXPECT_FALSE(run.isStalled(at(44.9)));
    EXPECT_TRUE(run.isStalled(at(45.0)));
    run.waitingForApproval = true;
    EXPECT_FALSE(run.isStalled(at(100)));
    run.waitingForApproval = false;
    run.apply(E::heartbeat(), at(30));
    EXPECT_FALSE(run.isStalled(at(74.9)));
    EXPECT_TRUE(run.isStalled(at(75)));
    run.finishedAt = at(20);
    run.outcome = QuickAnswerProgressOutcome::failed;
    EXPECT_EQ(run.elapsedSeconds(at(500)), 20);
    EXPECT_FALSE(run.isStalled(at(500)));
}

TEST(Progress, ARunWithoutEventsStallsAfterFortyFiveSecondsOnTheClock) {
    ManualClock clock;
    QuickAnswerProgress run = QuickAnswerProgress::start(QuickAnswerProviderID::claudeCode, clock.now());
    clock.advance(std::chrono::milliseconds(44900));
    EXPECT_FALSE(run.isStalled(clock.now()));
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(run.isStalled(clock.now()));
    run.apply(QuickAnswerProgressEvent::heartbeat(), clock.now());
    EXPECT_FALSE(run.isStalled(clock.now()));
}

TEST(Progress, RetryNoticesAreNoActivityAndShowTheStalledLookUntilRealProgress) {
    QuickAnswerProgress run = fresh();
    run.apply(E::heartbeat(), at(10));
    run.apply(E::reconnecting(QStringLiteral("Reconnecting... 2/5\u0007")), at(20));
    EXPECT_EQ(run.lastActivityAt, at(10));
    EXPECT_EQ(run.reconnectingNotice, QStringLiteral("Reconnecting... 2/5"));
    EXPECT_TRUE(run.isStalled(at(21)));
    run.apply(E::phase(Phase::writing), at(22));
    EXPECT_FALSE(run.reconnectingNotice);
    EXPECT_FALSE(run.isStalled(at(23)));
    EXPECT_EQ(E::fromJson(E::reconnecting(QStringLiteral("x")).toJson()), E::reconnecting(QStringLiteral("x")));
}
