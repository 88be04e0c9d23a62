// The attention controller's current conversation: a stored conversation restored as the current
// one, and a just-captured question moved into a conversation chosen as its destination.

#include "quickanswer/QuickAnswerAttentionController.h"

#include "quickanswer/ConversationStore.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

namespace ostrel {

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
    registerConversationViewModel(viewModel.get());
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
    if (!viewModel || dictalineCaptureTurnID_ ||
        (quickAnswerCaptureActive_ && turnState == AttentionTurnState::recording) || qaConversationID_.isEmpty())
        return false;
    if (viewModel->sessionId.get() == qaConversationID_) return true;
    if (const auto current = ConversationStore::shared().activeSession(qaConversationID_);
        current && current->hasTurnInFlight())
        return false;
    // The captured turn's materials, frames and id stay: the question moves, the capture does not.
    openConversationSession(viewModel, messages, groupID, turnRecords);
    return true;
}

} // namespace ostrel
