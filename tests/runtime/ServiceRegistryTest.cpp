#include "runtime/ServiceRegistry.h"

#include "runtime/GlobalQueues.h"
#include "runtime/SerialQueue.h"

#include <QCoreApplication>
#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

using namespace ostrel;

namespace {

QStringList destroyed;

struct Base {
    Base(QString n) : name(std::move(n)) {}
    ~Base() { destroyed << name; }
    QString name;
};
struct Logger : Base {
    Logger() : Base("logger") {}
};
struct Store : Base {
    // Built from the logger, so it must go first.
    Store() : Base("store"), logger(ServiceRegistry::instance().resolve<Logger>()) {}
    Logger& logger;
};
struct Coordinator : Base {
    Coordinator() : Base("coordinator") {}
};

} // namespace

TEST(ServiceRegistry, ResetDestroysTheNewestFirst) {
    auto& registry = ServiceRegistry::instance();
    registry.reset();
    destroyed.clear();
    registry.resolve<Store>(); // resolves Logger inside its factory
    registry.install(std::make_shared<Coordinator>());
    EXPECT_EQ(&registry.resolve<Store>().logger, registry.get<Logger>());
    registry.reset();
    EXPECT_EQ(destroyed, (QStringList{"coordinator", "store", "logger"}));
    EXPECT_EQ(registry.get<Logger>(), nullptr);
}

namespace {

struct InUse {
    explicit InUse(std::atomic<bool>& gone) : gone(gone) {}
    ~InUse() { gone = true; }
    std::atomic<bool>& gone;
};

} // namespace

// A job on a background queue took a service from the registry and is still using it: however
// the service is dropped, it goes only once the job has ended. The job holds on until the drop
// has finished, or has waited a good while for it.
TEST(ServiceRegistry, AServiceGoesOnlyOnceTheBackgroundWorkUsingItHasEnded) {
    using namespace std::chrono_literals;
    using Submit = std::function<void(std::function<void()>)>;
    const std::pair<const char*, Submit> queues[] = {
        {"a pool", [](std::function<void()> fn) { GlobalQueues::utility().async(std::move(fn)); }},
        {"a process-long serial queue",
         [](std::function<void()> fn) {
             GlobalQueues::serial(QStringLiteral("com.ostrel.test.long-lived")).async(std::move(fn));
         }},
    };
    static std::atomic<bool> replacementGone{false};
    const std::pair<const char*, std::function<void()>> drops[] = {
        {"reset", [] { ServiceRegistry::instance().reset(); }},
        {"replaced", [] { ServiceRegistry::instance().install(std::make_shared<InUse>(replacementGone)); }},
        {"removed", [] { ServiceRegistry::instance().remove<InUse>(); }},
    };
    for (const auto& [queue, submit] : queues)
        for (const auto& [drop, dropIt] : drops) {
            SCOPED_TRACE(std::string(queue) + ", " + drop);
            std::atomic<bool> gone{false};
            ServiceRegistry::instance().install(std::make_shared<InUse>(gone));
            std::promise<void> entered;
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            std::atomic<bool> usedAfterItWent{false};
            std::atomic<bool> ended{false};
            submit([&, released] {
                InUse* used = ServiceRegistry::instance().get<InUse>();
                entered.set_value();
                released.wait();
                usedAfterItWent = !used || gone;
                ended = true;
            });
            ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
            std::thread releaser([&] {
                for (int i = 0; i < 30 && !gone; ++i) std::this_thread::sleep_for(10ms);
                release.set_value();
            });
            dropIt();
            const bool endedFirst = ended;
            releaser.join();
            ASSERT_TRUE(GlobalQueues::waitForIdle(20s));
            EXPECT_TRUE(endedFirst);
            EXPECT_FALSE(usedAfterItWent);
            EXPECT_TRUE(gone);
        }
}

namespace {

// Exits with 0 when it goes while an application object still exists.
struct EndsWithTheApplication {
    ~EndsWithTheApplication() { std::_Exit(QCoreApplication::instance() ? 0 : 1); }
};

} // namespace

// A program that never resets the registry: its services end as the application object goes,
// not in static destruction after it.
TEST(ServiceRegistryDeathTest, ServicesStillInstalledEndWithTheApplicationObject) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ServiceRegistry::instance().install(std::make_shared<EndsWithTheApplication>());
            QCoreApplication::instance()->~QCoreApplication(); // as main() returning would
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(0), "");
}
