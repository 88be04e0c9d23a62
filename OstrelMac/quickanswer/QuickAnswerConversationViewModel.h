#pragma once
// The observable model of one multi-turn Quick Answer conversation, as far as its result window
// needs it: the conversation's id names the window. Main thread only.

#include "providers/QuickAnswerModelSelection.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/QuickAnswerMaterialChip.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class QAStreamViewModel;
class UserDefaults;

// One question of a conversation with the model its answer streams into.
struct QuickAnswerConversationTurn {
    QString id;
    QString question;
    std::shared_ptr<QAStreamViewModel> streamVM;
    QList<QuickAnswerMaterialChip> chips;
    std::optional<QuickAnswerAnswerAttribution> attribution;
};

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

    QList<AgentHistoryEntry> recoveryHistory() const { return exchanges; }
    void stopStreaming() { isStreaming.set(false); }

    // ---- Turns, as the conversation store keeps them ----
    // A conversation with further ids (blank ones and repeats left out, `sessionId` first).
    QuickAnswerConversationViewModel(QString sessionId, const QList<QString>& aliases,
                                     QuickAnswerModelSelection selection, QuickAnswerModelMode mode,
                                     UserDefaults* defaults, QObject* parent = nullptr);
    QList<QString> conversationAliases{sessionId.get()};
    Published<QuickAnswerModelMode> modelMode{this, QuickAnswerModelMode::automatic};
    UserDefaults* bindingDefaults = nullptr;
    Published<QList<QuickAnswerConversationTurn>> turns{this};
    // Per turn, the subscription that turns a change of its delivery record into `changed()`.
    QHash<QString, QMetaObject::Connection> deliverySubscriptions;
    std::optional<QString> pendingModelPreparationTurnID;
    QSet<QString> cancelledPreparationTurnIDs;

    // Trimmed; a blank or known alias is ignored.
    void addConversationAlias(const QString& alias);
    // The newest turn of that id.
    std::shared_ptr<QAStreamViewModel> streamViewModel(const QString& turnID) const;
    void setQuestion(const QString& turnID, const QString& question);
    // The turns still preparing their answer, and the one whose model is being prepared, are
    // stopped through cancelTurn().
    void cancelStreamingTurns();
    // Shows the turn stopped and cancels its handle in the conversation store.
    void cancelTurn(const QString& turnID);
};

} // namespace ostrel
