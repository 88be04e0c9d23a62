#include "runtime/ContextGuard.h"
#include "runtime/AsyncChannel.h"
#include "runtime/AsyncMutex.h"
#include "support/runtime/TestSupport.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace ostrel;

namespace {

enum class Ending { value, error, cancelled, pending };

struct GuardedRun {
    Ending ending = Ending::pending;
    std::optional<int> value;
};

// Awaits one channel value through the guard.
QCoro::Task<void> awaitGuarded(ContextGuard alive, AsyncChannel<int> channel, GuardedRun& run) {
    try {
        auto next = channel.next();
        const std::optional<int> v = co_await alive(next);
        run.value = v;
        run.ending = Ending::value;
    } catch (const CancellationError&) {
        run.ending = Ending::cancelled;
    } catch (const std::exception&) {
        run.ending = Ending::error;
    }
}

TEST(ContextGuardTest, AGuardedAwaitThrowsCancellationErrorOnceItsContextDiedWhateverTheInnerGave) {
    struct Case {
        const char* name;
        bool weak;        // a weak_ptr context instead of a QObject
        bool killContext; // while the await is suspended
        bool innerFails;
        Ending expected;
    };
    const Case cases[] = {
        {"object alive, value", false, false, false, Ending::value},
        {"object alive, error", false, false, true, Ending::error},
        {"object dead, value", false, true, false, Ending::cancelled},
        {"object dead, error", false, true, true, Ending::cancelled},
        {"weak alive, value", true, false, false, Ending::value},
        {"weak dead, value", true, true, false, Ending::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = std::make_unique<QObject>();
        auto owner = std::make_shared<int>(0);
        const ContextGuard alive = c.weak ? ContextGuard(std::weak_ptr<int>(owner)) : ContextGuard(object.get());
        AsyncChannel<int> channel;
        GuardedRun run;
        auto task = awaitGuarded(alive, channel, run);
        EXPECT_EQ(run.ending, Ending::pending);
        if (c.killContext) {
            object.reset();
            owner.reset();
        }
        if (c.innerFails)
            channel.finish(std::make_exception_ptr(std::runtime_error("inner")));
        else
            channel.send(5);
        EXPECT_TRUE(test::waitUntil([&] { return run.ending != Ending::pending; }));
        EXPECT_EQ(run.ending, c.expected);
        if (c.expected == Ending::value) {
            EXPECT_EQ(run.value, std::optional<int>(5));
        }
    }
}

// The inner awaiter still completes when the context is gone: a lock it was handed is released.
TEST(ContextGuardTest, ALockGrantedToADeadContextIsReleased) {
    AsyncMutex mutex;
    auto held = mutex.tryLock();
    ASSERT_TRUE(held);
    auto object = std::make_unique<QObject>();
    const ContextGuard alive(object.get());
    bool cancelled = false;
    auto wait = [&]() -> QCoro::Task<void> {
        try {
            auto locking = mutex.lock();
            auto guard = co_await alive(locking);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    auto waiter = wait();
    object.reset();
    held->unlock();
    EXPECT_TRUE(test::waitUntil([&] { return cancelled; }));
    EXPECT_FALSE(mutex.isLocked());
}

} // namespace
