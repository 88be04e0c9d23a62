#include "runtime/Task.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

TEST(CancellationTokenTest, CallbacksRunOnceInOrderAndRegistrationsUnregister) {
    CancellationToken token;
    CancellationToken copy = token;
    std::vector<int> calls;
    auto r1 = token.onCancel([&] { calls.push_back(1); });
    auto r2 = token.onCancel([&] { calls.push_back(2); });
    {
        auto dropped = token.onCancel([&] { calls.push_back(99); });
    }
    EXPECT_NO_THROW(token.checkCancelled());

    std::thread([copy] { copy.cancel(); }).join();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_THROW(token.checkCancelled(), CancellationError);

    auto late = token.onCancel([&] { calls.push_back(3); }); // already cancelled: runs at once
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(CancellationToken().isCancelled());
}

TEST(SpawnTest, StartsOnALaterTurnSoCodeAfterTheCallRunsFirst) {
    bool flag = false;
    bool started = false;
    std::optional<bool> flagSeen;
    auto handle = spawn([&]() -> QCoro::Task<void> {
        started = true;
        flagSeen = flag;
        co_return;
    });
    flag = true;
    EXPECT_FALSE(started);
    EXPECT_FALSE(handle.isFinished());
    EXPECT_TRUE(test::waitUntil([&] { return handle.isFinished(); }));
    EXPECT_EQ(flagSeen, std::optional<bool>(true));
}

TEST(SpawnTest, StartsOnTheExecutorItIsGivenAndNeverWithoutOne) {
    SerialQueue queue("com.ostrel.test.spawn");
    std::atomic<bool> onQueue = false;
    auto handle = spawn(queue.executor(), [&]() -> QCoro::Task<int> {
        onQueue = queue.isCurrent();
        co_return 7;
    });
    EXPECT_EQ(test::await(handle.value()), 7);
    EXPECT_TRUE(onQueue);

    auto never = spawn(std::shared_ptr<Executor>(), []() -> QCoro::Task<void> { co_return; });
    EXPECT_TRUE(never.isFinished());
    EXPECT_THROW(test::await(never.value()), CancellationError);
}

TEST(SpawnTest, SeveralAwaitersGetTheValueOrTheError) {
    auto clock = std::make_shared<ManualClock>();
    ServiceRegistry::instance().install<Clock>(clock);

    std::string captured = "kept alive";
    auto handle = spawn([captured](CancellationToken token) -> QCoro::Task<std::string> {
        co_await Clock::shared().sleep(1s, token);
        co_return captured + "!"; // the lambda's captures outlive the suspension
    });
    auto failing = spawn([]() -> QCoro::Task<int> {
        co_await Clock::shared().sleep(1s);
        throw std::runtime_error("boom");
    });

    std::vector<std::string> got;
    std::vector<std::string> errors;
    auto awaiter = [&](TaskHandle<std::string> h, TaskHandle<int> f) -> QCoro::Task<void> {
        got.push_back(co_await h.value());
        try {
            co_await f.value();
        } catch (const std::runtime_error& e) {
            errors.push_back(e.what());
        }
    };
    awaiter(handle, failing);
    awaiter(handle, failing);
    test::drainMain();
    clock->advance(1s);
    awaiter(handle, failing); // after the end: no suspension needed
    EXPECT_TRUE(test::waitUntil([&] { return got.size() == 3 && errors.size() == 3; }));
    EXPECT_EQ(got, std::vector<std::string>(3, "kept alive!"));
    EXPECT_EQ(errors, std::vector<std::string>(3, "boom"));
    ServiceRegistry::instance().reset();
}

TEST(SpawnTest, CancellingEndsAWaitingBodyWithCancellationError) {
    auto handle = spawn([](CancellationToken token) -> QCoro::Task<int> {
        co_await Clock::shared().sleep(1h, token); // the system clock: a real hour
        co_return 1;
    });
    test::drainMain();
    EXPECT_FALSE(handle.isFinished());
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_TRUE(handle.token().isCancelled());
    EXPECT_TRUE(test::waitUntil([&] { return handle.isFinished(); }));
    EXPECT_THROW(test::await(handle.value()), CancellationError);
}

TEST(MainActorTest, HopsFromAWorkerThreadOntoTheMainThread) {
    EXPECT_TRUE(isMainThread());
    std::atomic<int> stage = 0;
    std::atomic<bool> offMainBefore = false, onMainAfter = false;
    auto hop = [&]() -> QCoro::Task<void> {
        offMainBefore = !isMainThread();
        co_await mainActor();
        onMainAfter = isMainThread();
        stage = 2;
    };
    // From a queue thread...
    SerialQueue queue("com.ostrel.test.hop");
    queue.async([&] { hop(); });
    EXPECT_TRUE(test::waitUntil([&] { return stage == 2; }));
    EXPECT_TRUE(offMainBefore);
    EXPECT_TRUE(onMainAfter);
    // ...and from a bare std::thread.
    stage = 0;
    onMainAfter = false;
    std::thread([&] { hop(); }).join();
    EXPECT_TRUE(test::waitUntil([&] { return stage == 2; }));
    EXPECT_TRUE(onMainAfter);
}

} // namespace
