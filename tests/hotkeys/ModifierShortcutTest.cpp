// A lone modifier held as a recording hotkey is also the start of everyday shortcuts (right
// Ctrl+C): through the real tap thread of the simulated desktop, on the manual clock.

#include "HotkeyTestSupport.h"

#include <functional>

namespace ostrel::test {
namespace {

class ModifierShortcut : public HotkeyTest {
protected:
    static constexpr quint16 rightControl = 62;
    static constexpr quint16 leftControl = 59;
    static constexpr quint16 rightOption = 61;
    static constexpr quint16 leftShift = 56;
    static constexpr quint16 rightCommand = 54;
    static constexpr quint16 rightShift = 60;
    static constexpr quint16 keyA = 0;
    static constexpr quint16 keyC = 8;
    static constexpr quint16 keyV = 9;
    static constexpr quint16 escape = 53;

    void SetUp() override {
        HotkeyTest::SetUp();
        UserDefaults::standard().setString(HotkeyManager::transcriptKey, QStringLiteral("R⌃"));
    }
    bool modifier(quint16 keyCode, bool down) {
        const bool swallowed = desktop->userModifier(keyCode, down);
        drainMain();
        return swallowed;
    }
    void tapModifier(quint16 keyCode) {
        modifier(keyCode, true);
        modifier(keyCode, false);
    }
    void type(quint16 keyCode, quint64 flags = 0) {
        key(EventType::keyDown, keyCode, flags);
        key(EventType::keyUp, keyCode, flags);
    }
    // Holds `hotkey` for `seconds`, with `inside` done 0.1 s after the press; answers whether a
    // recording still ran when the hotkey was let go.
    bool hold(quint16 hotkey, double seconds, const std::function<void()>& inside) {
        modifier(hotkey, true);
        advance(0.1);
        if (inside) inside();
        advance(seconds - 0.1);
        const bool runningAtRelease = recording->recording;
        modifier(hotkey, false);
        return runningAtRelease;
    }
    void dragSelect() { desktop->userDrags({10, 10}, {80, 10}); }
    void expectNoAbandonRecord() { EXPECT_FALSE(actions().contains("recording_abandoned_for_shortcut")); }
};

TEST_F(ModifierShortcut, AKeyBeforeSpeechAbandonsTheTurnSilentlyAndAButtonLeavesItToTheRelease) {
    struct Case {
        const char* what;
        bool speech;
        double held;
        std::function<void()> inside;
        QStringList calls;
        bool recordingAfter;
        bool runningAtRelease;
    };
    const auto speak = [&] { recording->heardSpeech = true; };
    const QList<Case> cases = {
        {"right Ctrl+C", false, 0.6, [&] { type(keyC); }, {"start 0", "abandon"}, false, false},
        // A short press with a key inside does not latch either.
        {"a short right Ctrl+C", false, 0.35, [&] { type(keyC); }, {"start 0", "abandon"}, false, false},
        {"right Ctrl+Shift+V",
         false,
         0.6,
         [&] {
             modifier(leftShift, true);
             type(keyV);
             modifier(leftShift, false);
         },
         {"start 0", "abandon"},
         false,
         false},
        // A click keeps the turn until the release, which ends it without a trace when nothing
        // was said: right Ctrl+click on a link only opens the link.
        {"a short Ctrl+click",
         false,
         0.35,
         [&] {
             desktop->userClicks({10, 10});
         },
         {"start 0", "abandon"},
         false,
         true},
        {"a Ctrl+click held 0.6 s",
         false,
         0.6,
         [&] {
             desktop->userClicks({10, 10});
         },
         {"start 0", "abandon"},
         false,
         true},
        // Text selected with the mouse and then spoken about is a dictation, its selection
        // included (the recording manager takes it as a material while the turn runs).
        {"a hold, a drag-select, then speech",
         false,
         0.6,
         [&] {
             dragSelect();
             speak();
         },
         {"start 0", "stop"},
         false,
         true},
        {"a short hold, a drag-select, then speech",
         false,
         0.35,
         [&] {
             dragSelect();
             speak();
         },
         {"start 0", "stop"},
         false,
         true},
        // A key after the click is still a shortcut.
        {"a Ctrl+click, then right Ctrl+C",
         false,
         0.6,
         [&] {
             desktop->userClicks({10, 10});
             type(keyC);
         },
         {"start 0", "abandon"},
         false,
         false},
        // After speech the turn goes on, and the release ends it however short the press.
        {"right Ctrl+C after speech", true, 0.6, [&] { type(keyC); }, {"start 0", "stop"}, false, true},
        {"a short right Ctrl+C after speech", true, 0.35, [&] { type(keyC); }, {"start 0", "stop"}, false, true},
        // Keys with a role of their own during a recording keep it.
        {"left Ctrl (the destination hotkey)",
         false,
         0.6,
         [&] { tapModifier(leftControl); },
         {"start 0", "stop"},
         false,
         true},
        {"the screenshot hotkey",
         false,
         0.6,
         [&] { tapModifier(rightOption); },
         {"start 0", "screenshot 0", "stop"},
         false,
         true},
        {"Escape", false, 0.6, [&] { type(escape); }, {"start 0", "cancel"}, false, false},
        // Nothing inside: the gestures as they were.
        {"a plain hold", false, 0.6, nullptr, {"start 0", "stop"}, false, true},
        {"a short lone tap", false, 0.2, nullptr, {"start 0"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto abandonsBefore = actions().count("recording_abandoned_for_shortcut");
        makeManager();
        recording->heardSpeech = c.speech;
        EXPECT_EQ(hold(rightControl, c.held, c.inside), c.runningAtRelease);
        advance(1.0);
        EXPECT_EQ(recording->calls, c.calls);
        EXPECT_EQ(recording->recording, c.recordingAfter);
        EXPECT_FALSE(manager->isPTTCandidate());
        const bool abandoned = c.calls.contains("abandon");
        EXPECT_EQ(actions().count("recording_abandoned_for_shortcut") - abandonsBefore, abandoned ? 1 : 0);
        TearDown();
    }
}

TEST_F(ModifierShortcut, KeysTypedInALatchedRecordingKeepIt) {
    makeManager();
    hold(rightControl, 0.2, nullptr);
    ASSERT_TRUE(recording->recording);
    type(keyC, EventFlag::control);
    desktop->userClicks({10, 10});
    EXPECT_TRUE(recording->recording);
    hold(rightControl, 0.2, nullptr); // the next press ends it
    EXPECT_EQ(recording->calls, (QStringList{"start 0", "stop"}));
    expectNoAbandonRecord();
}

TEST_F(ModifierShortcut, QuickAnswerAndPromptModifiersFollowTheSameRule) {
    UserDefaults::standard().setString(HotkeyManager::qaKey, QStringLiteral("R⌘"));
    UserDefaults::standard().setString(HotkeyManager::promptKey, QStringLiteral("R⇧"));
    makeManager();
    hold(rightCommand, 0.6, [&] { type(keyC); });
    hold(rightShift, 0.6, [&] { type(keyA); });
    EXPECT_EQ(recording->calls, (QStringList{"start 1", "abandon", "start 2", "abandon"}));
    // A prompt turn that heard speech stays latched on its release, as every prompt turn does.
    recording->heardSpeech = true;
    hold(rightShift, 0.6, [&] { type(keyA); });
    EXPECT_TRUE(recording->recording);
}

TEST_F(ModifierShortcut, ACombinationHotkeyIsNoLoneModifier) {
    makeManager();
    EXPECT_TRUE(key(EventType::keyDown, 18, EventFlag::alternate));
    type(keyA, EventFlag::alternate);
    advance(0.9);
    EXPECT_TRUE(key(EventType::keyUp, 18, EventFlag::alternate));
    EXPECT_EQ(recording->calls, (QStringList{"start 1", "stop"}));
    expectNoAbandonRecord();
}

// What the program posts itself while the hotkey is held (the paste of the turn before, its
// typed text, the composer's click) is no shortcut of the user's; the user's own keys around it
// keep their meaning.
TEST_F(ModifierShortcut, WhatTheProgramPostsIsNeverTheUsersShortcut) {
    InputEvents& input = desktop->inputEvents();
    const auto post = [&](quint16 keyCode, bool down, quint64 flags, const QString& text = {}) {
        EXPECT_TRUE(
            input.postKeyEvent({keyCode, down, flags, text}, EventSourceState::hidSystem, EventDestination::hid()));
        drainMain();
    };
    const auto click = [&] {
        for (const EventType type : {EventType::leftMouseDown, EventType::leftMouseUp})
            EXPECT_TRUE(
                input.postMouseEvent({type, {10, 10}, 1}, EventSourceState::hidSystem, EventDestination::hid()));
        drainMain();
    };
    const quint64 chord = EventFlag::control | EventFlag::shift;
    struct Case {
        const char* what;
        std::function<void()> inside;
        QStringList calls;
    };
    const QList<Case> cases = {
        {"the paste chord",
         [&] {
             post(keyV, true, chord);
             post(keyV, false, chord);
         },
         {"start 0", "stop"}},
        {"the paste chord key by key",
         [&] {
             post(leftControl, true, 0);
             post(leftShift, true, EventFlag::control);
             post(keyV, true, chord);
             post(keyV, false, chord);
             post(leftShift, false, EventFlag::control);
             post(leftControl, false, 0);
         },
         {"start 0", "stop"}},
        {"typed text",
         [&] {
             post(0, true, 0, QStringLiteral("Hi"));
             post(0, false, 0, QStringLiteral("Hi"));
         },
         {"start 0", "stop"}},
        {"the composer's click", click, {"start 0", "stop"}},
        // The user's own Shift after the program's keys is still the user's.
        {"the paste chord, then the user's Shift",
         [&] {
             post(keyV, true, chord);
             post(keyV, false, chord);
             tapModifier(leftShift);
         },
         {"start 0", "abandon"}},
        {"typed text, then the user's Escape",
         [&] {
             post(0, true, 0, QStringLiteral("Hi"));
             type(escape);
         },
         {"start 0", "cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto abandonsBefore = actions().count("recording_abandoned_for_shortcut");
        makeManager();
        hold(rightControl, 0.6, c.inside);
        advance(1.0);
        EXPECT_EQ(recording->calls, c.calls);
        EXPECT_EQ(actions().count("recording_abandoned_for_shortcut") - abandonsBefore,
                  c.calls.contains("abandon") ? 1 : 0);
        TearDown();
    }
}

} // namespace
} // namespace ostrel::test
