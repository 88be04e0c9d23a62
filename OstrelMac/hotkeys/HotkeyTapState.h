#pragma once
// The small record the event-tap thread and the main queue share, under one lock, so that the
// tap thread can answer Escape correctly while a recording start is still on its way to the
// main queue. Every member is a plain step on the record; the owner holds the lock.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace ostrel {

// The tap's answer for one key-down or key-up. The tap acts on Escape itself in every case it
// matters, a processing turn included: where it takes Escape from every program, this
// program's own windows do not see it either.
enum class TapKeyDecision { passThrough, swallow, requestCancel, closeIsland, cancelProcessing };

struct HotkeyTapState {
    static constexpr quint16 escapeKeyCode = 53;
    static constexpr quint16 fnKeyCode = 63;
    // After the Fn hotkey is released the system may send a couple of stray key events.
    static constexpr double fnShadowSeconds = 0.05;
    static constexpr int fnShadowEvents = 2;

    double sidecarSuppressUntil = 0;
    int sidecarEventsRemaining = 0;
    bool isRecording = false;
    bool isProcessing = false; // the tap thread's copy of the recording manager's
    quint64 nextRecordingIntentID = 0;
    std::optional<quint64> pendingRecordingIntentID;
    std::optional<quint64> cancelledRecordingIntentID;
    bool recordingCancellationRequested = false;
    bool suppressEscapeKeyUp = false;
    bool isScreenshotSelectionActive = false;
    bool screenshotOwnsEscapeKeySequence = false;
    bool isIslandPanelOpen = false;

    // "cancel_pending", "recording", "starting" or "idle", for log records.
    QString recordingPhase() const;

    // The Escape and Fn-shadow decision for one key event; `timestamp` in uptime seconds.
    TapKeyDecision decideKeyEvent(bool isKeyUp, quint16 keyCode, double timestamp);
    bool consumeFnShadowEvent(quint16 keyCode, double timestamp);
    void armFnShadow(double now);

    // Whether Escape is to be taken from the focused program now: a press would be acted on (a
    // recording, a start on its way or being cancelled, a processing turn, an open island), or
    // the release of one acted on is still to come. Never while a region selection owns it.
    bool takesEscape(bool selectionActive, bool islandOpen) const;

    // What a tap reset (teardown, or the system disabling the tap) clears, so no key stays
    // swallowed.
    void resetAfterTapReset();

    // A new intent, or none while recording, while one is pending or while a cancellation is
    // still requested.
    std::optional<quint64> armRecordingIntent();
    // False when Escape cancelled this pending intent (which then settles).
    bool recordingIntentIsLive(quint64 intentID);
    // Settles `intentID` (when pending) against whether the recording now runs, and mirrors it.
    void noteRecordingState(std::optional<quint64> intentID, bool recording);
    // Mirrors the manager's isRecording; a stale cancellation request ends with the recording.
    void mirrorRecording(bool recording);
};

} // namespace ostrel
