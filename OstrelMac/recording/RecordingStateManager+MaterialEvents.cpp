// Material events of a turn: a selected text's event is queued for upload, through the session's
// admission chain in a spatial dictation, and the backend's analysis comes back into the session.

#include "recording/RecordingStateManager.h"

#include "backend/DictalineMaterialEventQueue.h"
#include "backend/SelectedTextMaterialEvent.h"
#include "dictation/DictalineMaterialPublisher.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QPointer>

namespace ostrel {

void RecordingStateManager::publishSelectedTextMaterialEvent(const DLMaterial& material,
                                                             const SelectionSnapshot& snapshot) {
    assertMainThread();
    const auto sessionID = dictalineSessionIDProvider().currentSessionID();
    if (!sessionID) return;
    std::optional<DictalineMaterialEventRequest> request;
    try {
        request =
            makeSelectedTextMaterialEvent(*sessionID, material, snapshot, materialSession.dictalineContextSnapshot);
    } catch (const std::exception&) {
        return; // a snapshot without a time cannot be sent
    }
    if (!request) return;
    materialSession.dictalineMaterialEventSessionOwnerByMaterialID.insert(request->materialID, *sessionID);
    enqueueMaterialEvent(*request, *sessionID);
}

void RecordingStateManager::enqueueMaterialEvent(const DictalineMaterialEventRequest& request,
                                                 const QString& sessionID) {
    QPointer<RecordingStateManager> self(this);
    if (spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn && activeTranscriptSessionID == sessionID) {
        // Read now: the revision is the one this event was made for, not the one at admission.
        const quint64 revision =
            materialSession.dictalineSessionCoordinator.materialRevisions().value(request.materialID, 0);
        admitDictalineMaterialMutation(
            sessionID,
            [self, request, revision](DictalineMaterialMutationBarrier::Ticket,
                                      DictalineMaterialMutationBarrier::AdmissionCheck check) -> QCoro::Task<void> {
                auto admission = check();
                const bool admitted = co_await std::move(admission);
                if (!admitted || !self) co_return;
                DictalineMaterialPublisher::shared().queue().enqueue(
                    request, DictalineMaterialEventCoalescing::stableMaterial(revision),
                    self->processedMaterialEventCallback());
            });
        return;
    }
    spawn([self, request]() -> QCoro::Task<void> {
        if (!self) co_return;
        DictalineMaterialPublisher::shared().queue().enqueue(request, DictalineMaterialEventCoalescing::legacyScope(),
                                                             self->processedMaterialEventCallback());
        co_return;
    });
}

DictalineMaterialEventQueue::OnProcessed RecordingStateManager::processedMaterialEventCallback() {
    QPointer<RecordingStateManager> self(this);
    return [self](DictalineMaterialEventRequest request, DictalineMaterialEventResponse response) -> QCoro::Task<void> {
        co_await mainActor();
        if (!self) co_return;
        self->handleProcessedMaterialEvent(request, response);
    };
}

void RecordingStateManager::handleProcessedMaterialEvent(const DictalineMaterialEventRequest& request,
                                                         const DictalineMaterialEventResponse& response) {
    assertMainThread();
    recordMaterialReplayEvent(request);
    applyProcessedMaterialResponse(request.sessionID, request.materialID, response);
}

std::optional<bool> RecordingStateManager::materialEventSessionIsCurrent(const QString& sessionID) const {
    if (activeTranscriptSessionID == sessionID) return false;
    if (isQAConversationEngineEnabled()) {
        if (ConversationStore::shared().activeSession(sessionID)) return true;
    } else {
        const QString conversation = deps_.attention->qaConversationID();
        if (!conversation.isEmpty() && conversation == sessionID) return true;
    }
    return std::nullopt;
}

void RecordingStateManager::recordMaterialReplayEvent(const DictalineMaterialEventRequest& request) {
    assertMainThread();
    if (!materialEventSessionIsCurrent(request.sessionID)) return;
    const DictalineSessionCoordinator& coordinator = materialSession.dictalineSessionCoordinator;
    // Recognised text is kept while the image it was read from is.
    if (!coordinator.containsMaterial(request.materialID) &&
        !(request.sourceImageMaterialID && coordinator.containsMaterial(*request.sourceImageMaterialID)))
        return;
    materialSession.dictalineMaterialReplayEvents.insert(request.materialID, request);
}

void RecordingStateManager::applyProcessedMaterialResponse(const QString& sessionID, const QString& materialID,
                                                           const DictalineMaterialEventResponse& response) {
    assertMainThread();
    const std::optional<bool> quickAnswer = materialEventSessionIsCurrent(sessionID);
    if (!quickAnswer) return;
    const QString key = response.materialID && !response.materialID->isEmpty() ? *response.materialID : materialID;
    DictalineSessionCoordinator& coordinator = materialSession.dictalineSessionCoordinator;
    if (!coordinator.containsMaterial(key)) return;
    if (const auto descriptor = DictalineMaterialRenderDescriptor::from(response, materialID))
        coordinator.setRenderDescriptor(*descriptor);
    if (response.status != QStringLiteral("processed") || !*quickAnswer) return;
    if (!qaTurn.currentTurnDictalineMaterialIds.contains(key)) qaTurn.currentTurnDictalineMaterialIds.append(key);
    const auto session = ConversationStore::shared().activeSession(sessionID);
    if (!session) {
        if (!qaTurn.activeQADictalineMaterialIds.contains(key)) qaTurn.activeQADictalineMaterialIds.append(key);
    } else {
        session->materials->record(key);
    }
}

void RecordingStateManager::resetQuickAnswerMaterialIDs() {
    assertMainThread();
    qaTurn.currentTurnDictalineMaterialIds.clear();
    qaTurn.activeQADictalineMaterialIds.clear();
}

} // namespace ostrel
