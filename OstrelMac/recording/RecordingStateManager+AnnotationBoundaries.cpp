// Boundary actions of a turn's annotation timeline, and selection intents seen while recording.

#include "recording/RecordingStateManager.h"

#include "runtime/Executor.h"
#include "runtime/MainActor.h"

namespace ostrel {

void RecordingStateManager::performAnnotationBoundaryAction(
    quint64 generation, const std::function<DictalineAnnotationBoundaryAction()>& build,
    const std::function<bool()>& precondition, const std::function<void(bool applied)>& completion,
    const std::function<void()>& onSuccess) {
    assertMainThread();
    const std::shared_ptr<DictalineAnnotationTurn> turn = materialSession.dictalineSessionCoordinator.annotationTurn();
    // A boundary captured against an older projection is stale: the timeline moved on without it.
    if (!spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn || !turn ||
        turn->projection().generation != generation)
        return;
    if (precondition && !precondition()) {
        if (completion) completion(false);
        updateDictalineAnnotationOverlay();
        return;
    }
    const DictalineAnnotationBoundaryAction action = build();
    const bool applied = audioTapLock->withLock([&](AudioTapState&) { return turn->apply(action); });
    if (applied) updateDictalineAnnotationOverlay();
    if (completion) completion(applied);
    if (applied && onSuccess) onSuccess();
}

void RecordingStateManager::handleSelectionIntent(const QString& windowKey, const QDateTime& at) {
    assertMainThread();
    const auto mode = recordingMode.get();
    if (mode != RecordingMode::transcript && mode != RecordingMode::qa) return;
    if (!recordingStartTime || !selectionTracking.transcriptSelectionTrackerActive) return;
    if (selectionTracking.transcriptSelectionBaselineTracker)
        selectionTracking.transcriptSelectionBaselineTracker->recordIntent(windowKey, at);
    if (!spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn ||
        recordingMode.get() != RecordingMode::transcript)
        return;
    if (spatialAnnotations.pendingDictalineSelectionGestureToken)
        spatialAnnotations.dictalineSelectionIntentWindowKeys.insert(
            *spatialAnnotations.pendingDictalineSelectionGestureToken, windowKey);
}

void RecordingStateManager::deliverSelectionIntent(QPointer<RecordingStateManager> manager, QString windowKey,
                                                   QDateTime at) {
    const auto handle = [manager, windowKey = std::move(windowKey), at = std::move(at)] {
        if (manager) manager->handleSelectionIntent(windowKey, at);
    };
    if (isMainThread())
        handle();
    else
        postGuarded(Executor::main(), handle, [] {}); // no GUI thread left: nobody to tell
}

} // namespace ostrel
