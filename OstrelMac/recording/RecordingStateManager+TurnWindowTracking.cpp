// The frontmost application and window a turn follows: an activation, or the 0.5 s tick, names
// the window off the GUI thread; back on it the switch is checked again and then flushes the old
// window's selection, tells the selection coordinator, keeps a frame and takes the new window's
// baseline.

#include "recording/RecordingStateManager.h"

#include "capture/ScreenCaptureManager.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "capture/SelectionStrategy.h"
#include "dictation/DictalineFrameBuffer.h"
#include "platform/Workspace.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/SerialQueue.h"

#include <QPointer>

namespace ostrel {

namespace {

const QString finderBundleID = QStringLiteral("com.apple.finder");

bool tracksWindows(std::optional<RecordingMode> mode) {
    return mode == RecordingMode::transcript || mode == RecordingMode::qa;
}

bool sameWindow(const std::optional<QString>& a, const std::optional<QString>& b) {
    return normalizeSelectionText(a) == normalizeSelectionText(b);
}

} // namespace

SerialQueue& RecordingStateManager::transcriptWindowIdentityQueue() {
    return GlobalQueues::serial(QStringLiteral("com.ostrel.transcript-window-identity"));
}

void RecordingStateManager::handleTranscriptAppActivation() {
    assertMainThread();
    if (!tracksWindows(recordingMode.get()) || !recordingStartTime) return;
    const auto app = deps_.workspace->frontmostApplication();
    if (!app || isExcludedCaptureApp(*app)) return;
    QPointer<RecordingStateManager> self(this);
    const RunningApplication application = *app;
    // Naming the window asks accessibility, which a slow program can hold up.
    transcriptWindowIdentityQueue().async([self, application] {
        if (!self) return;
        const std::optional<QString> key = self->resolveActivatedWindowIdentity();
        postGuarded(
            Executor::main(),
            [self, application, key] {
                if (self) self->applyActivatedWindowIdentity(application, key);
            },
            [] {});
    });
}

std::optional<QString> RecordingStateManager::resolveActivatedWindowIdentity() const {
    return frontmostWindowDescription();
}

void RecordingStateManager::applyActivatedWindowIdentity(const RunningApplication& app,
                                                         const std::optional<QString>& key) {
    assertMainThread();
    const qint64 pid = app.processIdentifier;
    // The world may have moved on while the window was named.
    const auto front = deps_.workspace->frontmostApplication();
    if (!tracksWindows(recordingMode.get()) || !recordingStartTime || !front || front->processIdentifier != pid) return;
    TranscriptSelectionTrackingState& t = selectionTracking;
    const qint64 previousPid = t.transcriptSelectionTrackedPid;
    const std::optional<QString> previousKey = t.transcriptSelectionWindowKey;
    const bool same = sameWindow(key, previousKey);
    if (spatialAnnotations.dictalineAnnotationOverlayIsActive && !(previousPid == pid && same)) {
        invalidateDictalineAnnotationGeometry(DictalineAnnotationGeometryInvalidationReason::windowChanged);
        refreshDictalineAnnotationTrackedWindowBounds();
    }
    t.transcriptSelectionTrackedPid = pid;
    if (previousPid == 0 || previousPid == pid) {
        if (!key || same) return;
        switchTranscriptWindow(*key, false);
        return;
    }

    // Another application.
    t.transcriptSelectionWindowKey = key;
    SelectionCaptureCoordinator& coordinator = SelectionCaptureCoordinator::shared();
    flushPendingTranscriptSelection(previousKey);
    if (previousKey)
        if (const auto latest = coordinator.latestSnapshot(*previousKey)) captureSelectionMaterial(*latest);
    for (const RunningApplication& running : deps_.workspace->runningApplications())
        if (running.processIdentifier == previousPid && running.bundleIdentifier.toLower() == finderBundleID) {
            materialSession.finderVisitedDuringSession = true;
            scheduleFinderLeaveCapture();
            break;
        }
    // Script answers still in flight belong to the application left behind.
    ScriptSelectionCache::invalidateOwner();
    if (coordinator.isTracking()) {
        if (key) coordinator.setCurrentWindowKey(*key);
        coordinator.attach(qint32(pid),
                           app.bundleIdentifier.isEmpty() ? std::nullopt : std::optional(app.bundleIdentifier),
                           app.localizedName.isEmpty() ? QStringLiteral("Unknown") : app.localizedName);
    }
    refreshFinderImageMaterials(app.bundleIdentifier.isEmpty() ? std::nullopt : std::optional(app.bundleIdentifier));
    if (recordingMode.get() == RecordingMode::transcript && deps_.frameBuffer->active()) {
        deps_.frameBuffer->captureFrame(DictalineFrame::Reason::windowChange);
        startLateSceneReading();
    }
    if (key) scheduleTranscriptSelectionBaseline(*key);
}

void RecordingStateManager::pollTranscriptSelectionWindow() {
    assertMainThread();
    if (!tracksWindows(recordingMode.get()) || !recordingStartTime) return;
    const auto app = deps_.workspace->frontmostApplication();
    if (!app) return;
    captureClipboardMaterials(*app, false);
    if (isExcludedCaptureApp(*app)) return;
    refreshDictalineAnnotationTrackedWindowBounds();
    const qint64 pid = app->processIdentifier;
    TranscriptSelectionTrackingState& t = selectionTracking;
    if (t.transcriptSelectionTrackedPid != 0 && t.transcriptSelectionTrackedPid != pid) {
        handleTranscriptAppActivation();
        return;
    }
    const auto key = frontmostWindowDescription();
    if (!key || sameWindow(key, t.transcriptSelectionWindowKey)) return;
    t.transcriptSelectionTrackedPid = pid;
    switchTranscriptWindow(*key, true);
}

void RecordingStateManager::switchTranscriptWindow(const QString& key, bool flushingOldWindow) {
    assertMainThread();
    TranscriptSelectionTrackingState& t = selectionTracking;
    SelectionCaptureCoordinator& coordinator = SelectionCaptureCoordinator::shared();
    if (flushingOldWindow) {
        invalidateDictalineAnnotationGeometry(DictalineAnnotationGeometryInvalidationReason::windowChanged);
        const std::optional<QString> previousKey = t.transcriptSelectionWindowKey;
        flushPendingTranscriptSelection(previousKey);
        if (previousKey)
            if (const auto latest = coordinator.latestSnapshot(*previousKey)) captureSelectionMaterial(*latest);
    }
    t.transcriptSelectionWindowKey = key;
    coordinator.captureNow(key);
    if (recordingMode.get() == RecordingMode::transcript && deps_.frameBuffer->active()) {
        deps_.frameBuffer->captureFrame(DictalineFrame::Reason::windowChange);
        startLateSceneReading();
    }
    scheduleTranscriptSelectionBaseline(key);
}

void RecordingStateManager::scheduleTranscriptSelectionBaseline(const QString& key) {
    QPointer<RecordingStateManager> self(this);
    const quint64 token = selectionTracking.transcriptSelectionSessionToken;
    // After the coordinator's immediate capture of the window, in a later turn of the loop.
    postGuarded(
        Executor::main(),
        [self, token, key] {
            if (self && self->selectionTracking.transcriptSelectionSessionToken == token)
                self->captureTranscriptSelectionBaseline(key);
        },
        [] {});
}

void RecordingStateManager::captureTranscriptSelectionBaseline(const QString& windowKey) {
    assertMainThread();
    TranscriptSelectionTrackingState& t = selectionTracking;
    const auto latest = SelectionCaptureCoordinator::shared().latestSnapshot(windowKey);
    const std::optional<QString> text = latest ? std::optional(latest->text) : std::nullopt;
    if (t.transcriptSelectionTrackerActive) {
        // The tracker keeps the first baseline of each window.
        if (t.transcriptSelectionBaselineTracker) t.transcriptSelectionBaselineTracker->seedBaseline(windowKey, text);
        return;
    }
    const QString key = normalizeSelectionText(windowKey).value_or(windowKey);
    if (t.transcriptSelectionBaselines.contains(key)) return;
    t.transcriptSelectionBaselines.insert(key, text);
    t.transcriptSelectionBaselineTimestamps.insert(key, clock().now());
}

void RecordingStateManager::scheduleFinderLeaveCapture() {
    assertMainThread();
    TranscriptSelectionTrackingState& t = selectionTracking;
    if (t.finderLeaveCaptureWorkItem) t.finderLeaveCaptureWorkItem->cancel();
    QPointer<RecordingStateManager> self(this);
    // Finder needs a moment to report the selection it had; the GUI thread never waits for it.
    t.finderLeaveCaptureWorkItem = clock().after(Clock::fromSeconds(finderLeaveCaptureDelaySeconds), this, [self] {
        if (!self) return;
        self->selectionTracking.finderLeaveCaptureWorkItem.reset();
        if (self->selectionTracking.isQueryingFinderImages) return;
        self->selectionTracking.isQueryingFinderImages = true;
        self->captureFinderSelection();
    });
}

} // namespace ostrel
