#pragma once
// The destination menu of Quick Answer turns, for now its round and the routing at dispatch: a
// token per turn and a key generation raised whenever the round's choice is frozen, so that work
// captured for one round can tell that the user has since moved on; before dispatch the turn's
// destination is resolved to a route, and a refused route is recorded, logged and shown. Main
// thread only.

#include "quickanswer/QuickAnswerDestination.h"
#include "quickanswer/QuickAnswerRouteBlockedError.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace ostrel {

class QuickAnswerDestinationCoordinator {
public:
    static QuickAnswerDestinationCoordinator& shared();

    const QuickAnswerDestinationSelectionState& state() const { return state_; }
    quint64 keyGeneration() const { return keyGeneration_; }

    // A new round with a fresh token and nothing chosen.
    void beginTurn();
    // The recording's round: the menu may open while it runs.
    void prepareForRecording();
    // At release: the menu closes and the round's choice no longer changes.
    void freezeForRelease();
    // The user's choice for the current round.
    void commit(const QuickAnswerDestination& destination);

    // Checks the round's destination before dispatch and makes it real; false when the round is
    // no longer `turnToken` at `generation` (nothing recorded) or the route was refused (the
    // block recorded in `lastRouteBlock`, logged once).
    bool validateCommittedDestination(const QString& turnToken, quint64 generation);
    QuickAnswerRoute resolveCommittedRoute() const;
    // The last refused route as a 4-second hint; nothing after a route that went through.
    void showRouteBlockedHint() const;
    void logRouteBlock(const QuickAnswerRouteBlock& block) const;

    // The last refused route, and the conversation that was current then (none when none was).
    std::optional<QuickAnswerRouteBlock> lastRouteBlock;
    std::optional<QString> blockedConversationID;

    // Hooks the menu's directory fills in: the row of a listed conversation, whether the active
    // conversation has no unfinished turn, and making a provider or listed conversation current.
    std::function<std::optional<QuickAnswerDestinationEntry>(const QString& groupID)> entryLookup;
    std::function<bool(const QString& conversationID)> conversationIsIdle;
    std::function<bool(QuickAnswerProviderID)> startProviderConversation;
    std::function<bool(const QString& groupID, QuickAnswerProviderID)> resumeConversation;
    // Shows a short notice (text, seconds); the application installs the widget manager's.
    std::function<void(const QString& text, double duration)> showHint;

private:
    void recordBlock(const QuickAnswerRouteBlock& block);

    QuickAnswerDestinationSelectionState state_;
    quint64 keyGeneration_ = 0;
};

} // namespace ostrel
