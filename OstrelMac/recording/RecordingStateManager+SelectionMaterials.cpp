// Selected and copied text of a turn as materials: new, revised in place, replacing the one it
// revises, or one more; and the selection gestures of a spatial dictation that tie each to its
// stretch of speech.

#include "recording/RecordingStateManager.h"

#include "capture/SelectionCaptureCoordinator.h"
#include "dictation/DictalineCaptureGeometry.h"
#include "dictation/SelectionRevision.h"
#include "quickanswer/MeaningfulSelectionText.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QPointer>

namespace ostrel {

namespace {

constexpr double selectionRevisionWindowSeconds = 3.0;

std::optional<DictalineCaptureGeometry> captureGeometry(const SelectionSnapshot& snapshot) {
    if (const auto* g = dynamic_cast<const DictalineSelectionGeometry*>(snapshot.geometry.get())) return g->geometry;
    return std::nullopt;
}

QString baselineKey(const QString& windowKey) { return normalizeSelectionText(windowKey).value_or(windowKey); }

} // namespace

void RecordingStateManager::receiveSelectionGestureEvent(QPointer<RecordingStateManager> manager,
                                                         SelectionGestureEvent event) {
    if (isMainThread()) {
        if (manager) manager->handleDictalineSelectionGesture(event);
        return;
    }
    postGuarded(
        Executor::main(),
        [manager, event] {
            if (manager) manager->handleDictalineSelectionGesture(event);
        },
        [] {});
}

void RecordingStateManager::handleDictalineSelectionGesture(const SelectionGestureEvent& event) {
    assertMainThread();
    if (!spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn ||
        recordingMode.get() != RecordingMode::transcript || !isRecording.get())
        return;
    DictalineSpatialAnnotationState& a = spatialAnnotations;
    const SelectionGestureToken& token = event.token;
    switch (event.phase) {
    case SelectionGesturePhase::began: {
        a.dictalineSelectionGestureInProgress = true;
        // The older selection is captured before the new gesture opens.
        if (const auto& pending = selectionTracking.pendingTranscriptSelectionSnapshot;
            pending && pending->selectionGestureToken != token)
            flushPendingTranscriptSelection(pending->windowKey);
        if (a.pendingDictalineSelectionGestureToken && *a.pendingDictalineSelectionGestureToken != token)
            a.endedDictalineSelectionGestureTokens.remove(*a.pendingDictalineSelectionGestureToken);
        a.endedDictalineSelectionGestureTokens.remove(token);
        a.pendingDictalineSelectionGestureToken = token;
        const QUuid raw = token.rawValue;
        scheduleDictalineSelectionBoundary(
            token, [raw](DictalineAudioPoint) { return DictalineAnnotationBoundaryAction::selectionBegan(raw); });
        break;
    }
    case SelectionGesturePhase::ended: {
        a.dictalineSelectionGestureInProgress = false;
        if (event.mouseUpAppKitPoint)
            a.dictalineSelectionAnchorPointsByGestureToken.insert(
                token, QPointF(event.mouseUpAppKitPoint->x, event.mouseUpAppKitPoint->y));
        a.endedDictalineSelectionGestureTokens.insert(token);
        const auto& pending = selectionTracking.pendingTranscriptSelectionSnapshot;
        const bool pendingCarriesToken = pending && pending->selectionGestureToken == token;
        bool committed = false;
        const auto& byMaterial = materialSession.dictalineSessionCoordinator.selectionGestureTokensByMaterialID();
        for (auto it = byMaterial.cbegin(); it != byMaterial.cend() && !committed; ++it)
            committed = it.value() == token;
        // Its material came before the gesture ended: the gesture closes now.
        if (a.pendingDictalineSelectionGestureToken == token && !pendingCarriesToken && committed) {
            releaseSelectionIntentWindowKey(token);
            a.pendingDictalineSelectionGestureToken.reset();
            a.endedDictalineSelectionGestureTokens.remove(token);
        }
        break;
    }
    case SelectionGesturePhase::cancelled:
        a.dictalineSelectionGestureInProgress = false;
        a.dictalineSelectionAnchorPointsByGestureToken.remove(token);
        endDictalineSelectionGesture(token);
        break;
    }
    updateDictalineAnnotationOverlay();
}

void RecordingStateManager::captureSelectionMaterial(const SelectionSnapshot& snapshot) {
    assertMainThread();
    const auto mode = recordingMode.get();
    if ((mode != RecordingMode::transcript && mode != RecordingMode::qa) || !recordingStartTime) return;
    const std::optional<SelectionGestureToken> token = snapshot.selectionGestureToken;
    if (!isMeaningfulSelectionText(snapshot.text)) {
        endDictalineSelectionGesture(token);
        return;
    }
    if (shouldSuppressOrdinarySelection(snapshot)) return;
    const QString key = baselineKey(snapshot.windowKey);
    const bool isCopy = snapshot.source == SelectionSource::clipboardCopy;
    const bool spatial = spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn;
    TranscriptSelectionTrackingState& t = selectionTracking;
    DictalineSessionCoordinator& coordinator = materialSession.dictalineSessionCoordinator;
    bool lookForExisting = true;

    if (t.transcriptSelectionTrackerActive) {
        if (t.transcriptSelectionBaselineTracker) {
            const SelectionObservation observation{snapshot.windowKey, snapshot.text,
                                                   toObservationSource(snapshot.source),
                                                   snapshot.timestamp.isValid() ? snapshot.timestamp : clock().now()};
            switch (t.transcriptSelectionBaselineTracker->observe(observation)) {
            case SelectionBaselineDecision::commit:
                t.transcriptSelectionBaselines.insert(key, snapshot.text);
                t.transcriptSelectionBaselineTimestamps.insert(key, observation.timestamp);
                break;
            case SelectionBaselineDecision::duplicate: {
                const auto existing = coordinator.latestSelectedTextMaterial(snapshot.windowKey);
                const QUuid existingID = existing ? QUuid(existing->materialID) : QUuid();
                if (existingID.isNull()) {
                    endDictalineSelectionGesture(token);
                } else if (selectionGestureRelation(spatial, existing->gestureToken, token) ==
                           SelectionGestureRelation::differentGesture) {
                    t.transcriptSelectionBaselineTracker->consumeIntent(key);
                    endDictalineSelectionGesture(token);
                } else {
                    // The gesture joins the material that already holds this text.
                    noteSelectionGestureMaterialCommitted(token, existingID);
                }
                return;
            }
            case SelectionBaselineDecision::baseline:
            case SelectionBaselineDecision::ignored:
                endDictalineSelectionGesture(token);
                return;
            }
        }
    } else {
        const QDateTime now = clock().now();
        const auto entry = t.transcriptSelectionBaselines.constFind(key);
        if (entry == t.transcriptSelectionBaselines.constEnd()) {
            if (!isCopy) {
                // The first selection seen in a window was there already.
                t.transcriptSelectionBaselines.insert(key, snapshot.text);
                t.transcriptSelectionBaselineTimestamps.insert(key, now);
                endDictalineSelectionGesture(token);
                return;
            }
            // An explicit copy is always a new material.
            t.transcriptSelectionBaselines.remove(key);
            t.transcriptSelectionBaselineTimestamps.insert(key, now);
            lookForExisting = false;
        } else if (!isCopy) {
            const std::optional<QString> baseline = *entry;
            if (baseline && *baseline == snapshot.text) {
                endDictalineSelectionGesture(token);
                return;
            }
            const bool terminal = snapshot.bundleID && terminalSelectionBundleIDs().contains(*snapshot.bundleID);
            if (snapshot.source == SelectionSource::polling && !terminal && !baseline) {
                const auto taken = t.transcriptSelectionBaselineTimestamps.constFind(key);
                // A polled selection just after an empty baseline was taken is still the baseline.
                if (taken != t.transcriptSelectionBaselineTimestamps.constEnd() &&
                    isSelectionSnapshotFresh(*taken, snapshot)) {
                    t.transcriptSelectionBaselines.insert(key, snapshot.text);
                    endDictalineSelectionGesture(token);
                    return;
                }
            }
        }
    }

    const double capturedAt = materialOffset(snapshot.timestamp, recordingStartTime);
    if (lookForExisting) {
        if (const auto existing = coordinator.latestSelectedTextMaterial(snapshot.windowKey)) {
            const SelectionGestureRelation relation = selectionGestureRelation(spatial, existing->gestureToken, token);
            const QUuid existingID(existing->materialID);
            if (existing->text == snapshot.text && relation != SelectionGestureRelation::differentGesture) {
                if (existingID.isNull())
                    endDictalineSelectionGesture(token);
                else
                    noteSelectionGestureMaterialCommitted(token, existingID);
                return;
            }
            const double reference = spatial && relation == SelectionGestureRelation::sameGesture
                                         ? existing->lastRevisionAt
                                         : existing->capturedAt;
            if (isSelectionRevision(existing->text, snapshot.text, reference, capturedAt,
                                    selectionRevisionWindowSeconds)) {
                switch (relation) {
                case SelectionGestureRelation::sameGesture:
                    // The user is still adjusting one gesture's selection.
                    if (!existingID.isNull()) {
                        if (!reviseSelectionMaterial(*existing, snapshot)) endDictalineSelectionGesture(token);
                        return;
                    }
                    break;
                case SelectionGestureRelation::none:
                    if (!spatial || !existing->gestureToken) retractSelectionMaterial(*existing);
                    break;
                case SelectionGestureRelation::differentGesture:
                    break;
                }
            }
        }
    }

    const DLMaterial material{QUuid::createUuid(), capturedAt, materialOffset(clock().now(), recordingStartTime),
                              DLMaterialType::selectedText(snapshot.text, snapshot.windowKey)};
    commitDictalineMaterial(material, token, spatial ? captureGeometry(snapshot) : std::nullopt);
    publishSelectedTextMaterialEvent(material, snapshot);
    noteSelectionGestureMaterialCommitted(token, material.id);
}

bool RecordingStateManager::reviseSelectionMaterial(const DictalineLatestSelectedTextMaterial& existing,
                                                    const SelectionSnapshot& snapshot) {
    assertMainThread();
    DictalineSessionCoordinator& coordinator = materialSession.dictalineSessionCoordinator;
    if (activeTranscriptSessionID && coordinator.sessionID() != activeTranscriptSessionID) return false;
    const bool spatial = spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn;
    const QUuid id(existing.materialID);
    const auto revised = coordinator.reviseSelectedText(id, snapshot.text, snapshot.windowKey,
                                                        materialOffset(clock().now(), recordingStartTime),
                                                        spatial ? captureGeometry(snapshot) : std::nullopt);
    if (!revised) return false;
    publishSessionMaterials();
    updateDictalineAnnotationOverlay();
    publishSelectedTextMaterialEvent(*revised, snapshot);
    noteSelectionGestureMaterialCommitted(snapshot.selectionGestureToken, id);
    return true;
}

void RecordingStateManager::retractSelectionMaterial(const DictalineLatestSelectedTextMaterial& existing) {
    assertMainThread();
    materialSession.dictalineSessionCoordinator.removeMaterial(existing.index);
    publishSessionMaterials();
    updateDictalineAnnotationOverlay();
    retractMaterialEvents({existing.materialID});
}

} // namespace ostrel
