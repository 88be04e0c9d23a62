#pragma once
// The observable model of one multi-turn Quick Answer conversation, as far as its result window
// needs it: the conversation's id names the window. Main thread only.

#include "providers/QuickAnswerProviderBridging.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"
#include "runtime/Text.h"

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
    // The exchanges so far, oldest first, replayed to a provider that lost its session.
    QList<AgentHistoryEntry> exchanges;
    // Ask the last question again, as it was or edited.
    std::function<void()> reaskAction;
    std::function<void(const QString& question)> reaskEditedQuestionAction;

    // The agent session that answers the conversation.
    Published<std::optional<QString>> providerSessionID{this};

    QList<AgentHistoryEntry> recoveryHistory() const { return exchanges; }
    // Adopts the agent's session id; a blank one, or a conversation the backend answers, changes
    // nothing.
    void syncProviderState(const QString& sessionID, const std::optional<QString>& turnID = std::nullopt) {
        Q_UNUSED(turnID);
        const QString id = trimmedWhitespaceAndNewlines(sessionID);
        if (id.isEmpty() || modelSelection.get().providerID == QuickAnswerProviderID::ostrelBackend) return;
        providerSessionID.set(id);
    }
    void stopStreaming() { isStreaming.set(false); }
};

} // namespace ostrel
