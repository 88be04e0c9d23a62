// Recording gestures through the real tap thread of the simulated desktop, on the manual clock.

#include "HotkeyTestSupport.h"
#include "platform/InputEvents.h"
#include "platform/Platform.h"

#include <thread>

namespace ostrel::test {
namespace {

using HotkeyGesture = HotkeyTest;
constexpr quint64 alt = EventFlag::alternate;

TEST_F(HotkeyGesture, HoldingFnPastTheThresholdStopsOnRelease) {
    makeManager();
    EXPECT_TRUE(fn(true));
    EXPECT_EQ(recording->calls, QStringList{"start 0"});
    EXPECT_TRUE(manager->isPTTCandidate());
    EXPECT_EQ(manager->keyDownKeyCode(), std::nullopt); // a lone modifier has no key code
    advance(0.6);
    EXPECT_TRUE(fn(false));
    EXPECT_EQ(recording->calls, (QStringList{"start 0", "stop"}));
    EXPECT_FALSE(manager->isPTTCandidate());
    EXPECT_EQ(manager->lastDetectedHotkey.get(), "Fn");
    EXPECT_EQ(manager->lastDetectedHotkeyPulse.get(), 1);
}

TEST_F(HotkeyGesture, AShortPressLatchesAndTheNextPressStops) {
    makeManager();
    EXPECT_TRUE(key(EventType::keyDown, 18, alt));
    advance(0.3);
    EXPECT_TRUE(key(EventType::keyDown, 18, alt, true)); // auto-repeat: swallowed, nothing else
    advance(0.3);
    EXPECT_TRUE(key(EventType::keyUp, 18, alt)); // 0.6 s < 0.8 s for a combination
    EXPECT_EQ(recording->calls, QStringList{"start 1"});
    EXPECT_TRUE(recording->recording);
    EXPECT_TRUE(key(EventType::keyDown, 18, alt));
    EXPECT_EQ(recording->calls, (QStringList{"start 1", "stop"}));
    // With shift held too it is another string and no hotkey.
    EXPECT_FALSE(key(EventType::keyDown, 18, alt | EventFlag::shift));
    EXPECT_EQ(recording->calls.size(), 2);
}

TEST_F(HotkeyGesture, APromptReleaseNeverStops) {
    makeManager();
    EXPECT_TRUE(key(EventType::keyDown, 19, alt));
    advance(3.0);
    EXPECT_TRUE(key(EventType::keyUp, 19, alt));
    EXPECT_TRUE(recording->recording);
    EXPECT_TRUE(key(EventType::keyDown, 19, alt));
    EXPECT_EQ(recording->calls, (QStringList{"start 2", "stop"}));
}

TEST_F(HotkeyGesture, EscapeBeforeTheStartRanCancelsTheStart) {
    makeManager();
    // Both keys reach the tap before the GUI thread runs anything.
    EXPECT_TRUE(desktop->userKey(EventType::flagsChanged, 63, EventFlag::secondaryFn));
    EXPECT_TRUE(desktop->userKey(EventType::keyDown, 53));
    drainMain();
    EXPECT_TRUE(recording->calls.isEmpty());
    EXPECT_FALSE(manager->isPTTCandidate());
    EXPECT_TRUE(key(EventType::keyUp, 53)); // the key-up of a swallowed Escape is swallowed
    EXPECT_FALSE(key(EventType::keyUp, 53));
    ASSERT_TRUE(waitForAction("escape_cancel_executed"));
    QStringList seen = actions();
    seen.removeAll("installed");
    seen.removeAll("escape_key_up_after_taken_press");
    EXPECT_EQ(seen, (QStringList{"recording_intent_armed", "escape_cancel_requested",
                                 "recording_intent_cancelled_before_start", "escape_cancel_executed"}));
    EXPECT_EQ(record("escape_cancel_executed").value("outcome").toString(), "no_active_recording");
    EXPECT_EQ(record("escape_cancel_requested").value("recording_phase").toString(), "starting");
}

TEST_F(HotkeyGesture, EscapeCancelsARunningRecording) {
    makeManager();
    EXPECT_TRUE(fn(true));
    EXPECT_TRUE(key(EventType::keyDown, 53));
    EXPECT_EQ(recording->calls, (QStringList{"start 0", "cancel"}));
    EXPECT_FALSE(manager->isPTTCandidate());
    EXPECT_TRUE(key(EventType::keyUp, 53));
    // The Fn release after the cancel finds nothing running and ends nothing.
    EXPECT_TRUE(fn(false));
    EXPECT_EQ(recording->calls.size(), 2);
    // With nothing recording Escape reaches the monitors, which cancel a processing turn.
    recording->processing = true;
    EXPECT_FALSE(key(EventType::keyDown, 53));
    EXPECT_EQ(recording->calls.last(), "cancelProcessing");
}

TEST_F(HotkeyGesture, EscapeWhileARegionSelectionIsOnScreenIsLeftToIt) {
    makeManager();
    EXPECT_TRUE(fn(true));
    manager->setActiveScreenshotSelectionCount(1);
    EXPECT_FALSE(key(EventType::keyDown, 53));
    EXPECT_FALSE(key(EventType::keyUp, 53));
    EXPECT_TRUE(recording->recording);
    ASSERT_TRUE(waitForAction("escape_deferred_to_screenshot"));
}

TEST_F(HotkeyGesture, EscapeClosesTheIslandExpansionOfItsGeneration) {
    makeManager();
    QList<quint64> closed;
    manager->setIslandPanelCloser([&](quint64 generation) { closed << generation; });
    EXPECT_TRUE(fn(true));
    manager->updateIslandPanelState(true, 7);
    EXPECT_TRUE(key(EventType::keyDown, 53));
    EXPECT_TRUE(key(EventType::keyUp, 53));
    EXPECT_EQ(closed, QList<quint64>{7});
    EXPECT_TRUE(recording->recording); // the recording goes on
}

// An Escape whose taking of the keyboard caught the program's own keys (a paste it cut), reported
// by a tap held up until the turn had settled, leaves the island open: it may be the card offering
// the text it cut. The next Escape closes it.
TEST_F(HotkeyGesture, AnEscapeThatCutTheProgramsKeysLeavesTheIslandOpen) {
    makeManager();
    QList<quint64> closed;
    manager->setIslandPanelCloser([&](quint64 generation) { closed << generation; });
    manager->updateIslandPanelState(true, 7);
    desktop->catchPostedKeys(1);
    ASSERT_TRUE(Platform::shared().inputEvents().postKeyEvent({9, true, EventFlag::command, {}},
                                                              EventSourceState::hidSystem, EventDestination::hid()));
    EXPECT_TRUE(key(EventType::keyDown, 53)); // taken all the same
    EXPECT_TRUE(key(EventType::keyUp, 53));
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_TRUE(key(EventType::keyDown, 53));
    EXPECT_TRUE(key(EventType::keyUp, 53));
    EXPECT_EQ(closed, QList<quint64>{7});
}

// A press while the turn before is still on its way to its result (its transcript not back yet)
// records once that turn is through: held, it stops at its release; a short tap latches, as it
// would have. One held and let go of before then heard nothing, and says so; an Escape meanwhile
// is the press's, never the earlier turn's.
TEST_F(HotkeyGesture, APressWhileTheTurnBeforeFinishesRecordsOnceItIsThrough) {
    const struct {
        const char* name;
        std::optional<double> releasedAfter; // seconds after the press, before the turn is through
        bool escape;
        QStringList calls;
        bool latched;
    } cases[] = {
        {"held until it is through", std::nullopt, false, {"start 0", "start 0"}, false},
        {"a short tap", 0.1, false, {"start 0", "start 0"}, true},
        {"held and let go of before", 0.6, false, {"start 0", "not recorded"}, false},
        {"an Escape while it waits", std::nullopt, true, {"start 0"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeManager();
        recording->setFinishing(true);
        EXPECT_TRUE(fn(true));
        EXPECT_FALSE(recording->recording);
        if (c.escape) {
            EXPECT_TRUE(key(EventType::keyDown, 53));
            EXPECT_TRUE(key(EventType::keyUp, 53));
        }
        if (c.releasedAfter) {
            advance(*c.releasedAfter);
            fn(false);
        }
        recording->setFinishing(false);
        drainMain();
        EXPECT_EQ(recording->calls, c.calls);
        const bool started = c.calls.size() == 2 && c.calls.last() == "start 0";
        EXPECT_EQ(recording->recording, started);
        EXPECT_EQ(manager->isPTTCandidate(), started && !c.latched);
        if (started && !c.releasedAfter) {
            advance(0.6);
            EXPECT_TRUE(fn(false));
            EXPECT_FALSE(recording->recording) << "a held press stops at its release";
        } else if (started) {
            EXPECT_TRUE(fn(true));
            EXPECT_FALSE(recording->recording) << "a latched recording stops at the next press";
        }
        stopManager();
        manager.reset();
    }
}

// The same for an Escape pressed while the program typed, none of whose keys it caught, before
// the card was shown: a tap held up reports it only once the card is up, and it leaves the card
// open. One pressed at the card closes it.
TEST_F(HotkeyGesture, AnEscapePressedBeforeTheIslandsPanelWasShownLeavesItOpen) {
    makeManager();
    QList<quint64> closed;
    manager->setIslandPanelCloser([&](quint64 generation) { closed << generation; });
    desktop->holdKeyTaps(true);
    desktop->userKey(EventType::keyDown, 53);
    desktop->userKey(EventType::keyUp, 53);
    manager->updateIslandPanelState(true, 7);
    desktop->holdKeyTaps(false);
    drainMain();
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_TRUE(key(EventType::keyDown, 53));
    EXPECT_TRUE(key(EventType::keyUp, 53));
    EXPECT_EQ(closed, QList<quint64>{7});
}

TEST_F(HotkeyGesture, APressWhileNotReadyBeepsAndRecordsNothing) {
    makeManager(true, false);
    EXPECT_TRUE(fn(true));
    EXPECT_TRUE(recording->calls.isEmpty());
    EXPECT_EQ(manager->lastDetectedHotkeyPulse.get(), 1);
    EXPECT_FALSE(manager->isPTTCandidate());

    manager->setHotkeyGateState(HotkeyManager::HotkeyGateState::ready);
    manager->setHotkeyPreviewOnly(true);
    EXPECT_TRUE(fn(false));
    EXPECT_TRUE(fn(true));
    EXPECT_TRUE(recording->calls.isEmpty());
    EXPECT_EQ(manager->lastDetectedHotkeyPulse.get(), 2);
}

TEST_F(HotkeyGesture, PreviewHoldsAreEachOwnersOwn) {
    makeManager();
    int page = 0, guide = 0;
    manager->holdHotkeyPreviewOnly(&page);
    manager->holdHotkeyPreviewOnly(&guide);
    manager->holdHotkeyPreviewOnly(&page); // holding twice counts once
    manager->releaseHotkeyPreviewOnly(&page);
    manager->releaseHotkeyPreviewOnly(&page); // a second release is not the guide's
    EXPECT_TRUE(manager->hotkeyPreviewOnly());
    EXPECT_TRUE(fn(true));
    EXPECT_TRUE(fn(false));
    EXPECT_TRUE(recording->calls.isEmpty());

    manager->releaseHotkeyPreviewOnly(&guide);
    EXPECT_FALSE(manager->hotkeyPreviewOnly());
    manager->setHotkeyPreviewOnly(true);
    manager->holdHotkeyPreviewOnly(&page);
    manager->releaseHotkeyPreviewOnly(&page);
    EXPECT_TRUE(manager->hotkeyPreviewOnly()); // the plain flag is not a hold
}

TEST_F(HotkeyGesture, WhileSettingAHotkeyEveryKeyPassesThrough) {
    makeManager();
    manager->setSettingHotkey(true);
    EXPECT_FALSE(fn(true));
    EXPECT_FALSE(key(EventType::keyDown, 18, alt));
    EXPECT_FALSE(key(EventType::keyDown, 53));
    EXPECT_TRUE(recording->calls.isEmpty());
}

TEST_F(HotkeyGesture, KeysRightAfterAnFnReleaseAreSwallowedTwice) {
    makeManager();
    EXPECT_TRUE(fn(true));
    advance(0.6);
    EXPECT_TRUE(fn(false));
    EXPECT_FALSE(key(EventType::flagsChanged, 56, EventFlag::shift)); // modifiers pass
    EXPECT_TRUE(key(EventType::keyDown, 0));
    EXPECT_TRUE(key(EventType::keyUp, 0));
    EXPECT_FALSE(key(EventType::keyDown, 1));
}

// A start the recording manager refuses leaves no push-to-talk candidate, so the key-up of the
// combination's key reaches the application instead of being swallowed system-wide.
TEST_F(HotkeyGesture, ARefusedStartLeavesNoCandidateAndNoSwallowedKeyUp) {
    makeManager();
    recording->refuseStart = true;
    EXPECT_TRUE(key(EventType::keyDown, 18, alt));
    EXPECT_EQ(recording->calls, QStringList{"start 1"});
    EXPECT_FALSE(manager->isPTTCandidate());
    EXPECT_FALSE(key(EventType::keyUp, 18)); // the plain "1" key-up, option already released
}

TEST_F(HotkeyGesture, ACandidateWhoseRecordingEndedElsewhereSwallowsNoKeyUp) {
    makeManager();
    EXPECT_TRUE(key(EventType::keyDown, 18, alt));
    ASSERT_TRUE(manager->isPTTCandidate());
    recording->set(false, RecordingMode::qa); // ended by the widget, say
    EXPECT_FALSE(manager->isPTTCandidate());
    EXPECT_FALSE(key(EventType::keyUp, 18));
}

// After a combination recording, a lone-modifier recording must not inherit the combination's
// key: releasing that key would otherwise end the new recording.
TEST_F(HotkeyGesture, AModifierRecordingDoesNotInheritAnEarlierCombinationKey) {
    makeManager();
    EXPECT_TRUE(key(EventType::keyDown, 18, alt));
    EXPECT_TRUE(key(EventType::keyUp, 18, alt)); // a short press latches
    EXPECT_TRUE(key(EventType::keyDown, 18, alt));
    EXPECT_TRUE(key(EventType::keyUp, 18, alt));
    ASSERT_EQ(recording->calls, (QStringList{"start 1", "stop"}));
    EXPECT_TRUE(fn(true));
    advance(1.0);
    EXPECT_FALSE(key(EventType::keyUp, 18));
    EXPECT_TRUE(recording->recording);
    EXPECT_EQ(manager->pushToTalkKeyCodes(), QSet<quint16>{63});
}

// The hotkey strings change on the GUI thread while the tap thread matches events: the tap only
// ever sees whole snapshots.
TEST_F(HotkeyGesture, TheTapMatchesWholeSnapshotsWhileSettingsChange) {
    makeManager();
    manager->setHotkeyPreviewOnly(true); // report only, so every press is matched and published
    std::atomic<bool> done{false};
    std::thread user([&] {
        for (int i = 0; i < 200; ++i) {
            desktop->userKey(EventType::keyDown, 96);
            desktop->userKey(EventType::keyUp, 96);
        }
        done = true;
    });
    for (int i = 0; !done; ++i) {
        UserDefaults::standard().setString(HotkeyManager::qaKey, i % 2 ? "F5" : "F6");
        drainMain();
    }
    user.join();
    drainMain();
    EXPECT_TRUE(recording->calls.isEmpty());
}

} // namespace
} // namespace ostrel::test
