// Screenshots taken during a recording: each is an operation that holds selection capture
// suspended (so the region choice's clicks and drags are not read as selections) and hides the
// manager's own overlays from the picture, which come back only when the last capture of the turn
// that hid them ends.

#include "recording/RecordingStateManager.h"

#include "delivery/DictalineGazeDeliveryCoordinator.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "ui/widgets/WidgetWindowManager.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {
// Releases the token's hold; a token of an earlier generation holds nothing now.
void releaseSuspension(const EventDrivenCaptureSuspensionToken& token) {
    SelectionCaptureCoordinator::shared().endEventDrivenCaptureSuspension(token);
}
} // namespace

EventDrivenCaptureSuspensionToken RecordingStateManager::suspendSelectionCapture() {
    return SelectionCaptureCoordinator::shared().beginEventDrivenCaptureSuspension();
}

bool RecordingStateManager::preservesSpatialGeometry(const std::optional<QString>& bundleID,
                                                     const std::optional<QString>& appName) {
    static const QStringList systemBundles = {u"com.apple.dock"_s, u"com.apple.spotlight"_s,
                                              u"com.apple.windowmanager"_s};
    static const QStringList systemNames = {u"dock"_s, u"launchpad"_s, u"spotlight"_s, u"windowmanager"_s};
    if (bundleID && systemBundles.contains(bundleID->trimmed().toLower())) return false;
    if (appName && systemNames.contains(appName->trimmed().toLower())) return false;
    return true;
}

void RecordingStateManager::beginScreenshotCaptureOperation(const QUuid& id, bool windowCapture) {
    assertMainThread();
    const std::optional<QString> sessionID = activeTranscriptSessionID;
    std::optional<QString> bundleID, name;
    if (const auto front = deps_.workspace->frontmostApplication()) {
        if (!front->bundleIdentifier.isEmpty()) bundleID = front->bundleIdentifier;
        if (!front->localizedName.isEmpty()) name = front->localizedName;
    }
    const EventDrivenCaptureSuspensionToken token = suspendSelectionCapture();

    if (!windowCapture) deps_.gazeDelivery->hideOverlayForCapture(sessionID);
    const bool hidesAnnotations = spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn &&
                                  recordingMode.get() == RecordingMode::transcript && !windowCapture;
    if (hidesAnnotations) suspendDictalineAnnotationOverlayForCapture();

    screenshots.pendingScreenshotCaptureOperations.insert(
        id, PendingScreenshotCaptureOperation{id, sessionID, preservesSpatialGeometry(bundleID, name), token,
                                              !windowCapture, hidesAnnotations, nullptr});
}

void RecordingStateManager::attachRegionRequest(std::shared_ptr<ROIScreenshotCaptureRequest> request, const QUuid& id) {
    assertMainThread();
    if (!request) return;
    auto it = screenshots.pendingScreenshotCaptureOperations.find(id);
    if (it == screenshots.pendingScreenshotCaptureOperations.end()) {
        // Finished or cancelled meanwhile: no capture tool may keep running for it.
        request->cancel();
        return;
    }
    it->roiRequest = std::move(request);
}

std::optional<PendingScreenshotCaptureOperation>
RecordingStateManager::takeScreenshotCaptureOperation(const QUuid& id, bool cancelRegionRequest, bool restoreOverlays) {
    assertMainThread();
    auto it = screenshots.pendingScreenshotCaptureOperations.find(id);
    if (it == screenshots.pendingScreenshotCaptureOperations.end()) return std::nullopt;
    PendingScreenshotCaptureOperation operation = *it;
    screenshots.pendingScreenshotCaptureOperations.erase(it);
    if (cancelRegionRequest && operation.roiRequest) operation.roiRequest->cancel();
    releaseSuspension(operation.selectionSuspensionToken);

    if (restoreOverlays && operation.sessionID == activeTranscriptSessionID) {
        const auto stillHidden = [&](bool PendingScreenshotCaptureOperation::*flag) {
            for (const auto& other : std::as_const(screenshots.pendingScreenshotCaptureOperations))
                if (other.sessionID == operation.sessionID && other.*flag) return true;
            return false;
        };
        if (operation.suppressesGazeOverlay && !stillHidden(&PendingScreenshotCaptureOperation::suppressesGazeOverlay))
            deps_.gazeDelivery->endOverlayCaptureSuspension(operation.sessionID);
        if (operation.suppressesAnnotationOverlay &&
            !stillHidden(&PendingScreenshotCaptureOperation::suppressesAnnotationOverlay) &&
            spatialAnnotations.dictalineAnnotationOverlayIsActive) {
            resumeDictalineAnnotationOverlayAfterCapture();
            updateDictalineAnnotationOverlay();
        }
    }
    return operation;
}

bool RecordingStateManager::ensureScreenRecordingPermission() {
    assertMainThread();
    const bool granted = deps_.devices->screenRecordingAllowed();
    if (!granted) {
        QPointer<RecordingStateManager> self(this);
        spawn([self]() -> QCoro::Task<void> {
            if (self) self->presentScreenRecordingPermissionDenied();
            co_return;
        });
    }
    return granted;
}

void RecordingStateManager::endSelectionCaptureSuspension(std::optional<EventDrivenCaptureSuspensionToken> token,
                                                          bool restoreGazeOverlay, std::optional<QString> sessionID) {
    if (token) {
        if (isMainThread())
            releaseSuspension(*token);
        else if (auto main = Executor::main())
            main->post([t = *token] { releaseSuspension(t); });
    }
    if (restoreGazeOverlay) deps_.gazeDelivery->endOverlayCaptureSuspension(sessionID);
}

void RecordingStateManager::deliverScreenshotCompletion(std::optional<QString> filePath,
                                                        std::function<void()> endSuspension,
                                                        QPointer<RecordingStateManager> manager,
                                                        ScreenshotCompletion completion) {
    auto main = Executor::main();
    if (!main) return;
    main->post([filePath = std::move(filePath), endSuspension = std::move(endSuspension), manager,
                completion = std::move(completion)] {
        if (endSuspension) endSuspension();
        if (manager && completion) completion(*manager, filePath);
    });
}

} // namespace ostrel
