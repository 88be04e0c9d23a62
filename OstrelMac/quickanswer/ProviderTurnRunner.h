#pragma once
// Drives one Quick Answer turn answered by a local agent: builds the bridge's request from the
// conversation's binding, starts the turn and feeds every turn event into the answer's stream
// model and delivery record. Returns which model answered; throws CancellationError when the
// turn was cancelled or another turn took the stream model, else the provider's own error.
// Main thread.

#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "providers/QuickAnswerApprovalCatalog.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

struct ProviderTurnInputs {
    QString conversationID;
    QString question; // the composed agent message
    QList<QuickAnswerProviderImage> images;
    QuickAnswerModelSelection selection;
    std::optional<QuickAnswerApprovalMode> approvalMode; // else the binding's
    std::optional<QString> resumeThreadID;               // else the binding's thread
    QList<AgentHistoryEntry> recoveryHistory;
    QPointer<QAStreamViewModel> streamViewModel;
    std::shared_ptr<QuickAnswerProviderBridging> bridge;
};

// A live question; the conversation, when given, is told the agent's session with the bundle's
// turn id. `token` is the calling task's.
QCoro::Task<QuickAnswerAnswerAttribution> runProviderTurn(ProviderTurnInputs inputs,
                                                          QPointer<QuickAnswerConversationViewModel> conversation,
                                                          QuickAnswerAttentionBundle bundle,
                                                          CancellationToken token = CancellationToken());
// A stored question asked again; the conversation is told the agent's session.
QCoro::Task<QuickAnswerAnswerAttribution> runProviderReanswer(ProviderTurnInputs inputs,
                                                              QPointer<QuickAnswerConversationViewModel> conversation,
                                                              CancellationToken token = CancellationToken());

} // namespace ostrel
