#include "runtime/AsyncMutex.h"
#include "runtime/Clock.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

TEST(AsyncMutexTest, WaitersGetTheLockInArrivalOrderAcrossSuspensions) {
    ManualClock clock;
    AsyncMutex mutex;
    std::vector<std::string> log;
    int inside = 0;
    bool overlapped = false;

    auto critical = [&](std::string name, Clock::Duration hold) -> QCoro::Task<void> {
        auto guard = co_await mutex.lock();
        overlapped = overlapped || inside > 0;
        ++inside;
        log.push_back(name + "+");
        co_await clock.sleep(hold); // suspends while holding the lock
        log.push_back(name + "-");
        --inside;
    };

    critical("a", 3s);
    critical("b", 1s);
    critical("c", 1s);
    EXPECT_TRUE(mutex.isLocked());
    EXPECT_FALSE(mutex.tryLock().has_value());
    clock.advance(3s); // a leaves; the lock passes to b, not to a newcomer
    EXPECT_FALSE(mutex.tryLock().has_value());
    critical("d", 1s);
    clock.advance(10s);
    test::drainMain();

    EXPECT_EQ(log, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-", "d+", "d-"}));
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(mutex.isLocked());
    auto guard = mutex.tryLock();
    EXPECT_TRUE(guard.has_value());
    guard->unlock();
    EXPECT_FALSE(mutex.isLocked());
}

} // namespace
