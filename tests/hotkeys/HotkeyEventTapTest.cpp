// The tap's lifecycle on the simulated desktop: its real thread, generations, the system
// disabling it, and following the accessibility permission.

#include "HotkeyTestSupport.h"

#include <future>
#include <thread>

namespace ostrel::test {
namespace {

using HotkeyEventTap = HotkeyTest;

TEST_F(HotkeyEventTap, InstallsOnItsOwnThreadAndAReplacementAdvancesTheGenerationByTwo) {
    auto& m = makeManager();
    ASSERT_TRUE(waitForAction("installed"));
    EXPECT_EQ(record("installed").value("generation").toInt(), 1);
    EXPECT_EQ(record("installed").value("reason").toString(), "register");
    EXPECT_TRUE(record("installed").value("enabled").toBool());
    EXPECT_EQ(desktop->liveTapCount(), 1);

    m.installEventTap("accessibility_recheck");
    ASSERT_TRUE(waitForAction("installed", 2));
    ASSERT_TRUE(waitForAction("run_loop_exited"));
    EXPECT_EQ(record("torn_down").value("generation").toInt(), 1);
    EXPECT_EQ(record("torn_down").value("reason").toString(), "replace_accessibility_recheck");
    EXPECT_EQ(record("run_loop_exited").value("generation").toInt(), 1);
    EXPECT_EQ(m.eventTapGeneration(), 3);
    EXPECT_EQ(desktop->liveTapCount(), 1);
}

TEST_F(HotkeyEventTap, TheTapCallbackNeverWaitsForTheGuiThread) {
    makeManager();
    // The user's key runs the callback on the tap thread while this (GUI) thread is blocked.
    std::promise<bool> swallowed;
    std::thread user(
        [&] { swallowed.set_value(desktop->userKey(EventType::flagsChanged, 63, EventFlag::secondaryFn)); });
    auto answer = swallowed.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the tap callback waited for the blocked GUI thread";
    user.join();
    EXPECT_TRUE(answer.get());
    EXPECT_TRUE(recording->calls.isEmpty()); // the start is queued for the GUI thread
    drainMain();
    EXPECT_EQ(recording->calls, QStringList{"start 0"});
}

TEST_F(HotkeyEventTap, TeardownWithNothingInstalledLogsNothing) {
    auto& m = makeManager(false);
    m.teardownEventTap("unregister_all");
    EXPECT_EQ(m.eventTapGeneration(), 0);
    // The first installation tears down nothing either, and logs generation 1.
    m.installEventTap("register");
    ASSERT_TRUE(waitForAction("installed"));
    EXPECT_EQ(actions(), QStringList{"installed"});
    EXPECT_EQ(record("installed").value("generation").toInt(), 1);
}

TEST_F(HotkeyEventTap, UnregisterAllEndsTheTapThread) {
    auto& m = makeManager();
    m.unregisterAll();
    ASSERT_TRUE(waitForAction("run_loop_exited"));
    EXPECT_EQ(record("torn_down").value("reason").toString(), "unregister_all");
    EXPECT_EQ(record("torn_down").value("generation").toInt(), 1);
    EXPECT_EQ(desktop->liveTapCount(), 0);
    EXPECT_FALSE(fn(true)); // nothing takes the key any more
    // A late disable notice finds no tap to re-enable; nothing is reinstalled.
    m.handleTapDisabled(EventType::tapDisabledByUserInput);
    ASSERT_TRUE(waitForAction("re_enable_failed"));
    EXPECT_EQ(record("re_enable_failed").value("reason").toString(), "user_input");
    EXPECT_EQ(m.eventTapGeneration(), 2);
}

TEST_F(HotkeyEventTap, ASystemDisableIsReEnabledInPlaceAndClearsSwallowFlags) {
    auto& m = makeManager();
    recording->set(true, RecordingMode::transcript);
    ASSERT_TRUE(key(EventType::keyDown, 53)); // Escape swallowed; its key-up is owed
    recording->set(true, RecordingMode::transcript);
    desktop->disableTaps(EventType::tapDisabledByTimeout);
    ASSERT_TRUE(waitForAction("re_enabled"));
    EXPECT_EQ(record("re_enabled").value("reason").toString(), "timeout");
    EXPECT_EQ(record("re_enabled").value("generation").toInt(), 1);
    EXPECT_TRUE(m.isEventTapEnabled());
    EXPECT_FALSE(key(EventType::keyUp, 53)); // the owed key-up flag was reset
    EXPECT_EQ(m.eventTapGeneration(), 1);
}

TEST_F(HotkeyEventTap, WithoutTrustThePollInstallsTheTapWhenTrustArrives) {
    desktop->setTrusted(false);
    auto& m = makeManager(false);
    m.start();
    EXPECT_FALSE(m.accessibilityGranted.get());
    EXPECT_TRUE(m.isAccessibilityPolling());
    ASSERT_TRUE(waitForAction("create_failed"));
    EXPECT_EQ(record("create_failed").value("reason").toString(), "tap_create");

    advance(3.0);
    EXPECT_TRUE(m.isAccessibilityPolling());
    desktop->setTrusted(true);
    advance(1.5);
    drainMain();
    EXPECT_FALSE(m.isAccessibilityPolling());
    EXPECT_TRUE(m.accessibilityGranted.get());
    ASSERT_TRUE(waitForAction("installed"));
    EXPECT_EQ(record("installed").value("reason").toString(), "accessibility_poll_granted");
    ASSERT_TRUE(waitUntil([&] { return m.isEventTapEnabled(); }));
    EXPECT_TRUE(fn(true));
}

// The desktop's news of its switch, with the clock standing still: no tick of the poll asks.
TEST_F(HotkeyEventTap, TheSwitchsNewsReachesTheHotkeysWithoutAPollTick) {
    desktop->setTrusted(false);
    auto& m = makeManager(false);
    m.start();
    ASSERT_TRUE(waitForAction("create_failed"));
    ASSERT_TRUE(m.isAccessibilityPolling());

    desktop->setTrusted(true);
    drainMain();
    EXPECT_TRUE(m.accessibilityGranted.get());
    EXPECT_FALSE(m.isAccessibilityPolling());
    ASSERT_TRUE(waitForAction("installed"));
    EXPECT_EQ(record("installed").value("reason").toString(), "accessibility_poll_granted");

    desktop->setTrusted(false);
    drainMain();
    EXPECT_FALSE(m.accessibilityGranted.get());
    EXPECT_TRUE(m.isAccessibilityPolling()) << "switched off, the poll waits again";
    desktop->setTrusted(true);
    drainMain();
    EXPECT_TRUE(m.accessibilityGranted.get());
    EXPECT_FALSE(m.isAccessibilityPolling());

    // Once the hotkeys are let go, news of the switch installs nothing.
    m.unregisterAll();
    const int taps = desktop->liveTapCount();
    desktop->setTrusted(false);
    desktop->setTrusted(true);
    drainMain();
    EXPECT_FALSE(m.isAccessibilityPolling());
    EXPECT_EQ(desktop->liveTapCount(), taps);
}

TEST_F(HotkeyEventTap, RecheckFollowsTheTrust) {
    auto& m = makeManager();
    ASSERT_TRUE(waitForAction("installed"));
    const QStringList before = actions();
    m.recheckAccessibility(); // all in place: nothing replaced or logged
    EXPECT_EQ(actions(), before);
    EXPECT_EQ(m.eventTapGeneration(), 1);

    desktop->setTrusted(false);
    m.recheckAccessibility();
    EXPECT_FALSE(m.accessibilityGranted.get());
    EXPECT_TRUE(m.isAccessibilityPolling());
    EXPECT_EQ(desktop->liveTapCount(), 1); // the tap is not torn down

    desktop->setTrusted(true);
    m.recheckAccessibility();
    EXPECT_TRUE(m.accessibilityGranted.get());
    EXPECT_FALSE(m.isAccessibilityPolling());
    EXPECT_EQ(m.eventTapGeneration(), 1); // an enabled tap is left alone
}

TEST_F(HotkeyEventTap, WithoutATapTheMonitorsStillStartRecordings) {
    desktop->setTapCreationAllowed(false);
    auto& m = makeManager(false);
    m.start();
    ASSERT_TRUE(waitForAction("create_failed"));
    EXPECT_FALSE(key(EventType::keyDown, 18, EventFlag::alternate));
    EXPECT_EQ(recording->calls, QStringList{"start 1"});
    advance(1.0);
    EXPECT_FALSE(key(EventType::keyUp, 18, EventFlag::alternate));
    EXPECT_EQ(recording->calls, (QStringList{"start 1", "stop"}));
}

} // namespace
} // namespace ostrel::test
