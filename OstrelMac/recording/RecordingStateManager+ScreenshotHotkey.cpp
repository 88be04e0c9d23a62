// The screenshot hotkey while a recording runs. In a Quick Answer the picture joins the turn's
// screenshots and its materials; in a prompt recording it is a region capture of the prompt's
// context; in a dictation with spatial capture on it becomes a material of the session with a
// text-recognition job. Completions hold the manager weakly, and a late one (an older Quick
// Answer generation, a turn that no longer takes screenshots) removes its file.

#include "recording/RecordingStateManager.h"

#include "capture/ScreenCaptureManager.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "delivery/DictalineGazeDeliveryCoordinator.h"
#include "foundation/UserFacingError.h"
#include "platform/Devices.h"
#include "platform/Platform.h"
#include "promptbuilder/T4ContextTracker.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

QString sourceWord(bool windowCapture) { return windowCapture ? u"window_screenshot"_s : u"screenshot"_s; }

void removeFile(const std::optional<QString>& path) {
    if (path) QFile::remove(*path); // a failure to remove is of no consequence here
}

} // namespace

bool RecordingStateManager::spatialCaptureEnabled() const {
    return enhancedVoiceInputEnabled() || activePracticeTranscriptSession ||
           spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn;
}

bool RecordingStateManager::screenshotCaptureAvailable() const {
    if (!isRecording.get()) return false;
    const auto mode = recordingMode.get();
    if (!mode) return false;
    switch (*mode) {
    case RecordingMode::qa:
    case RecordingMode::prompt:
        return true;
    case RecordingMode::transcript:
        return spatialCaptureEnabled();
    }
    return false;
}

void RecordingStateManager::handleScreenshotHotkey(bool windowCapture) {
    assertMainThread();
    if (!isRecording.get()) return;
    const auto mode = recordingMode.get();
    if (!ensureScreenRecordingPermission()) return;
    // A spatial dictation ties each screenshot to a pending annotation on the audio time line; a
    // press that gets none captures nothing.
    if (spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn && mode == RecordingMode::transcript) {
        captureDictalineScreenshotAnnotation(windowCapture);
        return;
    }

    const std::optional<QString> sessionID = activeTranscriptSessionID;
    const EventDrivenCaptureSuspensionToken token = suspendSelectionCapture();
    if (!windowCapture) deps_.gazeDelivery->hideOverlayForCapture(sessionID);

    QPointer<RecordingStateManager> self(this);
    std::function<void()> endSuspension = [self, token, windowCapture, sessionID] {
        if (self) self->endSelectionCaptureSuspension(token, !windowCapture, sessionID);
    };
    // Starts the capture of the press; `completion` gets the path on a background queue.
    auto capture = [windowCapture](ScreenCaptureManager::PathCompletion completion) {
        if (windowCapture)
            ScreenCaptureManager::shared().captureFrontmostWindow(std::move(completion));
        else
            ScreenCaptureManager::shared().captureInteractiveRegion(0, std::move(completion));
    };

    if (mode == RecordingMode::qa) {
        ++screenshots.pendingQAScreenshotCaptureCount;
        const int generation = screenshots.qaScreenshotCaptureGeneration;
        capture([self, endSuspension, generation, windowCapture](std::optional<QString> path) {
            deliverScreenshotCompletion(
                std::move(path), endSuspension, self,
                [generation, windowCapture](RecordingStateManager& m, std::optional<QString> p) {
                    m.completeQAScreenshotCapture(std::move(p), generation, windowCapture);
                });
        });
    } else if (mode == RecordingMode::prompt) {
        capture([endSuspension](std::optional<QString> path) {
            // The suspension ends first (it moves to the GUI thread itself).
            endSuspension();
            completePromptScreenshotCapture(std::move(path));
        });
    } else if (mode == RecordingMode::transcript && spatialCaptureEnabled()) {
        capture([self, endSuspension, windowCapture](std::optional<QString> path) {
            auto main = Executor::main();
            if (!main) return;
            main->post([self, endSuspension, windowCapture, path = std::move(path)] {
                if (!self) return;
                endSuspension();
                self->completeDictalineScreenshotCapture(path, windowCapture);
            });
        });
    } else {
        endSuspension();
    }
}

void RecordingStateManager::captureDictalineScreenshotAnnotation(bool windowCapture) {
    assertMainThread();
    const std::optional<QUuid> leaseID = openDictalineScreenshotAnnotation(
        windowCapture ? ScreenshotCaptureMode::activeWindow : ScreenshotCaptureMode::region);
    if (!leaseID) return;
    // The capture operation takes the lease's id: the drain finishes it by that id.
    beginScreenshotCaptureOperation(*leaseID, windowCapture);
    QPointer<RecordingStateManager> self(this);
    const QUuid id = *leaseID;
    auto completion = [self, id, windowCapture](std::optional<QString> path) {
        auto main = Executor::main();
        if (!main) return;
        main->post([self, id, windowCapture, path = std::move(path)] {
            if (!self) {
                removeFile(path);
                return;
            }
            self->takeScreenshotCaptureOperation(id, false, true);
            self->completeDictalineScreenshotAnnotation(id, path, windowCapture);
        });
    };
    if (windowCapture) {
        ScreenCaptureManager::shared().captureFrontmostWindow(std::move(completion));
    } else if (auto request = ScreenCaptureManager::shared().captureInteractiveRegion(0, std::move(completion))) {
        attachRegionRequest(std::move(request), id);
    }
}

void RecordingStateManager::completeDictalineScreenshotAnnotation(const QUuid& leaseID, std::optional<QString> path,
                                                                  bool windowCapture) {
    assertMainThread();
    if (!path || !acceptsDictalineScreenshotCommit(leaseID)) {
        removeFile(path);
        finishPendingDictalineScreenshotAnnotation(leaseID, std::nullopt);
        return;
    }
    const DLMaterial material{QUuid::createUuid(), materialOffset(clock().now(), recordingStartTime), std::nullopt,
                              DLMaterialType::screenshot(*path)};
    commitDictalineMaterial(material);
    startDictalineMaterialOCR(material, QUrl::fromLocalFile(*path), sourceWord(windowCapture));
    finishPendingDictalineScreenshotAnnotation(leaseID, material.id);
}

void RecordingStateManager::completeQAScreenshotCapture(std::optional<QString> path, int generation,
                                                        bool windowCapture) {
    assertMainThread();
    // The turn was stopped, cancelled or restarted meanwhile.
    if (generation != screenshots.qaScreenshotCaptureGeneration) {
        removeFile(path);
        return;
    }
    screenshots.pendingQAScreenshotCaptureCount = std::max(0, screenshots.pendingQAScreenshotCaptureCount - 1);
    if (!path) return;
    if (!screenshots.acceptsQAScreenshotPaths) {
        removeFile(path);
        return;
    }
    screenshots.pendingScreenshotPaths.append(*path);
    const DLMaterial material{QUuid::createUuid(), materialOffset(clock().now(), recordingStartTime), std::nullopt,
                              DLMaterialType::screenshot(*path)};
    commitDictalineMaterial(material);
    startDictalineMaterialOCR(material, QUrl::fromLocalFile(*path), sourceWord(windowCapture));
}

void RecordingStateManager::completePromptScreenshotCapture(std::optional<QString> path) {
    if (!path) return;
    // The prompt's context tracker lives on the GUI thread.
    if (auto main = Executor::main()) main->post([path = *path] { T4ContextTracker::shared().recordROICapture(path); });
}

void RecordingStateManager::completeDictalineScreenshotCapture(std::optional<QString> path, bool windowCapture) {
    assertMainThread();
    if (!path) return;
    const DLMaterial material{QUuid::createUuid(), materialOffset(clock().now(), recordingStartTime), std::nullopt,
                              DLMaterialType::screenshot(*path)};
    commitDictalineMaterial(material);
    startDictalineMaterialOCR(material, QUrl::fromLocalFile(*path), sourceWord(windowCapture));
}

void RecordingStateManager::commitDictalineMaterial(const DLMaterial& material,
                                                    const std::optional<SelectionGestureToken>& gestureToken,
                                                    const std::optional<DictalineCaptureGeometry>& geometry) {
    assertMainThread();
    materialSession.dictalineSessionCoordinator.commitMaterial(material, activeTranscriptSessionID, gestureToken,
                                                               geometry);
    transferSelectionAnchorPoint(material.id, gestureToken);
    dictalineMaterials.set(materialSession.dictalineSessionCoordinator.materials());
    // Recognised text arrives later and never pulses the widget.
    if (material.type.kind == DLMaterialType::Kind::ocrText) return;
    dictalineCapturePulse.set(dictalineCapturePulse.get() + 1);
    transcriptReturnToTargetHintVisible.set(true);
}

void RecordingStateManager::presentScreenRecordingPermissionDenied() {
    assertMainThread();
    const UserFacingError error(UserFacingError::Kind::screenRecordingPermissionDenied);
    const MappedUserFacingError mapped(error);
    auto primary = errorButton(error.primaryActionKind(), nullptr);
    deps_.widgets->showErrorHint(
        ErrorPresentation{mapped, ErrorSurface::screenshotCapture, primary, std::nullopt, std::nullopt});
    reportUserFacingError(mapped, ErrorSurface::screenshotCapture);
}

} // namespace ostrel
