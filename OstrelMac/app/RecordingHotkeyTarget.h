#pragma once
// What the hotkeys drive in the running program: the one recording manager (its start, stop,
// cancels and screenshots), the hotkey gate following the namespace of whoever is signed in, and
// the hotkey manager told of every change of the recording state. GUI thread.

#include "hotkeys/HotkeyManager.h"
#include "hotkeys/HotkeyRecordingTarget.h"

#include <QObject>

namespace ostrel {

class ActiveContext;
class NamespaceCoordinator;
class RecordingStateManager;

class RecordingHotkeyTarget final : public QObject, public HotkeyRecordingTarget {
    Q_OBJECT
public:
    RecordingHotkeyTarget(RecordingStateManager& recording, HotkeyManager& hotkeys);

    bool isRecording() const override;
    bool isProcessing() const override;
    bool isDelivering() const override;
    std::optional<RecordingMode> recordingMode() const override;
    bool startRecording(RecordingMode mode) override;
    bool isFinishingTurn() const override;
    void reportPressNotRecorded() override;
    void stopRecording() override;
    void cancelRecording() override;
    bool abandonUnspokenRecording() override;
    bool cancelProcessing() override;
    bool screenshotCaptureAvailable() const override;
    void handleScreenshotHotkey(bool windowCapture) override;

private:
    RecordingStateManager& recording_;
    HotkeyManager& hotkeys_;
};

// Only a signed-in user's context lets a press start a recording.
HotkeyManager::HotkeyGateState hotkeyGateState(const ActiveContext* context);

// Installs the target on the shared hotkey manager and keeps the gate on the coordinator's
// context.
void wireHotkeys(HotkeyManager& hotkeys, RecordingStateManager& recording, NamespaceCoordinator& namespaces);

} // namespace ostrel
