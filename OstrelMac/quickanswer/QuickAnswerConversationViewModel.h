#pragma once
// The observable model of one multi-turn Quick Answer conversation, as far as its result window
// needs it: the conversation's id names the window. Main thread only.

#include "providers/QuickAnswerModelSelection.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

class QuickAnswerConversationViewModel : public ObservableObject {
    Q_OBJECT
public:
    explicit QuickAnswerConversationViewModel(QString sessionId, QObject* parent = nullptr)
        : ObservableObject(parent), sessionId(this, std::move(sessionId)) {}

    Published<QString> sessionId;
    Published<bool> isStreaming{this, false};
    // Who answers the conversation.
    Published<QuickAnswerModelSelection> modelSelection{this};
    // The provider's own session (thread) the conversation continues, once known.
    std::optional<QString> providerSessionID;
    // The provider's model catalog; empty while it is not loaded.
    QList<QuickAnswerModelOption> availableModels;
    // The model the turn will use; for now the conversation's selection.
    virtual QCoro::Task<std::optional<QuickAnswerModelSelection>>
    prepareModel(QString turnID, QString question, int attachmentCount, bool hasSelectedText) {
        Q_UNUSED(turnID);
        Q_UNUSED(question);
        Q_UNUSED(attachmentCount);
        Q_UNUSED(hasSelectedText);
        co_return modelSelection.get();
    }
    // The exchanges so far, oldest first, replayed to a provider that lost its session.
    QList<AgentHistoryEntry> exchanges;
    // Ask the last question again, as it was or edited.
    std::function<void()> reaskAction;
    std::function<void(const QString& question)> reaskEditedQuestionAction;

    QList<AgentHistoryEntry> recoveryHistory() const { return exchanges; }
    void stopStreaming() { isStreaming.set(false); }
};

} // namespace ostrel
