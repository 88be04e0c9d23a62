#include "hotkeys/HotkeyTapState.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using D = TapKeyDecision;
constexpr quint16 esc = 53;

TEST(HotkeyTapState, EscapeKeyDownTakesTheFirstMatchingRow) {
    struct Case {
        const char* what;
        HotkeyTapState before;
        D decision;
        HotkeyTapState after;
    };
    auto with = [](auto change) {
        HotkeyTapState s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"screenshot selection", with([](auto& s) { s.isScreenshotSelectionActive = s.isIslandPanelOpen = true; }),
         D::passThrough, with([](auto& s) {
             s.isScreenshotSelectionActive = s.isIslandPanelOpen = s.screenshotOwnsEscapeKeySequence = true;
         })},
        {"key-up still owed", with([](auto& s) { s.suppressEscapeKeyUp = s.isRecording = true; }), D::swallow,
         with([](auto& s) { s.suppressEscapeKeyUp = s.isRecording = true; })},
        {"island open", with([](auto& s) { s.isIslandPanelOpen = s.isRecording = true; }), D::closeIsland,
         with([](auto& s) { s.isIslandPanelOpen = s.isRecording = s.suppressEscapeKeyUp = true; })},
        {"start on its way", with([](auto& s) { s.pendingRecordingIntentID = 4; }), D::requestCancel, with([](auto& s) {
             s.pendingRecordingIntentID = s.cancelledRecordingIntentID = 4;
             s.suppressEscapeKeyUp = true;
         })},
        {"cancel already requested", with([](auto& s) { s.recordingCancellationRequested = true; }), D::swallow,
         with([](auto& s) { s.recordingCancellationRequested = s.suppressEscapeKeyUp = true; })},
        {"nothing recording", HotkeyTapState(), D::passThrough, HotkeyTapState()},
        {"a turn processing", with([](auto& s) { s.isProcessing = true; }), D::cancelProcessing,
         with([](auto& s) { s.isProcessing = s.suppressEscapeKeyUp = true; })},
        {"recording", with([](auto& s) { s.isRecording = true; }), D::requestCancel,
         with([](auto& s) { s.isRecording = s.recordingCancellationRequested = s.suppressEscapeKeyUp = true; })},
    };
    for (const Case& c : cases) {
        HotkeyTapState s = c.before;
        EXPECT_EQ(s.decideKeyEvent(false, esc, 0), c.decision) << c.what;
        EXPECT_EQ(s.recordingPhase(), c.after.recordingPhase()) << c.what;
        EXPECT_EQ(s.suppressEscapeKeyUp, c.after.suppressEscapeKeyUp) << c.what;
        EXPECT_EQ(s.screenshotOwnsEscapeKeySequence, c.after.screenshotOwnsEscapeKeySequence) << c.what;
        EXPECT_EQ(s.cancelledRecordingIntentID, c.after.cancelledRecordingIntentID) << c.what;
        EXPECT_EQ(s.recordingCancellationRequested, c.after.recordingCancellationRequested) << c.what;
    }
}

TEST(HotkeyTapState, EscapeKeyUpIsSwallowedExactlyWhenItsKeyDownWas) {
    HotkeyTapState s;
    s.isRecording = true;
    ASSERT_EQ(s.decideKeyEvent(false, esc, 0), D::requestCancel);
    EXPECT_EQ(s.decideKeyEvent(true, esc, 0), D::swallow);
    EXPECT_EQ(s.decideKeyEvent(true, esc, 0), D::passThrough);

    HotkeyTapState shot;
    shot.isScreenshotSelectionActive = true;
    shot.suppressEscapeKeyUp = true;
    EXPECT_EQ(shot.decideKeyEvent(true, esc, 0), D::passThrough);
    EXPECT_FALSE(shot.screenshotOwnsEscapeKeySequence);
}

TEST(HotkeyTapState, FnShadowSwallowsTwoNonModifierKeysWithinItsWindow) {
    HotkeyTapState s;
    s.armFnShadow(10.0);
    EXPECT_EQ(s.decideKeyEvent(false, 58, 10.01), D::passThrough); // a modifier key
    EXPECT_EQ(s.decideKeyEvent(false, 63, 10.01), D::passThrough); // Fn itself
    EXPECT_EQ(s.decideKeyEvent(false, 0, 10.02), D::swallow);
    EXPECT_EQ(s.decideKeyEvent(true, 0, 10.03), D::swallow);
    EXPECT_EQ(s.decideKeyEvent(false, 1, 10.04), D::passThrough); // a third one

    s.armFnShadow(20.0);
    EXPECT_EQ(s.decideKeyEvent(false, 0, 20.06), D::passThrough); // after the window
    EXPECT_EQ(s.sidecarEventsRemaining, 0);
}

TEST(HotkeyTapState, AnIntentCancelledByEscapeNeverStarts) {
    HotkeyTapState s;
    const auto intent = s.armRecordingIntent();
    ASSERT_EQ(intent, 1u);
    EXPECT_EQ(s.armRecordingIntent(), std::nullopt); // one at a time
    EXPECT_EQ(s.recordingPhase(), "starting");
    ASSERT_EQ(s.decideKeyEvent(false, esc, 0), D::requestCancel);
    EXPECT_EQ(s.recordingPhase(), "cancel_pending");
    EXPECT_FALSE(s.recordingIntentIsLive(*intent));
    EXPECT_EQ(s.recordingPhase(), "idle");
    EXPECT_EQ(s.armRecordingIntent(), 2u);
}

TEST(HotkeyTapState, SettlingAnIntentMirrorsTheRecording) {
    HotkeyTapState s;
    const auto intent = s.armRecordingIntent();
    EXPECT_TRUE(s.recordingIntentIsLive(*intent));
    s.noteRecordingState(intent, true);
    EXPECT_EQ(s.recordingPhase(), "recording");
    EXPECT_EQ(s.armRecordingIntent(), std::nullopt); // no intent while recording

    // Escape after the start was dispatched but before it was seen running: the cancellation
    // stays requested once the recording shows up, so a second Escape is swallowed.
    HotkeyTapState late;
    const auto second = late.armRecordingIntent();
    late.decideKeyEvent(false, esc, 0);
    late.decideKeyEvent(true, esc, 0);
    late.noteRecordingState(second, true);
    EXPECT_TRUE(late.recordingCancellationRequested);
    EXPECT_EQ(late.decideKeyEvent(false, esc, 0), D::swallow);
    late.mirrorRecording(false);
    EXPECT_EQ(late.recordingPhase(), "idle");
}

} // namespace
} // namespace ostrel
