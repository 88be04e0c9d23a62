#pragma once
// Where a Quick Answer question goes: the user's choice, one row of the destination menu, and the
// choice of one recording turn. Plain values; any thread.

#include "providers/QuickAnswerExternalSession.h"
#include "providers/QuickAnswerProviderID.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace ostrel {

struct QuickAnswerDestination {
    enum class Kind { newConversation, existing, automatic };

    Kind kind = Kind::automatic;
    QuickAnswerProviderID providerID = QuickAnswerProviderID::ostrelBackend; // newConversation, existing
    QString conversationGroupID;                                             // existing

    static QuickAnswerDestination newConversation(QuickAnswerProviderID provider) {
        return {Kind::newConversation, provider, {}};
    }
    static QuickAnswerDestination existing(QString conversationGroupID, QuickAnswerProviderID provider) {
        return {Kind::existing, provider, std::move(conversationGroupID)};
    }
    static QuickAnswerDestination automatic() { return {}; }

    friend bool operator==(const QuickAnswerDestination& a, const QuickAnswerDestination& b) {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
        case Kind::automatic:
            return true;
        case Kind::newConversation:
            return a.providerID == b.providerID;
        case Kind::existing:
            return a.providerID == b.providerID && a.conversationGroupID == b.conversationGroupID;
        }
        return false;
    }
};

struct QuickAnswerDestinationEntry {
    QString conversationGroupID; // also the row's id
    QString title;
    QuickAnswerProviderID providerID = QuickAnswerProviderID::ostrelBackend;
    std::optional<QString> providerSessionID;
    std::optional<QString> workspacePath;
    QDateTime lastActivity;
    int turnCount = 0;
    QuickAnswerDestinationAvailability availability = QuickAnswerDestinationAvailability::notResumable;
    std::optional<QuickAnswerExternalSession> externalSession;

    const QString& id() const { return conversationGroupID; }
    bool isUsable() const { return ostrel::isUsable(availability); }
    friend bool operator==(const QuickAnswerDestinationEntry&, const QuickAnswerDestinationEntry&) = default;
};

struct QuickAnswerDestinationSelectionState {
    QString turnToken;
    QuickAnswerDestination committed = QuickAnswerDestination::automatic();
    std::optional<QuickAnswerDestination> highlighted;
    bool isMenuOpen = false;
    std::optional<QuickAnswerDestination> frozen;

    // A new turn: a fresh upper-case UUID token, automatic committed, nothing else.
    static QuickAnswerDestinationSelectionState fresh();

    // Fixes the turn's destination once: the first call with the turn's token closes the menu,
    // clears the highlight and freezes the committed choice; later calls and calls with another
    // token change nothing and give what the turn goes to.
    QuickAnswerDestination freeze(const QString& token);

    friend bool operator==(const QuickAnswerDestinationSelectionState&,
                           const QuickAnswerDestinationSelectionState&) = default;
};

} // namespace ostrel
