// The live tracker's focus read off the GUI thread against a desktop that goes away meanwhile.

#include "capture/AXLiveTracker.h"

#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The read a focus change left on the tracker's queue may still be inside the simulated desktop
// when the desktop goes (a benchmark's world ending): the desktop and the platform made of it go
// only once the read has ended.
TEST(AXLiveTrackerTest, ADesktopGoingWaitsForTheFocusReadStillInIt) {
    auto desktop = std::make_shared<SimDesktop>();
    desktop->install();
    const qint64 pid = desktop->launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    const quint32 window = desktop->addWindow(pid, CGRect(0, 0, 800, 600), QStringLiteral("Note"));
    desktop->focus(desktop->addTextField(desktop->windowElement(window), CGRect(10, 10, 400, 20), QStringLiteral("x")));

    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    desktop->onAccessibilityCall([&, released](const QString& call, SimElementId) {
        if (!AXLiveTracker::readQueue().isCurrent() || call != AXNames::focusedUIElement || held.exchange(true)) return;
        entered.set_value();
        released.wait();
    });
    AXLiveTracker tracker;
    tracker.start(qint32(pid));
    ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
    tracker.stop(); // as the coordinator stops tracking before the world ends
    std::atomic<bool> readEnded{false};
    AXLiveTracker::readQueue().async([&] { readEnded = true; });

    std::thread releaser([&] {
        std::this_thread::sleep_for(300ms);
        release.set_value();
    });
    desktop.reset();
    const bool endedFirst = readEnded;
    releaser.join();
    AXLiveTracker::readQueue().sync([] {});
    test::drainMain();
    EXPECT_TRUE(endedFirst);
    EXPECT_EQ(ServiceRegistry::instance().get<Platform>(), nullptr);
}

} // namespace
} // namespace ostrel
