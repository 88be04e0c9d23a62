// The annotation overlay of a spatial dictation: the manager turns the annotation turn's
// projection, the materials' capture geometries and the microphone's level history into what the
// overlay shows, withdraws decorations whose place on screen may have moved (scrolling, another
// workspace, the frontmost window moving), deletes a material from its delete button and hides
// the overlay while a screenshot is taken.

#include "recording/RecordingStateManager.h"

#include "capture/ScreenCaptureManager.h"
#include "platform/InputEvents.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kUnrecordedWaveformLevels = 13;

std::optional<QRectF> frontmostWindowBounds() {
    const auto front = ScreenCaptureManager::shared().frontmostWindowInfo();
    if (!front) return std::nullopt;
    const CGRect& b = front->bounds;
    return QRectF(b.minX(), b.minY(), b.width(), b.height());
}

float cleanLevel(float level) {
    if (!std::isfinite(level) || level < 0) return 0;
    return std::min(level, 1.0f);
}

} // namespace

DictalineAnnotationOverlayController& RecordingStateManager::dictalineAnnotationOverlayController() {
    if (!dictalineAnnotationOverlayController_)
        dictalineAnnotationOverlayController_ = std::make_unique<DictalineAnnotationOverlayController>();
    return *dictalineAnnotationOverlayController_;
}

QList<QRectF> RecordingStateManager::dictalineAnnotationScreenFrames() const {
    if (spatialAnnotations.dictalineAnnotationScreenFramesOverride)
        return *spatialAnnotations.dictalineAnnotationScreenFramesOverride;
    const QList<Screen> screens = Platform::shared().windowServer().screens();
    QList<QRectF> frames;
    if (screens.isEmpty()) return frames;
    const CGRect& m = screens.first().frame;
    const QRectF main(m.minX(), m.minY(), m.width(), m.height());
    for (const Screen& s : screens)
        frames.append(
            flipDictalineSpace(QRectF(s.frame.minX(), s.frame.minY(), s.frame.width(), s.frame.height()), main));
    return frames;
}

void RecordingStateManager::updateDictalineAnnotationOverlay(const std::optional<QList<float>>& levels) {
    assertMainThread();
    DictalineSpatialAnnotationState& s = spatialAnnotations;
    const std::shared_ptr<DictalineAnnotationTurn>& turn = materialSession.dictalineSessionCoordinator.annotationTurn();
    if (!s.dictalineAnnotationOverlayIsActive || !s.dictalineSpatialAnnotationsEnabledForTurn ||
        recordingMode.get() != RecordingMode::transcript || !isRecording.get() || !turn)
        return;
    const DictalineAnnotationProjection projection = turn->projection();
    const bool selectionInProgress = s.dictalineSelectionGestureInProgress ||
                                     s.pendingDictalineSelectionGestureToken.has_value() ||
                                     projection.pendingSelectionToken.has_value();

    if (levels && !levels->isEmpty()) {
        const float level = cleanLevel(levels->last());
        if (projection.pendingSelectionToken) {
            s.dictalineAnnotationPendingWaveformLevelsByToken[*projection.pendingSelectionToken].append(level);
        } else {
            const auto active =
                std::find_if(projection.annotations.cbegin(), projection.annotations.cend(),
                             [](const auto& a) { return a.displayState == DictalineAnnotationDisplayState::active; });
            if (active != projection.annotations.cend())
                s.dictalineAnnotationWaveformLevelsByMaterialID[active->materialID].append(level);
        }
    }

    // The audio thread holds this lock only per buffer: the read is short.
    const double secondsPerFrame = audioTapLock->withLock([](AudioTapState& tap) {
        const qint64 n = tap.acceptedAudioFrameCount;
        const double d = tap.acceptedAudioDuration;
        return n > 0 && std::isfinite(d) && d > 0 ? d / double(n) : 0.0;
    });

    const QHash<QString, DictalineCaptureGeometry>& geometries =
        materialSession.dictalineSessionCoordinator.captureGeometryByMaterialID();
    DictalineAnnotationOverlayViewState state;
    state.items.reserve(projection.annotations.size());
    for (const DictalineAnnotationProjectionItem& a : projection.annotations) {
        DictalineAnnotationOverlayItem item;
        item.materialID = a.materialID;
        item.ordinal = a.ordinal;
        item.displayState = a.displayState;
        if (const auto g = geometries.constFind(uuidUpper(a.materialID)); g != geometries.constEnd())
            item.geometry = *g;
        if (const auto p = s.dictalineAnnotationSelectionAnchorPointsByMaterialID.constFind(a.materialID);
            p != s.dictalineAnnotationSelectionAnchorPointsByMaterialID.constEnd())
            item.selectionAnchorPoint = *p;
        if (const auto l = s.dictalineAnnotationWaveformLevelsByMaterialID.constFind(a.materialID);
            l != s.dictalineAnnotationWaveformLevelsByMaterialID.constEnd()) {
            item.waveformLevels.reserve(l->size());
            for (float v : *l) item.waveformLevels.append(v);
        } else {
            item.waveformLevels = QList<double>(kUnrecordedWaveformLevels, 0.0);
        }
        qint64 frames = 0;
        for (const DictalineAudioRange& r : a.speechRanges) frames += std::max<qint64>(0, r.end - r.start);
        item.speechDuration = secondsPerFrame * double(frames);
        state.items.append(std::move(item));
    }
    state.isSelectionInProgress = selectionInProgress;

    QList<QRectF> screens = dictalineAnnotationScreenFrames();
    // The window list counts y down from the main screen's top; the layout counts y up.
    if (s.dictalineAnnotationTrackedWindowBounds && !screens.isEmpty())
        state.preferredScreenFrame = flipDictalineSpace(*s.dictalineAnnotationTrackedWindowBounds, screens.first());
    applyDictalineAnnotationOverlayState(std::move(state), std::move(screens));

    if (!s.dictalineAnnotationBottomWaveWidgetVisible) {
        s.dictalineAnnotationBottomWaveWidgetVisible = true;
        if (s.dictalineAnnotationWaveWidgetVisibilitySink)
            s.dictalineAnnotationWaveWidgetVisibilitySink(true);
        else
            deps_.widgets->showWaveWidget(RecordingMode::transcript);
    }
}

void RecordingStateManager::applyDictalineAnnotationOverlayState(DictalineAnnotationOverlayViewState state,
                                                                 QList<QRectF> screenFrames) {
    assertMainThread();
    dictalineAnnotationOverlayController().update(std::move(state), std::move(screenFrames),
                                                  spatialAnnotations.dictalineAnnotationInvalidatedGeometryTokens);
}

void RecordingStateManager::startDictalineAnnotationOverlayTracking() {
    assertMainThread();
    if (!spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn ||
        recordingMode.get() != RecordingMode::transcript || !isRecording.get())
        return;
    stopDictalineAnnotationOverlayTracking();
    DictalineSpatialAnnotationState& s = spatialAnnotations;
    s.dictalineAnnotationOverlayIsActive = true;
    s.dictalineAnnotationBottomWaveWidgetVisible = true;
    s.dictalineAnnotationTrackedWindowBounds = frontmostWindowBounds();
    s.dictalineAnnotationDeleteIntentSink = nullptr;

    DictalineAnnotationOverlayController& controller = dictalineAnnotationOverlayController();
    controller.reset();
    QPointer<RecordingStateManager> self(this);
    controller.onDeleteRequested = [self](const QUuid& materialID) {
        if (self) self->handleDictalineAnnotationDeleteRequest(materialID);
    };

    // Scroll events arrive on the monitor's thread on some desktops: the invalidation is queued.
    s.dictalineAnnotationScrollEventMonitor =
        Platform::shared().inputEvents().addGlobalMonitor(eventMask(EventType::scrollWheel), [self](const InputEvent&) {
            const auto main = Executor::main();
            if (!main) return;
            main->post([self] {
                if (self)
                    self->invalidateDictalineAnnotationGeometry(DictalineAnnotationGeometryInvalidationReason::scroll);
            });
        });
    if (s.dictalineAnnotationSpaceObserver) disconnect(*s.dictalineAnnotationSpaceObserver);
    s.dictalineAnnotationSpaceObserver =
        connect(&Platform::shared().workspace(), &Workspace::didChangeActiveSpace, this, [this] {
            invalidateDictalineAnnotationGeometry(DictalineAnnotationGeometryInvalidationReason::viewportChanged);
        });
    updateDictalineAnnotationOverlay();
}

void RecordingStateManager::stopDictalineAnnotationOverlayTracking() {
    assertMainThread();
    DictalineSpatialAnnotationState& s = spatialAnnotations;
    if (!s.dictalineAnnotationOverlayIsActive) return;
    if (s.dictalineAnnotationScrollEventMonitor)
        Platform::shared().inputEvents().removeMonitor(s.dictalineAnnotationScrollEventMonitor);
    s.dictalineAnnotationScrollEventMonitor = 0;
    if (s.dictalineAnnotationSpaceObserver) disconnect(*s.dictalineAnnotationSpaceObserver);
    s.dictalineAnnotationSpaceObserver.reset();
    DictalineAnnotationOverlayController& controller = dictalineAnnotationOverlayController();
    controller.onDeleteRequested = nullptr;
    controller.reset();
    s.dictalineAnnotationOverlayIsActive = false;
    s.dictalineAnnotationOverlayHiddenForCapture = false;
    s.dictalineAnnotationWaveformLevelsByMaterialID.clear();
    s.dictalineAnnotationPendingWaveformLevelsByToken.clear();
    s.dictalineSelectionAnchorPointsByGestureToken.clear();
    s.dictalineAnnotationSelectionAnchorPointsByMaterialID.clear();
    s.dictalineAnnotationInvalidatedGeometryTokens.clear();
    s.dictalineAnnotationTrackedWindowBounds.reset();
    s.dictalineAnnotationBottomWaveWidgetVisible = false; // the widget itself stays
    s.dictalineAnnotationDeleteIntentSink = nullptr;
    s.dictalineSelectionGestureInProgress = false;
}

void RecordingStateManager::handleDictalineAnnotationDeleteRequest(const QUuid& materialID) {
    assertMainThread();
    if (!spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn ||
        recordingMode.get() != RecordingMode::transcript || !isRecording.get())
        return;
    if (const auto sink = spatialAnnotations.dictalineAnnotationDeleteIntentSink) {
        sink(materialID);
        return;
    }
    deleteDictalineAnnotationMaterial(materialID);
}

bool RecordingStateManager::deleteDictalineAnnotationMaterial(const QUuid& materialID) {
    return handleAnnotationDeleteRequest(materialID);
}

void RecordingStateManager::invalidateDictalineAnnotationGeometry(
    DictalineAnnotationGeometryInvalidationReason reason) {
    assertMainThread();
    DictalineSpatialAnnotationState& s = spatialAnnotations;
    if (!s.dictalineAnnotationOverlayIsActive) return;
    s.dictalineSelectionAnchorPointsByGestureToken.clear();
    s.dictalineAnnotationSelectionAnchorPointsByMaterialID.clear();
    const DictalineSessionCoordinator& coordinator = materialSession.dictalineSessionCoordinator;
    const QHash<QString, DictalineCaptureGeometry>& geometries = coordinator.captureGeometryByMaterialID();
    for (const DLMaterial& m : coordinator.materials())
        if (const auto g = geometries.constFind(uuidUpper(m.id)); g != geometries.constEnd())
            s.dictalineAnnotationInvalidatedGeometryTokens.insert(g->token);
    dictalineAnnotationOverlayController().invalidateGeometry(reason);
    updateDictalineAnnotationOverlay();
}

void RecordingStateManager::refreshDictalineAnnotationTrackedWindowBounds() {
    assertMainThread();
    DictalineSpatialAnnotationState& s = spatialAnnotations;
    if (!s.dictalineAnnotationOverlayIsActive) return;
    const std::optional<QRectF> now = frontmostWindowBounds();
    const std::optional<QRectF> tracked = s.dictalineAnnotationTrackedWindowBounds;
    if (!now) {
        if (tracked) {
            invalidateDictalineAnnotationGeometry(DictalineAnnotationGeometryInvalidationReason::windowChanged);
            s.dictalineAnnotationTrackedWindowBounds.reset();
        }
        return;
    }
    if (tracked && *tracked != *now) {
        // NaN never compares equal, so a window with an unreadable size counts as resized.
        const bool sameSize = tracked->width() == now->width() && tracked->height() == now->height();
        invalidateDictalineAnnotationGeometry(sameSize ? DictalineAnnotationGeometryInvalidationReason::windowMoved
                                                       : DictalineAnnotationGeometryInvalidationReason::windowResized);
    }
    s.dictalineAnnotationTrackedWindowBounds = now;
}

void RecordingStateManager::suspendDictalineAnnotationOverlayForCapture() {
    assertMainThread();
    DictalineSpatialAnnotationState& s = spatialAnnotations;
    if (!s.dictalineAnnotationOverlayIsActive) return;
    s.dictalineAnnotationOverlayHiddenForCapture = true;
    dictalineAnnotationOverlayController().suspendForCapture();
    if (!s.dictalineAnnotationBottomWaveWidgetVisible) {
        s.dictalineAnnotationBottomWaveWidgetVisible = true;
        if (s.dictalineAnnotationWaveWidgetVisibilitySink)
            s.dictalineAnnotationWaveWidgetVisibilitySink(true);
        else
            deps_.widgets->showWaveWidget(RecordingMode::transcript);
    }
}

void RecordingStateManager::resumeDictalineAnnotationOverlayAfterCapture() {
    assertMainThread();
    spatialAnnotations.dictalineAnnotationOverlayHiddenForCapture = false;
    dictalineAnnotationOverlayController().resumeAfterCapture();
}

void RecordingStateManager::finishScreenshotCaptureOperation(const QSet<QUuid>& ids) {
    assertMainThread();
    QList<QUuid> ordered(ids.cbegin(), ids.cend());
    std::sort(ordered.begin(), ordered.end(),
              [](const QUuid& a, const QUuid& b) { return uuidUpper(a) < uuidUpper(b); });
    for (const QUuid& id : ordered) takeScreenshotCaptureOperation(id, true, false);
}

} // namespace ostrel
