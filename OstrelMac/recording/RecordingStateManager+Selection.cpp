// Selection tracking of a turn: the callbacks the shared selection coordinator reports through,
// the frontmost window the turn follows, the selection baseline and the pending selection that
// waits for the user to finish selecting.

#include "recording/RecordingStateManager.h"

#include "dictation/DictalineFrameBuffer.h"

#include "capture/SelectionCaptureCoordinator.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "quickanswer/MeaningfulSelectionText.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"

#include <QPointer>
#include <QUrl>

namespace ostrel {

void RecordingStateManager::startTranscriptSelectionTracking() {
    assertMainThread();
    const quint64 token = ++selectionTracking.transcriptSelectionSessionToken;
    const bool spatial = spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn;
    SelectionCaptureCoordinator& coordinator = SelectionCaptureCoordinator::shared();
    QPointer<RecordingStateManager> self(this);
    // A callback of an older tracking session finds another token and does nothing.
    const auto current = [self, token] {
        return self && self->selectionTracking.transcriptSelectionSessionToken == token;
    };

    coordinator.onSnapshotUpdated = [self, current](const SelectionSnapshot& snapshot) {
        // A read reported after tracking stopped belongs to no turn.
        if (current() && SelectionCaptureCoordinator::shared().isTracking())
            self->handleTranscriptSelectionSnapshot(snapshot);
    };
    coordinator.verifyWindowKey = [self, current]() -> std::optional<QString> {
        if (!current()) return std::nullopt;
        return self->frontmostWindowDescription();
    };
    // The coordinator's own clipboard probe is not a copy by the user.
    coordinator.onClipboardProbeCompleted = [self, current](qint64 changeCount) {
        if (!current()) return;
        DictalineClipboardCaptureAdapter& adapter = *self->materialSession.dictalineClipboardCaptureAdapter;
        adapter.setLastChangeCount(std::max(adapter.lastChangeCount(), changeCount));
        adapter.setLastAcceptedFingerprint(std::nullopt);
    };
    coordinator.onSelectionIntent = [self, current](const QString& windowKey, SelectionIntentSource,
                                                    const QDateTime& at) {
        if (current()) self->handleSelectionIntent(windowKey, at);
    };
    coordinator.startTracking(SelectionCaptureCoordinator::TrackingMode::full, true, spatial);

    materialSession.dictalineClipboardCaptureAdapter->resetBaseline();
    startDownloadsMaterialWatcher();

    // Gestures of a spatial dictation tie selections to the speech (their own gates keep them
    // inert outside a turn, so the callback stays until the next tracking start replaces it).
    coordinator.onSelectionGesture = [self](const SelectionGestureEvent& event) {
        receiveSelectionGestureEvent(self, event);
    };

    const auto front = deps_.workspace->frontmostApplication();
    selectionTracking.transcriptSelectionTrackedPid = front ? front->processIdentifier : 0;
    selectionTracking.transcriptSelectionWindowKey = frontmostWindowDescription();
    if (selectionTracking.transcriptSelectionWindowKey) {
        const QString key = *selectionTracking.transcriptSelectionWindowKey;
        coordinator.captureNow(key);
        // What that capture found was there before the turn: it is the window's baseline.
        scheduleTranscriptSelectionBaseline(key);
    }

    // The turn follows the user to another application or window.
    if (selectionTracking.transcriptSelectionWorkspaceObserver)
        disconnect(*selectionTracking.transcriptSelectionWorkspaceObserver);
    selectionTracking.transcriptSelectionWorkspaceObserver =
        connect(deps_.workspace, &Workspace::didActivateApplication, this, [self, current] {
            if (current()) self->handleTranscriptAppActivation();
        });
    if (selectionTracking.transcriptSelectionPollingTimer) selectionTracking.transcriptSelectionPollingTimer->cancel();
    selectionTracking.transcriptSelectionPollingTimer =
        clock().every(std::chrono::milliseconds(500), this, [self, current] {
            if (current()) self->pollTranscriptSelectionWindow();
        });
}

void RecordingStateManager::handleTranscriptSelectionSnapshot(const SelectionSnapshot& snapshot) {
    assertMainThread();
    const auto mode = recordingMode.get();
    if ((mode != RecordingMode::transcript && mode != RecordingMode::qa) || !recordingStartTime) return;
    // A stray character or white space is not a selection: its gesture ends without material.
    if (!isMeaningfulSelectionText(snapshot.text)) {
        endDictalineSelectionGesture(snapshot.selectionGestureToken);
        return;
    }
    if (selectionBelongsToAnnotation(snapshot)) return;
    selectionTracking.pendingTranscriptSelectionSnapshot = snapshot;
    if (selectionTracking.pendingTranscriptSelectionWorkItem)
        selectionTracking.pendingTranscriptSelectionWorkItem->cancel();
    selectionTracking.pendingTranscriptSelectionWorkItem.reset();
    if (Platform::shared().windowServer().isMouseButtonDown(MouseButton::left)) {
        if (!selectionTracking.draggingGateStartTime) selectionTracking.draggingGateStartTime = clock().uptimeSeconds();
        recheckDraggingGate();
        return;
    }
    selectionTracking.draggingGateStartTime.reset();
    if (selectionTracking.draggingGateRecheckWorkItem) selectionTracking.draggingGateRecheckWorkItem->cancel();
    selectionTracking.draggingGateRecheckWorkItem.reset();
    QPointer<RecordingStateManager> self(this);
    selectionTracking.pendingTranscriptSelectionWorkItem =
        clock().after(Clock::fromSeconds(selectionTracking.transcriptSelectionCommitDelay), this, [self, snapshot] {
            if (self) self->firePendingTranscriptSelection(snapshot);
        });
}

void RecordingStateManager::recheckDraggingGate() {
    assertMainThread();
    if (selectionTracking.draggingGateRecheckWorkItem) selectionTracking.draggingGateRecheckWorkItem->cancel();
    QPointer<RecordingStateManager> self(this);
    selectionTracking.draggingGateRecheckWorkItem =
        clock().after(Clock::fromSeconds(selectionTracking.draggingGateRecheckInterval), this, [self] {
            if (!self) return;
            self->selectionTracking.draggingGateRecheckWorkItem.reset();
            if (!self->selectionTracking.pendingTranscriptSelectionSnapshot ||
                !self->selectionTracking.draggingGateStartTime)
                return;
            if (Platform::shared().windowServer().isMouseButtonDown(MouseButton::left)) {
                self->recheckDraggingGate();
                return;
            }
            // The drag ended: the selection it left is handled as a released one.
            const SelectionSnapshot pending = *self->selectionTracking.pendingTranscriptSelectionSnapshot;
            self->handleTranscriptSelectionSnapshot(pending);
        });
}

void RecordingStateManager::commitPendingTranscriptSelection(const SelectionSnapshot& snapshot) {
    firePendingTranscriptSelection(snapshot);
}

void RecordingStateManager::refreshFinderImageMaterials(const std::optional<QString>& bundleID) {
    assertMainThread();
    const auto mode = recordingMode.get();
    const bool materialAware =
        mode == RecordingMode::qa ||
        (mode == RecordingMode::transcript && (enhancedVoiceInputEnabled() || activePracticeTranscriptSession));
    if (!materialAware || !isRecording.get() || !bundleID) return;
    if (bundleID->toLower() != QStringLiteral("com.apple.finder")) return;
    materialSession.finderVisitedDuringSession = true;
    if (selectionTracking.isQueryingFinderImages) return;
    selectionTracking.isQueryingFinderImages = true;
    captureFinderSelection();
}

void RecordingStateManager::captureFinderSelection() {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    GlobalQueues::userInitiated().async([self] {
        // Read off the GUI thread: the script may take its whole time-out.
        const QStringList paths = finderSelectionPaths();
        if (auto main = Executor::main())
            main->post([self, paths] {
                if (!self) return;
                self->selectionTracking.isQueryingFinderImages = false;
                if (!self->isRecording.get()) return;
                for (const QString& path : paths)
                    self->captureFileMaterials(QUrl::fromLocalFile(path), std::nullopt,
                                               QStringLiteral("finder_image_file"), true);
            });
    });
}

void RecordingStateManager::recordTranscriptSelectionBaseline(const SelectionCapturePolicy& policy,
                                                              std::optional<QDateTime> triggerAt,
                                                              std::optional<QString> windowKey) {
    assertMainThread();
    selectionTracking.transcriptSelectionBaselineTracker.emplace(
        policy, triggerAt ? triggerAt : std::optional(clock().now()), windowKey);
    selectionTracking.transcriptSelectionBaselines.clear();
    selectionTracking.transcriptSelectionBaselineTimestamps.clear();
}

void RecordingStateManager::cancelPendingTranscriptSelection() {
    assertMainThread();
    if (selectionTracking.pendingTranscriptSelectionWorkItem)
        selectionTracking.pendingTranscriptSelectionWorkItem->cancel();
    selectionTracking.pendingTranscriptSelectionWorkItem.reset();
    if (selectionTracking.draggingGateRecheckWorkItem) selectionTracking.draggingGateRecheckWorkItem->cancel();
    selectionTracking.draggingGateRecheckWorkItem.reset();
    selectionTracking.pendingTranscriptSelectionSnapshot.reset();
}

void RecordingStateManager::flushPendingTranscriptSelection(const std::optional<QString>& windowKey) {
    assertMainThread();
    if (!selectionTracking.pendingTranscriptSelectionSnapshot) return;
    const SelectionSnapshot snapshot = *selectionTracking.pendingTranscriptSelectionSnapshot;
    if (windowKey && normalizeSelectionText(windowKey) != normalizeSelectionText(snapshot.windowKey)) return;
    cancelPendingTranscriptSelection();
    selectionTracking.draggingGateStartTime.reset();
    captureSelectionMaterial(snapshot);
}

void RecordingStateManager::clearSelectionTasksIfCurrent(quint64 token) {
    assertMainThread();
    if (selectionTracking.transcriptSelectionSessionToken == token)
        SelectionCaptureCoordinator::shared().clearCallbacks();
}

} // namespace ostrel
