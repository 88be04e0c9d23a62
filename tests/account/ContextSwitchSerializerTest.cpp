// One switch at a time: ordering, joining, failures down the chain and the time limit.

#include "account/ContextSwitchSerializer.h"
#include "ProfileTestSupport.h"
#include "runtime/AsyncChannel.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

class ContextSwitchSerializerTest : public ::testing::Test {
protected:
    void TearDown() override {
        drainMain();
        ServiceRegistry::instance().reset();
    }

    // An operation that logs its name, then waits for `gate` (when given) and fails with
    // `error` (when given).
    ContextSwitchSerializer::Operation op(const QString& name, std::optional<AsyncChannel<int>> gate = std::nullopt,
                                          std::exception_ptr error = nullptr) {
        return [this, name, gate, error](CancellationToken) { return run(&log, name, gate, error); };
    }
    static QCoro::Task<void> run(QStringList* log, QString name, std::optional<AsyncChannel<int>> gate,
                                 std::exception_ptr error) {
        log->append(name);
        if (gate) co_await gate->next();
        if (error) std::rethrow_exception(error);
    }
    void expectIdle() const {
        EXPECT_FALSE(serializer.hasTailTask());
        EXPECT_FALSE(serializer.tailTarget());
        EXPECT_FALSE(serializer.tailRequestID());
    }

    ManualClock clock;
    ContextSwitchSerializer serializer{&clock};
    QStringList log;
    const Namespace a = Namespace::user(kAccount);
    const Namespace b = Namespace::signedOut();
};

QCoro::Task<void> sleepIgnoringCancellation(Clock* clock, Clock::Duration d) {
    auto sleep = clock->sleep(d);
    co_await std::move(sleep);
}

} // namespace

TEST_F(ContextSwitchSerializerTest, RequestForThePendingTargetJoinsIt) {
    AsyncChannel<int> gate;
    const auto first = start(serializer.enqueue(a, op("a1", gate, std::make_exception_ptr(Error("broken")))));
    drainMain();
    const auto second = start(serializer.enqueue(a, op("a2")));
    drainMain();
    gate.send(0);
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(log, QStringList{"a1"});
    EXPECT_EQ(describe(first->error), QStringLiteral("broken"));
    EXPECT_EQ(describe(second->error), QStringLiteral("broken"));
    expectIdle();
}

TEST_F(ContextSwitchSerializerTest, RequestsRunInArrivalOrderAndJoinOnlyTheTail) {
    AsyncChannel<int> gate;
    const auto r1 = start(serializer.enqueue(a, op("A", gate)));
    drainMain();
    const auto r2 = start(serializer.enqueue(b, op("B")));
    const auto r3 = start(serializer.enqueue(a, op("A again")));
    drainMain();
    EXPECT_EQ(log, QStringList{"A"});
    EXPECT_EQ(serializer.tailTarget(), a);
    gate.send(0);
    ASSERT_TRUE(waitUntil([&] { return r1->done && r2->done && r3->done; }));
    EXPECT_EQ(log, (QStringList{"A", "B", "A again"}));
    EXPECT_FALSE(r1->error || r2->error || r3->error);
    expectIdle();
}

TEST_F(ContextSwitchSerializerTest, FailureSpreadsToChainedRequestsWithoutRunningThem) {
    AsyncChannel<int> gate;
    const auto r1 = start(serializer.enqueue(a, op("A", gate, std::make_exception_ptr(Error("disk gone")))));
    drainMain();
    const auto r2 = start(serializer.enqueue(b, op("B")));
    drainMain();
    gate.send(0);
    ASSERT_TRUE(waitUntil([&] { return r1->done && r2->done; }));
    EXPECT_EQ(describe(r2->error), QStringLiteral("disk gone"));
    EXPECT_EQ(log, QStringList{"A"});
    expectIdle();

    test::await(serializer.enqueue(b, op("B later")));
    EXPECT_EQ(log, (QStringList{"A", "B later"}));
}

TEST_F(ContextSwitchSerializerTest, TimeLimitIsReportedOnceTheOperationHasReturned) {
    CancellationToken seen;
    const auto slow = start(serializer.enqueue(a, [&](CancellationToken token) {
        seen = token;
        return sleepIgnoringCancellation(&clock, 11s);
    }));
    drainMain();
    clock.advance(10s);
    EXPECT_TRUE(seen.isCancelled());
    EXPECT_FALSE(slow->done);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return slow->done; }));
    ASSERT_TRUE(slow->error);
    EXPECT_THROW(std::rethrow_exception(slow->error), ContextSwitchError);
    expectIdle();

    // Under the limit: no error, and the limit's timer is gone at once.
    const auto quick =
        start(serializer.enqueue(a, [&](CancellationToken) { return sleepIgnoringCancellation(&clock, 9s); }));
    drainMain();
    clock.advance(9s);
    ASSERT_TRUE(waitUntil([&] { return quick->done; }));
    EXPECT_FALSE(quick->error);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}
