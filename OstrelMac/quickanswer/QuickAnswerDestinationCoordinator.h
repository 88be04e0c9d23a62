#pragma once
// The destination menu of Quick Answer turns, for now only its round: a token per turn and a key
// generation raised whenever the round's choice is frozen, so that work captured for one round
// can tell that the user has since moved on. Main thread only.

#include "quickanswer/QuickAnswerRouteBlockedError.h"

#include <QString>
#include <optional>

namespace ostrel {

struct QuickAnswerDestinationSelectionState {
    std::optional<QString> turnToken;
    bool isMenuOpen = false;
    bool frozen = false;
};

class QuickAnswerDestinationCoordinator {
public:
    static QuickAnswerDestinationCoordinator& shared();

    const QuickAnswerDestinationSelectionState& state() const { return state_; }
    int keyGeneration() const { return keyGeneration_; }

    // A new round with a fresh token and nothing chosen.
    void beginTurn();
    // The recording's round: the menu may open while it runs.
    void prepareForRecording();
    // At release: the menu closes and the round's choice no longer changes.
    void freezeForRelease();
    // Checks the round's chosen destination before dispatch; true when the round is still
    // `turnToken` at `keyGeneration`.
    bool validateCommittedDestination(const std::optional<QString>& turnToken, int keyGeneration) const;

    // The last blocked dispatch, and the conversation it applies to.
    std::optional<QuickAnswerRouteBlock> lastRouteBlock;
    std::optional<QString> blockedConversationID;

private:
    QuickAnswerDestinationSelectionState state_;
    int keyGeneration_ = 0;
};

} // namespace ostrel
