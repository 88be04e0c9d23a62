// The attention controller's current conversation: a fresh one opened at a press, a stored one
// restored as the current one, a just-captured question moved into a conversation chosen as its
// destination, the dialogue history, and the end of the conversation.

#include "quickanswer/QuickAnswerAttentionController.h"

#include "gaze/GazeSidecarClient.h"
#include "gaze/GhostBubbleOverlayController.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

namespace ostrel {

void QuickAnswerAttentionController::startNewConversationSession() {
    assertMainThread();
    ConversationStore& store = ConversationStore::shared();
    if (store.active) store.closeSession(store.active->id);
    const std::shared_ptr<QAConversationSession> session = store.openSession();
    conversationGroupId = session->groupId;
    turnId = newUuidUpper();
    sessionMaterials.clear();
    sessionFrames.clear();
    usedMaterialIds.clear();
    history.clear();
    frameCache().reset();
    clearWindowTracking();
    conversationModel = session->viewModel;
    setQAConversationID(session->id);
}

void QuickAnswerAttentionController::openConversationSession(
    const std::shared_ptr<QuickAnswerConversationViewModel>& viewModel,
    const QList<QAAttentionHistoryMessage>& messages, const QString& groupID, const QList<QATurnRecord>& turnRecords) {
    ConversationStore& store = ConversationStore::shared();
    if (store.active) store.closeSession(store.active->id);
    const QString id = viewModel->sessionId.get().isEmpty() ? newUuidUpper() : viewModel->sessionId.get();
    auto session = std::make_shared<QAConversationSession>(id, groupID, viewModel);
    if (turnRecords.isEmpty())
        session->history.replace(messages);
    else
        for (const QATurnRecord& record : turnRecords)
            session->history.upsert(record.turnID, record.question, record.answer);
    store.active = session;
    conversationModel = viewModel;
    conversationGroupId = session->groupId;
    history = messages;
    setQAConversationID(session->id);
}

void QuickAnswerAttentionController::restoreHistory(const std::shared_ptr<QuickAnswerConversationViewModel>& viewModel,
                                                    const QList<QAAttentionHistoryMessage>& messages,
                                                    const QString& groupID, const QList<QATurnRecord>& turnRecords) {
    assertMainThread();
    if (!viewModel) return;
    endSession();
    openConversationSession(viewModel, messages, groupID, turnRecords);
}

bool QuickAnswerAttentionController::adoptConversation(
    const std::shared_ptr<QuickAnswerConversationViewModel>& viewModel,
    const QList<QAAttentionHistoryMessage>& messages, const QString& groupID, const QList<QATurnRecord>& turnRecords) {
    assertMainThread();
    const bool released = turnState == AttentionTurnState::stopping || turnState == AttentionTurnState::stopped;
    if (!viewModel || !quickAnswerCaptureActive() || !released || qaConversationID_.isEmpty()) return false;
    if (viewModel->sessionId.get() == qaConversationID_) return true;
    if (const auto current = ConversationStore::shared().activeSession(qaConversationID_);
        current && current->hasTurnInFlight())
        return false;
    // The captured turn's materials, frames and id stay: the question moves, the capture does not.
    openConversationSession(viewModel, messages, groupID, turnRecords);
    return true;
}

void QuickAnswerAttentionController::appendHistoryExchange(const QString& question, const QString& answer) {
    history.append(QAAttentionHistoryMessage{QStringLiteral("user"), question});
    history.append(QAAttentionHistoryMessage{QStringLiteral("assistant"), answer});
    // Follow-up turns carry only the newest messages.
    if (history.size() > maxHistoryMessages) history.remove(0, history.size() - maxHistoryMessages);
}

QuickAnswerConversationViewModel* QuickAnswerAttentionController::conversationViewModel(const QString& conversationID) {
    if (qaSessionGuardEnabled()) {
        if (conversationID.isEmpty() || conversationID != qaConversationID_) return nullptr;
        return conversationModel.get();
    }
    if (!conversationModel)
        conversationModel = std::make_shared<QAConversationSession>(qaConversationID_, conversationGroupId)->viewModel;
    return conversationModel.get();
}

void QuickAnswerAttentionController::registerConversationViewModel(QuickAnswerConversationViewModel* viewModel) {
    // Not owned: the lender keeps it alive while it is current.
    conversationModel = std::shared_ptr<QuickAnswerConversationViewModel>(std::shared_ptr<void>(), viewModel);
}

void QuickAnswerAttentionController::endSession() {
    assertMainThread();
    const QString id = qaConversationID_;
    if (!id.isEmpty()) QuickAnswerProviderBridges::forgetConversationInAllBridges(id);
    const auto forgetConversation = [this] {
        sessionMaterials.clear();
        sessionFrames.clear();
        usedMaterialIds.clear();
        history.clear();
        conversationModel.reset();
        conversationGroupId.clear();
        setQAConversationID(QString());
    };
    if (captureOwner.isDictaline()) {
        // The dictation capture keeps its turn; the cache goes once it ends.
        if (!id.isEmpty()) ConversationStore::shared().closeSession(id);
        forgetConversation();
        resetFrameCacheAfterDictaline = true;
        return;
    }
    ++captureGeneration;
    if (turnState == AttentionTurnState::recording) stopTurnCapture();
    if (std::exchange(quickAnswerGazeEnabledForTurn, false)) {
        GazeSidecarClient::shared().releaseStream(GazeStreamOwner::quickAnswer);
        GhostBubbleOverlayController::shared().hide(GhostBubbleOverlayController::Owner::qa);
    }
    if (!id.isEmpty()) ConversationStore::shared().closeSession(id);
    stopWindowChangeMonitorAsync(true);
    reopenGazeAdmission();
    frameCache().reset();
    forgetConversation();
    currentTurnFrameIds.clear();
    turnId.clear();
    turnStartedAt.reset();
    turnStartedAtUptime.reset();
    turnState = AttentionTurnState::idle;
    captureOwner = AttentionCaptureOwner::none();
    dictalineFrameBaselineIDs.clear();
    dictalineOwnedFrameIDs.clear();
    resetFrameCacheAfterDictaline = false;
    pttFinalCaptured = false;
    lateGazeAfterStopCount = 0;
    clearWindowTracking();
    releaseEncodingsLater();
}

} // namespace ostrel
