#include "delivery/GazeTurnToken.h"
#include "delivery/SurfaceDeliveryAsyncMutex.h"

#include "support/runtime/AsyncTestSupport.h"

#include <gtest/gtest.h>
#include <vector>

namespace ostrel {
namespace {

TEST(GazeTurnToken, CancelIsOneWayAndRepeatable) {
    GazeTurnToken token;
    EXPECT_TRUE(token.isActive());
    token.cancel();
    EXPECT_FALSE(token.isActive());
    EXPECT_EQ(token.state(), GazeTurnState::cancelled);
    token.cancel();
    EXPECT_EQ(token.state(), GazeTurnState::cancelled);
    EXPECT_NE(GazeTurnToken().id(), token.id());
}

TEST(SurfaceDeliveryAsyncMutex, OwnershipPassesToWaitersInArrivalOrder) {
    SurfaceDeliveryAsyncMutex mutex;
    std::vector<int> order;
    std::vector<std::optional<SurfaceDeliveryAsyncMutex::Guard>> guards(5);
    auto take = [&](int who) -> QCoro::Task<void> {
        auto lock = mutex.lock();
        guards[who].emplace(co_await std::move(lock));
        order.push_back(who);
    };
    auto first = test::startTask([&] { return take(0); });
    ASSERT_TRUE(first->waitFinished());
    std::vector<std::shared_ptr<test::TaskRun<void>>> waiting;
    for (int who : {1, 2, 3}) waiting.push_back(test::startTask([&, who] { return take(who); }));
    test::drainMain();
    EXPECT_EQ(order, std::vector<int>{0});

    guards[0]->unlock();
    ASSERT_TRUE(waiting[0]->waitFinished());
    EXPECT_TRUE(mutex.isLocked()); // handed over, never free in between
    // A newcomer queues behind the waiters already there.
    auto late = test::startTask([&] { return take(4); });
    guards[1]->unlock();
    ASSERT_TRUE(waiting[1]->waitFinished());
    EXPECT_FALSE(late->finished);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    guards[2]->unlock();
    ASSERT_TRUE(waiting[2]->waitFinished());
    guards[3]->unlock();
    ASSERT_TRUE(late->waitFinished());
    guards[4]->unlock();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(mutex.isLocked());
}

} // namespace
} // namespace ostrel
