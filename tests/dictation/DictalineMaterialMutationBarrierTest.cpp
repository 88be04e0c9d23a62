#include "dictation/DictalineMaterialMutationBarrier.h"

#include "runtime/AsyncChannel.h"
#include "support/runtime/AsyncTestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

using namespace ostrel;

namespace {

using Ticket = DictalineMaterialMutationTicket;
using Phase = DictalineMaterialMutationBarrierState::Phase;
using Barrier = DictalineMaterialMutationBarrier;

const QString S = QStringLiteral("S");

// Operations that note when they start and end, and can be held until the test lets them go.
struct Log {
    QStringList events;
    std::map<QString, std::shared_ptr<AsyncChannel<bool>>> gates;

    Barrier::Operation op(const QString& name, bool held = false, std::optional<bool>* admittedAtEnd = nullptr) {
        std::shared_ptr<AsyncChannel<bool>> gate;
        if (held) gate = gates[name] = std::make_shared<AsyncChannel<bool>>();
        return [this, name, gate, admittedAtEnd](Ticket ticket, Barrier::AdmissionCheck check) -> QCoro::Task<void> {
            events << QStringLiteral("%1 starts #%2").arg(name).arg(ticket.sequence);
            if (gate) {
                auto wait = gate->next();
                co_await std::move(wait);
            }
            if (admittedAtEnd) {
                auto admitted = check();
                *admittedAtEnd = co_await std::move(admitted);
            }
            events << name + QStringLiteral(" ends");
        };
    }
    void release(const QString& name) {
        gates.at(name)->send(true);
        test::drainMain();
    }
};

} // namespace

TEST(DictalineMaterialMutationBarrierState, Lifecycle) {
    DictalineMaterialMutationBarrierState state;
    EXPECT_FALSE(state.issue(S)) << "no ticket before a begin";
    EXPECT_FALSE(state.close(S));
    EXPECT_EQ(state.begin(S), 1u);
    state.cancel(S);
    EXPECT_EQ(state.session(S)->phase, Phase::cancelled);
    EXPECT_FALSE(state.issue(S));
    EXPECT_FALSE(state.close(S));
    EXPECT_EQ(state.begin(S), 3u);

    const auto first = state.issue(S);
    const auto second = state.issue(S);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*second, (Ticket{S, 3, 2}));
    EXPECT_TRUE(state.isAdmissible(*first));
    EXPECT_FALSE(state.isAdmissible(Ticket{S, 2, 1})) << "another generation";
    EXPECT_FALSE(state.isAdmissible(Ticket{S, 3, 3})) << "not issued";

    EXPECT_EQ(state.close(S), (Ticket{S, 3, 2}));
    EXPECT_EQ(state.session(S)->phase, Phase::closing);
    EXPECT_FALSE(state.issue(S)) << "no ticket once closed";
    EXPECT_TRUE(state.isAdmissible(*second)) << "issued mutations still run while closing";
    EXPECT_FALSE(state.isSettled(S, 3, 2));

    state.complete(*first);
    state.complete(*first);
    state.complete(Ticket{S, 2, 2}); // stale: changes nothing
    EXPECT_EQ(state.session(S)->outstanding, QSet<quint64>{2});
    state.complete(*second);
    EXPECT_EQ(state.session(S)->phase, Phase::settled);
    EXPECT_TRUE(state.isSettled(S, 3, 2));
    EXPECT_FALSE(state.isAdmissible(*second)) << "retired";
    EXPECT_EQ(state.close(S), (Ticket{S, 3, 2})) << "closing twice gives the same boundary";

    DictalineMaterialMutationBarrierState fresh;
    fresh.begin(S);
    EXPECT_EQ(fresh.close(S), (Ticket{S, 1, 0}));
    EXPECT_EQ(fresh.session(S)->phase, Phase::settled);
}

TEST(DictalineMaterialMutationBarrier, MutationsRunInTicketOrderAndCloseWaitsForThem) {
    Barrier barrier;
    Log log;
    barrier.begin(S);
    EXPECT_EQ(barrier.enqueue(S, log.op("a", true))->sequence, 1u);
    EXPECT_EQ(barrier.enqueue(S, log.op("b"))->sequence, 2u);
    EXPECT_EQ(barrier.enqueue(S, log.op("c", true))->sequence, 3u);
    test::drainMain();
    EXPECT_EQ(log.events, QStringList{"a starts #1"}) << "the others wait however long the first takes";

    auto close = test::startTask([&] { return barrier.close(S); });
    EXPECT_FALSE(barrier.enqueue(S, log.op("late"))) << "no ticket once closing";
    log.release("a");
    EXPECT_EQ(log.events, (QStringList{"a starts #1", "a ends", "b starts #2", "b ends", "c starts #3"}));
    EXPECT_FALSE(close->finished);
    log.release("c");
    ASSERT_TRUE(close->waitFinished());
    EXPECT_EQ(*close->value, (Ticket{S, 1, 3}));
    EXPECT_FALSE(log.events.contains("late starts #4"));
}

TEST(DictalineMaterialMutationBarrier, ANewGenerationSkipsWaitingMutations) {
    struct Case {
        const char* name;
        std::function<void(Barrier&)> interrupt;
    };
    const std::vector<Case> cases = {
        {"begin", [](Barrier& b) { b.begin(S); }},
        {"cancel", [](Barrier& b) { b.cancel(S); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Barrier barrier;
        Log log;
        std::optional<bool> admittedAtEnd;
        barrier.begin(S);
        barrier.enqueue(S, log.op("running", true, &admittedAtEnd));
        barrier.enqueue(S, log.op("waiting"));
        test::drainMain();
        auto close = test::startTask([&] { return barrier.close(S); });
        c.interrupt(barrier);
        log.release("running");
        ASSERT_TRUE(close->waitFinished());
        EXPECT_EQ(*close->value, std::nullopt) << "the close that waited names no boundary";
        EXPECT_EQ(admittedAtEnd, false) << "the running mutation learns it may not commit";
        EXPECT_FALSE(log.events.contains("waiting starts #2"));
        const bool refused = !barrier.enqueue(S, log.op("next"));
        EXPECT_EQ(refused, std::string(c.name) == "cancel");
    }
}

TEST(DictalineMaterialMutationBarrier, AGoneBarrierRunsNothingMore) {
    Log log;
    {
        auto barrier = std::make_unique<Barrier>();
        barrier->begin(S);
        barrier->enqueue(S, log.op("first", true));
        barrier->enqueue(S, log.op("second"));
        test::drainMain();
        barrier.reset();
    }
    log.release("first");
    test::drainMain();
    EXPECT_EQ(log.events, (QStringList{"first starts #1", "first ends"}));
}

TEST(DictalineMaterialMutationBarrier, CloseWaitsForTheAdmissionTailSoALateRequestStillRuns) {
    Barrier barrier;
    Log log;
    barrier.begin(S);
    const auto gate = std::make_shared<AsyncChannel<bool>>();
    // The caller's admission, still on its way to enqueue() when the close is asked for.
    const TaskHandle<void> admission = spawn([&barrier, &log, gate]() -> QCoro::Task<void> {
        auto wait = gate->next();
        co_await std::move(wait);
        barrier.enqueue(S, log.op("asked before the close"));
    });
    auto close = test::startTask([&] { return barrier.close(S, admission); });
    test::drainMain();
    EXPECT_FALSE(close->finished);
    gate->send(true);
    ASSERT_TRUE(close->waitFinished());
    EXPECT_EQ(*close->value, (Ticket{S, 1, 1}));
    EXPECT_EQ(log.events, (QStringList{"asked before the close starts #1", "asked before the close ends"}));
}
