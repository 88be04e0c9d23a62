// Removing a material from a running dictation: the session gives it up, then every table the
// manager keeps per material follows.

#include "recording/RecordingStateManager.h"

#include "backend/DictalineMaterialEventQueue.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QFile>

namespace ostrel {

bool RecordingStateManager::handleAnnotationDeleteRequest(const QUuid& materialID) {
    assertMainThread();
    if (!isRecording.get() || recordingMode.get() != RecordingMode::transcript ||
        !spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn)
        return false;
    const std::optional<DictalineMaterialRemoval> removal =
        materialSession.dictalineSessionCoordinator.removeMaterial(materialID);
    if (!removal) return false;
    materialSession.dictalineSessionCoordinator.applyRemoval(*removal);
    return applyMaterialRemoval(*removal, true);
}

bool RecordingStateManager::applyMaterialRemoval(const DictalineMaterialRemoval& removal, bool updatingAnnotation) {
    assertMainThread();
    publishSessionMaterials();
    updateDictalineAnnotationOverlay();
    const QList<QString> removedIDs = removal.materialIDs();
    for (const QString& id : removedIDs) {
        const QUuid uuid(id);
        if (uuid.isNull()) continue;
        spatialAnnotations.dictalineAnnotationSelectionAnchorPointsByMaterialID.remove(uuid);
        spatialAnnotations.dictalineAnnotationWaveformLevelsByMaterialID.remove(uuid);
    }

    const DLMaterial& removed = removal.removed;
    const QString removedID = uuidUpper(removed.id);
    const auto cancelOCR = [&] {
        if (const auto task = materialSession.dictalineOCRTasks.constFind(removedID);
            task != materialSession.dictalineOCRTasks.constEnd()) {
            task->cancel();
            materialSession.dictalineOCRTasks.erase(task);
        }
    };
    switch (removed.type.kind) {
    case DLMaterialType::Kind::screenshot:
        cancelOCR();
        QFile::remove(removed.type.filePath); // our own capture; a file that stays is harmless
        break;
    case DLMaterialType::Kind::selectedText:
        // The removed text is the source's baseline again, so reading the same selection later
        // does not bring the material back.
        adoptSelectionBaseline(removed.type.text, removed.type.source);
        break;
    case DLMaterialType::Kind::ocrText:
        return false;
    case DLMaterialType::Kind::imageFile:
        // The file it was copied from may be taken again.
        materialSession.capturedFinderImagePaths.removeAll(
            materialSession.imageMaterialOriginalPaths.take(removed.type.filePath));
        materialSession.capturedFinderImagePaths.removeAll(removed.type.filePath);
        cancelOCR();
        break; // the user's file stays
    case DLMaterialType::Kind::fileReference:
        materialSession.capturedFinderImagePaths.removeAll(removed.type.filePath);
        break;
    }

    const std::shared_ptr<DictalineAnnotationTurn>& turn = materialSession.dictalineSessionCoordinator.annotationTurn();
    if (updatingAnnotation && turn && turn->projection().contains(removed.id)) {
        spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs.insert(removed.id);
        emitDictalineMaterialDeletedBoundary(removed.id);
    }

    retractMaterialEvents(removedIDs);
    transcriptReturnToTargetHintVisible.set(materialSession.dictalineSessionCoordinator.materialCount() > 0);
    dictalineCapturePulse.set(dictalineCapturePulse.get() + 1);
    return true;
}

void RecordingStateManager::retractMaterialEvents(const QList<QString>& materialIDs) {
    assertMainThread();
    DictalineMaterialEventQueue& events = DictalineMaterialEventQueue::shared();
    materialSession.dictalineSessionCoordinator.removeRenderDescriptors(materialIDs);
    for (const QString& id : materialIDs) {
        // A Quick Answer's events were published under its conversation's session, not the
        // dictation's: they are withdrawn where they were queued.
        const QString owner = materialSession.dictalineMaterialEventSessionOwnerByMaterialID.value(id);
        const std::optional<QString> sessionID = owner.isEmpty() ? activeTranscriptSessionID : std::optional(owner);
        if (!sessionID) continue;
        // Neither replayed with the request nor uploaded after its debounce.
        materialSession.dictalineMaterialReplayEvents.removeIf(
            [&](const auto& entry) { return entry.key() == id || entry.value().materialID == id; });
        events.discardMaterial(id, sessionID);
    }
}

} // namespace ostrel
