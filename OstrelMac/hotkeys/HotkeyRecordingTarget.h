#pragma once
// What the hotkeys drive of the recording manager. The recording layer sits above this one, so
// its manager (or the composition root on its behalf) installs itself on the hotkey manager;
// until then nothing records and every press only reaches the gate. Called on the GUI thread.

#include "foundation/RecordingMode.h"

#include <optional>

namespace ostrel {

class HotkeyRecordingTarget {
public:
    virtual ~HotkeyRecordingTarget() = default;
    virtual bool isRecording() const = 0;
    // A released turn is on its way to its end (Escape cancels it), from the moment its
    // recording stops to the hint that follows a failure or the end of a success's delivery: a
    // turn is never between recording and processing, nor between processing and its end.
    virtual bool isProcessing() const = 0;
    // The turn's result is going into its target, and no cancel can stop it now.
    virtual bool isDelivering() const { return false; }
    virtual std::optional<RecordingMode> recordingMode() const = 0;
    // True when the recording started (isRecording holds now).
    virtual bool startRecording(RecordingMode mode) = 0;
    // A start now is refused only because the turn before is still on its way to its result (its
    // release being handled, its transcript not back yet): one asked for once that is over starts.
    virtual bool isFinishingTurn() const { return false; }
    // Tells the user that a press held while the turn before was finishing was let go of before
    // it could record: nothing of it was heard.
    virtual void reportPressNotRecorded() {}
    virtual void stopRecording() = 0;
    virtual void cancelRecording() = 0;
    // Ends the running recording without a trace (no sound, hint, history or delivery) unless it
    // has heard speech already; true when it was abandoned.
    virtual bool abandonUnspokenRecording() = 0;
    // True when a processing turn was cancelled.
    virtual bool cancelProcessing() = 0;
    // Whether a screenshot hotkey press would capture now (a Quick Answer or prompt recording,
    // or a dictation with spatial capture on).
    virtual bool screenshotCaptureAvailable() const { return false; }
    // A screenshot press during the recording: true for a window capture (double press).
    virtual void handleScreenshotHotkey(bool /*windowCapture*/) {}
};

} // namespace ostrel
