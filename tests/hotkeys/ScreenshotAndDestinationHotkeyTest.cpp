// The screenshot and destination hotkeys through the real tap thread of the simulated desktop.

#include "HotkeyTestSupport.h"

namespace ostrel::test {
namespace {

constexpr quint16 rightOption = 61;
constexpr quint16 leftControl = 59;

class ScreenshotHotkey : public HotkeyTest {
protected:
    void startQuickAnswer() {
        makeManager();
        ASSERT_TRUE(key(EventType::keyDown, 18, EventFlag::alternate));
        ASSERT_TRUE(key(EventType::keyUp, 18, EventFlag::alternate)); // latched
        recording->calls.clear();
    }
    bool option(bool down) {
        const bool swallowed = desktop->userModifier(rightOption, down);
        drainMain();
        return swallowed;
    }
    void press() {
        EXPECT_TRUE(option(true));
        EXPECT_TRUE(option(false));
    }
};

TEST_F(ScreenshotHotkey, ASinglePressCapturesARegionAfterTheDoublePressWindow) {
    startQuickAnswer();
    press();
    EXPECT_TRUE(recording->calls.isEmpty());
    advance(0.29);
    EXPECT_TRUE(recording->calls.isEmpty());
    advance(0.02);
    EXPECT_EQ(recording->calls, QStringList{"screenshot 0"});
    EXPECT_EQ(manager->lastDetectedHotkey.get(), "R⌥");
}

TEST_F(ScreenshotHotkey, ASecondPressWithinTheWindowCapturesTheWindowOnly) {
    for (const double gap : {0.2, 0.3}) {
        SCOPED_TRACE(gap);
        startQuickAnswer();
        press();
        advance(gap);
        press();
        advance(1.0);
        EXPECT_EQ(recording->calls, QStringList{"screenshot 1"});
        TearDown();
    }
}

TEST_F(ScreenshotHotkey, WhileNotRecordingTheModifierReachesOtherApplications) {
    makeManager();
    EXPECT_FALSE(option(true));
    EXPECT_FALSE(option(false));
    advance(1.0);
    EXPECT_TRUE(recording->calls.isEmpty());
    EXPECT_EQ(manager->lastDetectedHotkeyPulse.get(), 1); // the detection still shows
}

TEST_F(ScreenshotHotkey, ADictationWithoutSpatialCaptureLeavesTheKeyAlone) {
    makeManager();
    recording->screenshotAvailable = false;
    ASSERT_TRUE(fn(true));
    EXPECT_FALSE(option(true));
    EXPECT_FALSE(option(false));
    advance(1.0);
    EXPECT_EQ(recording->calls, QStringList{"start 0"});
}

TEST_F(ScreenshotHotkey, ARecordingThatEndsBeforeTheDelayCapturesNothing) {
    startQuickAnswer();
    press();
    recording->stopRecording();
    EXPECT_FALSE(manager->hasPendingScreenshotCapture());
    advance(1.0);
    EXPECT_EQ(recording->calls, QStringList{"stop"});
}

TEST_F(ScreenshotHotkey, ACombinationIsArmedOnItsKeyDownAndFiresOnItsKeyUp) {
    UserDefaults::standard().setString(HotkeyManager::screenshotKey, "⌥ S");
    UserDefaults::standard().setString(HotkeyManager::qaKey, "⌥ 1");
    startQuickAnswer();
    // "⌥ S" is migrated at start; set the combination again afterwards.
    UserDefaults::standard().setString(HotkeyManager::screenshotKey, "⌃ S");
    drainMain();
    ASSERT_EQ(manager->screenshotHotkey.get(), "⌃ S");
    EXPECT_TRUE(key(EventType::keyDown, 1, EventFlag::control));
    EXPECT_TRUE(key(EventType::keyDown, 1, EventFlag::control, true));
    EXPECT_TRUE(key(EventType::keyUp, 1, EventFlag::control));
    advance(0.31);
    EXPECT_EQ(recording->calls, QStringList{"screenshot 0"});
}

class DestinationHotkey : public HotkeyTest {
protected:
    int toggles = 0;
    void SetUp() override {
        HotkeyTest::SetUp();
        makeManager();
        manager->setDestinationMenuToggler([this] { ++toggles; });
        manager->updateDestinationEligibility(true, 7);
    }
    bool control(bool down) {
        const bool swallowed = desktop->userModifier(leftControl, down);
        drainMain();
        return swallowed;
    }
};

TEST_F(DestinationHotkey, ALonePressAndReleaseTogglesTheMenu) {
    EXPECT_FALSE(control(true)); // not swallowed: the modifier still reaches the application
    EXPECT_TRUE(manager->isDestinationGateArmed());
    EXPECT_FALSE(control(false));
    EXPECT_EQ(toggles, 1);
}

TEST_F(DestinationHotkey, AnythingElseDuringThePressKeepsTheMenuClosed) {
    const std::vector<std::pair<const char*, std::function<void()>>> breaks = {
        {"another key", [&] { key(EventType::keyDown, 8, EventFlag::control); }},
        {"a click",
         [&] {
             desktop->userClicks({10, 10});
         }},
        {"a new preparation", [&] { manager->updateDestinationEligibility(true, 8); }},
        {"no longer eligible", [&] { manager->updateDestinationEligibility(false, 7); }},
    };
    for (const auto& [what, interrupt] : breaks) {
        SCOPED_TRACE(what);
        manager->updateDestinationEligibility(true, 7);
        control(true);
        interrupt();
        control(false);
        EXPECT_EQ(toggles, 0);
    }
}

TEST_F(DestinationHotkey, FnHeldForPushToTalkDoesNotBreakTheLonePress) {
    ASSERT_TRUE(fn(true));
    ASSERT_TRUE(manager->isPTTCandidate());
    control(true);
    control(false);
    EXPECT_EQ(toggles, 1);
}

TEST_F(DestinationHotkey, ACombinationTogglesOnKeyDownOnlyWhileEligible) {
    UserDefaults::standard().setString(HotkeyManager::qaDestinationKey, "⌃ D");
    drainMain();
    manager->updateDestinationEligibility(true, 3);
    EXPECT_TRUE(key(EventType::keyDown, 2, EventFlag::control));
    EXPECT_TRUE(key(EventType::keyDown, 2, EventFlag::control, true)); // repeat: swallowed only
    EXPECT_EQ(toggles, 1);
    manager->updateDestinationEligibility(false, 3);
    EXPECT_FALSE(key(EventType::keyDown, 2, EventFlag::control));
    EXPECT_EQ(toggles, 1);
}

TEST_F(HotkeyTest, APressWhileSignedOutBeepsAndRecordsNothing) {
    makeManager(true, false);
    manager->setHotkeyGateState(HotkeyManager::HotkeyGateState::signedOut);
    desktop->clearEffects();
    EXPECT_TRUE(fn(true));
    EXPECT_TRUE(recording->calls.isEmpty());
    EXPECT_EQ(manager->lastDetectedHotkeyPulse.get(), 1);
    EXPECT_TRUE(desktop->effects().contains("beep"));
}

} // namespace
} // namespace ostrel::test
