#include "app/RecordingHotkeyTarget.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "capture/ScreenCaptureManager.h"
#include "recording/RecordingStateManager.h"

#include <QPointer>

namespace ostrel {

RecordingHotkeyTarget::RecordingHotkeyTarget(RecordingStateManager& recording, HotkeyManager& hotkeys)
    : recording_(recording), hotkeys_(hotkeys) {
    // The tap mirrors the recording state: every change reaches the hotkey manager.
    recording_.isRecording.subscribe(this, [this](bool) { hotkeys_.recordingStateChanged(); });
    recording_.isProcessing.subscribe(this, [this](bool) { hotkeys_.recordingStateChanged(); });
    recording_.isStoppingRecording.subscribe(this, [this](bool) { hotkeys_.recordingStateChanged(); });
    recording_.isKeepingFailedRecording.subscribe(this, [this](bool) { hotkeys_.recordingStateChanged(); });
    recording_.isDeliveringTranscript.subscribe(this, [this](bool) { hotkeys_.recordingStateChanged(); });
    recording_.recordingMode.subscribe(
        this, [this](const std::optional<RecordingMode>&) { hotkeys_.recordingStateChanged(); });
    // The recording manager may outlive this wiring, or go before it.
    recording_.runTakenEscapes = [self = QPointer<RecordingHotkeyTarget>(this)] {
        if (self) self->hotkeys_.runTakenEscapes();
    };
}

bool RecordingHotkeyTarget::isRecording() const { return recording_.isRecording.get(); }

// The stop between the recording and its processing, a failure's end while its recording is
// kept, and a success's delivery count as processing: Escape stays the turn's through them.
bool RecordingHotkeyTarget::isProcessing() const {
    return recording_.isProcessing.get() || recording_.isStoppingRecording.get() ||
           recording_.isKeepingFailedRecording.get() || recording_.isDeliveringTranscript.get();
}

bool RecordingHotkeyTarget::isDelivering() const { return recording_.transcriptDeliveryPosting(); }

std::optional<RecordingMode> RecordingHotkeyTarget::recordingMode() const { return recording_.recordingMode.get(); }

bool RecordingHotkeyTarget::startRecording(RecordingMode mode) {
    recording_.startRecording(mode);
    return recording_.isRecording.get();
}

bool RecordingHotkeyTarget::isFinishingTurn() const { return recording_.isFinishingTurn(); }

void RecordingHotkeyTarget::reportPressNotRecorded() { recording_.reportPressNotRecorded(); }

void RecordingHotkeyTarget::stopRecording() { recording_.stopRecording(); }

void RecordingHotkeyTarget::cancelRecording() { recording_.cancelRecording(); }

bool RecordingHotkeyTarget::abandonUnspokenRecording() { return recording_.abandonUnspokenRecording(); }

bool RecordingHotkeyTarget::cancelProcessing() { return recording_.cancelProcessing(); }

bool RecordingHotkeyTarget::screenshotCaptureAvailable() const { return recording_.screenshotCaptureAvailable(); }

void RecordingHotkeyTarget::handleScreenshotHotkey(bool windowCapture) {
    recording_.handleScreenshotHotkey(windowCapture);
}

HotkeyManager::HotkeyGateState hotkeyGateState(const ActiveContext* context) {
    using Gate = HotkeyManager::HotkeyGateState;
    if (!context || dynamic_cast<const BootstrappingContext*>(context)) return Gate::bootstrapping;
    if (dynamic_cast<const SignedOutContext*>(context)) return Gate::signedOut;
    if (dynamic_cast<const InternalErrorContext*>(context)) return Gate::internalError;
    return Gate::ready;
}

void wireHotkeys(HotkeyManager& hotkeys, RecordingStateManager& recording, NamespaceCoordinator& namespaces) {
    hotkeys.setRecordingTarget(std::make_shared<RecordingHotkeyTarget>(recording, hotkeys));
    hotkeys.setHotkeyGateState(hotkeyGateState(namespaces.currentContext.get().get()));
    QObject::connect(&namespaces, &NamespaceCoordinator::activeContextPublisher, &hotkeys,
                     [&hotkeys](const std::shared_ptr<ActiveContext>& context) {
                         hotkeys.setHotkeyGateState(hotkeyGateState(context.get()));
                     });
    // Escape belongs to a region choice while one is on screen.
    ScreenCaptureManager::shared().setSelectionCountObserver([weak = hotkeys.weak_from_this()](int count) {
        if (auto self = weak.lock()) self->setActiveScreenshotSelectionCount(count);
    });
}

} // namespace ostrel
