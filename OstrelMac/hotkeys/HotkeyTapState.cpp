#include "hotkeys/HotkeyTapState.h"

#include "hotkeys/HotkeyManager.h"

namespace ostrel {

QString HotkeyTapState::recordingPhase() const {
    if (recordingCancellationRequested || cancelledRecordingIntentID) return QStringLiteral("cancel_pending");
    if (isRecording) return QStringLiteral("recording");
    if (pendingRecordingIntentID) return QStringLiteral("starting");
    return QStringLiteral("idle");
}

TapKeyDecision HotkeyTapState::decideKeyEvent(bool isKeyUp, quint16 keyCode, double timestamp) {
    if (keyCode != escapeKeyCode)
        return consumeFnShadowEvent(keyCode, timestamp) ? TapKeyDecision::swallow : TapKeyDecision::passThrough;
    if (isKeyUp) {
        if (screenshotOwnsEscapeKeySequence || isScreenshotSelectionActive) {
            screenshotOwnsEscapeKeySequence = false;
            return TapKeyDecision::passThrough;
        }
        if (!suppressEscapeKeyUp) return TapKeyDecision::passThrough;
        suppressEscapeKeyUp = false;
        return TapKeyDecision::swallow;
    }
    if (isScreenshotSelectionActive || screenshotOwnsEscapeKeySequence) {
        screenshotOwnsEscapeKeySequence = true;
        return TapKeyDecision::passThrough;
    }
    if (suppressEscapeKeyUp) return TapKeyDecision::swallow;
    if (isIslandPanelOpen) {
        suppressEscapeKeyUp = true;
        return TapKeyDecision::closeIsland;
    }
    if (pendingRecordingIntentID) {
        cancelledRecordingIntentID = pendingRecordingIntentID;
        suppressEscapeKeyUp = true;
        return TapKeyDecision::requestCancel;
    }
    if (recordingCancellationRequested) {
        suppressEscapeKeyUp = true;
        return TapKeyDecision::swallow;
    }
    if (!isRecording) {
        if (!isProcessing) return TapKeyDecision::passThrough;
        suppressEscapeKeyUp = true;
        return TapKeyDecision::cancelProcessing;
    }
    recordingCancellationRequested = true;
    suppressEscapeKeyUp = true;
    return TapKeyDecision::requestCancel;
}

bool HotkeyTapState::takesEscape(bool selectionActive, bool islandOpen) const {
    if (selectionActive || screenshotOwnsEscapeKeySequence) return false;
    return suppressEscapeKeyUp || islandOpen || pendingRecordingIntentID || cancelledRecordingIntentID ||
           recordingCancellationRequested || isRecording || isProcessing;
}

bool HotkeyTapState::consumeFnShadowEvent(quint16 keyCode, double timestamp) {
    if (sidecarEventsRemaining < 1) return false;
    if (timestamp > sidecarSuppressUntil) {
        sidecarEventsRemaining = 0;
        return false;
    }
    if (keyCode == fnKeyCode || HotkeyManager::modifierKeyCodes().contains(keyCode)) return false;
    --sidecarEventsRemaining;
    return true;
}

void HotkeyTapState::armFnShadow(double now) {
    sidecarSuppressUntil = now + fnShadowSeconds;
    sidecarEventsRemaining = fnShadowEvents;
}

void HotkeyTapState::resetAfterTapReset() {
    recordingCancellationRequested = false;
    suppressEscapeKeyUp = false;
    screenshotOwnsEscapeKeySequence = false;
    sidecarSuppressUntil = 0;
    sidecarEventsRemaining = 0;
}

std::optional<quint64> HotkeyTapState::armRecordingIntent() {
    if (isRecording || pendingRecordingIntentID || recordingCancellationRequested) return std::nullopt;
    pendingRecordingIntentID = ++nextRecordingIntentID;
    return pendingRecordingIntentID;
}

bool HotkeyTapState::recordingIntentIsLive(quint64 intentID) {
    if (pendingRecordingIntentID != intentID || cancelledRecordingIntentID != intentID) return true;
    pendingRecordingIntentID.reset();
    cancelledRecordingIntentID.reset();
    recordingCancellationRequested = false;
    return false;
}

void HotkeyTapState::noteRecordingState(std::optional<quint64> intentID, bool recording) {
    const bool wasPending = intentID && pendingRecordingIntentID == intentID;
    if (wasPending) {
        recordingCancellationRequested = recording && cancelledRecordingIntentID == intentID;
        pendingRecordingIntentID.reset();
        cancelledRecordingIntentID.reset();
    }
    isRecording = recording;
    if (!wasPending && !pendingRecordingIntentID && !recording) recordingCancellationRequested = false;
}

void HotkeyTapState::mirrorRecording(bool recording) {
    isRecording = recording;
    if (!recording && !pendingRecordingIntentID) recordingCancellationRequested = false;
}

} // namespace ostrel
