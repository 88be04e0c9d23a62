// Boundary actions of a turn's annotation timeline, and selection intents seen while recording.

#include "recording/RecordingStateManager.h"

#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <algorithm>

namespace ostrel {

std::optional<DictalineAudioPoint> RecordingStateManager::dictalineBoundaryPoint(const AudioTapState& tap,
                                                                                 quint64 generation,
                                                                                 const std::optional<QUuid>& token,
                                                                                 const std::optional<QUuid>& leaseID) {
    if (tap.generation == generation) return DictalineAudioPoint(tap.acceptedAudioFrameCount);
    // After release only what was open when the time line closed may still be placed, at its end.
    const auto& closing = tap.dictalineAnnotationClosingBoundary;
    if (!closing || closing->generation != generation) return std::nullopt;
    if ((token && closing->allowedSelectionTokens.contains(*token)) ||
        (leaseID && closing->allowedScreenshotLeaseIDs.contains(*leaseID)))
        return closing->point;
    return std::nullopt;
}

bool RecordingStateManager::queueDictalineAnnotationBoundary(DictalineAudioPoint point,
                                                             DictalineScheduledAnnotationBoundary boundary) {
    const auto& adapter = spatialAnnotations.dictalineStreamingSpeechAdapter;
    if (!adapter) return false;
    const quint64 generation = boundary.audioGeneration;
    return adapter->flush(generation, point, [boundary = std::move(boundary)](DictalineAudioPoint at) {
        if (boundary.manager) boundary.manager->handleDictalineAnnotationBoundary(at, boundary);
    });
}

std::optional<quint64> RecordingStateManager::dictalineAnnotationAudioGeneration() const {
    const auto& turn = materialSession.dictalineSessionCoordinator.annotationTurn();
    if (!spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn ||
        !spatialAnnotations.dictalineStreamingSpeechAdapter || !turn)
        return std::nullopt;
    return turn->projection().audioGeneration;
}

bool RecordingStateManager::placeDictalineAnnotationBoundary(const std::optional<QUuid>& token,
                                                             const std::optional<QUuid>& leaseID,
                                                             DictalineScheduledAnnotationBoundary boundary) {
    const std::optional<quint64> generation = dictalineAnnotationAudioGeneration();
    if (!generation) return false;
    boundary.manager = this;
    boundary.audioGeneration = *generation;
    // The point, the generation check and the request belong to one audio state.
    return audioTapLock->withLock([&](AudioTapState& s) {
        const auto point = dictalineBoundaryPoint(s, *generation, token, leaseID);
        return point && queueDictalineAnnotationBoundary(*point, std::move(boundary));
    });
}

bool RecordingStateManager::scheduleDictalineSelectionBoundary(
    const SelectionGestureToken& token, std::function<DictalineAnnotationBoundaryAction(DictalineAudioPoint)> action) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    DictalineScheduledAnnotationBoundary boundary;
    boundary.action = std::move(action);
    boundary.completion = [self](bool applied) {
        if (!self) return;
        DictalineSpatialAnnotationState& a = self->spatialAnnotations;
        a.pendingDictalineOrdinarySelectionBoundaryCount =
            std::max(a.pendingDictalineOrdinarySelectionBoundaryCount - 1, 0);
        if (!applied) a.dictalineSpatialAudioMustFailClosed = true;
    };
    const bool scheduled = placeDictalineAnnotationBoundary(token.rawValue, std::nullopt, std::move(boundary));
    if (scheduled)
        ++spatialAnnotations.pendingDictalineOrdinarySelectionBoundaryCount;
    else
        spatialAnnotations.dictalineSpatialAudioMustFailClosed = true;
    return scheduled;
}

void RecordingStateManager::handleDictalineAnnotationBoundary(DictalineAudioPoint point,
                                                              const DictalineScheduledAnnotationBoundary& boundary) {
    assertMainThread();
    const auto& turn = materialSession.dictalineSessionCoordinator.annotationTurn();
    // A boundary of a turn that was cancelled or restarted meanwhile is dropped silently.
    if (!spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn || !turn ||
        turn->projection().audioGeneration != boundary.audioGeneration)
        return;
    if (boundary.admission && !boundary.admission(point)) {
        if (boundary.completion) boundary.completion(false);
    } else {
        const bool applied = applyDictalineAnnotationBoundaryAction(boundary.action(point), point);
        if (applied && boundary.afterApply) boundary.afterApply();
        if (boundary.completion) boundary.completion(applied);
    }
    updateDictalineAnnotationOverlay();
}

bool RecordingStateManager::applyDictalineAnnotationBoundaryAction(const DictalineAnnotationBoundaryAction& action,
                                                                   DictalineAudioPoint at) {
    assertMainThread();
    using Kind = DictalineAnnotationBoundaryAction::Kind;
    DictalineSessionCoordinator& coordinator = materialSession.dictalineSessionCoordinator;
    const auto projection = [&]() -> std::optional<DictalineAnnotationProjection> {
        if (const auto& turn = coordinator.annotationTurn()) return turn->projection();
        return std::nullopt;
    };
    switch (action.kind) {
    case Kind::selectionBegan: {
        coordinator.beginAnnotationSelection(action.token, at);
        const auto p = projection();
        const bool took = p && p->pendingSelectionToken == action.token;
        if (took) beginDictalinePendingWaveform(action.token);
        return took;
    }
    case Kind::materialCommitted: {
        if (coordinator.containsMaterial(uuidUpper(action.materialID)))
            coordinator.applyAnnotationEvent(
                DictalineAnnotationEvent::materialCommitted(action.token, action.materialID, at));
        const auto p = projection();
        const bool took = p && p->contains(action.materialID) && !p->pendingSelectionToken;
        if (took) transferDictalinePendingWaveform(action.token, action.materialID);
        return took;
    }
    case Kind::selectionCancelled: {
        coordinator.cancelAnnotationSelection(action.token, at);
        const auto p = projection();
        const bool took = !p || p->pendingSelectionToken != action.token;
        if (took) spatialAnnotations.dictalineAnnotationPendingWaveformLevelsByToken.remove(action.token);
        return took;
    }
    case Kind::materialDeleted:
        if (!coordinator.deleteAnnotationMaterial(action.materialID, at)) {
            spatialAnnotations.dictalineSpatialAudioMustFailClosed = true;
            return false;
        }
        return true;
    }
    return false;
}

void RecordingStateManager::beginDictalinePendingWaveform(const QUuid& token) {
    auto& pending = spatialAnnotations.dictalineAnnotationPendingWaveformLevelsByToken;
    // Only one selection collects levels at a time.
    const QList<float> levels = pending.value(token);
    pending.clear();
    pending.insert(token, levels);
}

void RecordingStateManager::transferDictalinePendingWaveform(const QUuid& token, const QUuid& materialID) {
    auto& pending = spatialAnnotations.dictalineAnnotationPendingWaveformLevelsByToken;
    const auto it = pending.find(token);
    if (it == pending.end()) return;
    const QList<float> levels = *it;
    pending.erase(it);
    if (!levels.isEmpty()) spatialAnnotations.dictalineAnnotationWaveformLevelsByMaterialID[materialID] += levels;
}

void RecordingStateManager::endDictalineSelectionGesture(const std::optional<SelectionGestureToken>& token) {
    assertMainThread();
    if (!token) return;
    DictalineSpatialAnnotationState& a = spatialAnnotations;
    releaseSelectionIntentWindowKey(*token);
    bool committed = false;
    const auto& byMaterial = materialSession.dictalineSessionCoordinator.selectionGestureTokensByMaterialID();
    for (auto it = byMaterial.cbegin(); it != byMaterial.cend() && !committed; ++it) committed = it.value() == *token;
    if (committed || a.dictalineSelectionTerminalBoundaryTokens.contains(*token)) {
        a.dictalineSelectionTerminalBoundaryTokens.insert(*token);
    } else {
        const QUuid raw = token->rawValue;
        if (scheduleDictalineSelectionBoundary(*token, [raw](DictalineAudioPoint) {
                return DictalineAnnotationBoundaryAction::selectionCancelled(raw);
            }))
            a.dictalineSelectionTerminalBoundaryTokens.insert(*token);
    }
    if (a.pendingDictalineSelectionGestureToken == *token) a.pendingDictalineSelectionGestureToken.reset();
    a.endedDictalineSelectionGestureTokens.insert(*token);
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
