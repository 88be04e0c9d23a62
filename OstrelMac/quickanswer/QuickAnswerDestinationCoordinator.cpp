#include "quickanswer/QuickAnswerDestinationCoordinator.h"

#include "runtime/ServiceRegistry.h"

#include <QUuid>

namespace ostrel {

QuickAnswerDestinationCoordinator& QuickAnswerDestinationCoordinator::shared() {
    return ServiceRegistry::instance().resolve<QuickAnswerDestinationCoordinator>();
}

void QuickAnswerDestinationCoordinator::beginTurn() {
    state_ = QuickAnswerDestinationSelectionState{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()};
}

void QuickAnswerDestinationCoordinator::prepareForRecording() {
    if (!state_.turnToken) beginTurn();
    state_.frozen = false;
}

void QuickAnswerDestinationCoordinator::freezeForRelease() {
    ++keyGeneration_;
    state_.isMenuOpen = false;
    state_.frozen = true;
}

bool QuickAnswerDestinationCoordinator::validateCommittedDestination(const std::optional<QString>& turnToken,
                                                                     int keyGeneration) const {
    return state_.turnToken == turnToken && keyGeneration_ == keyGeneration;
}

} // namespace ostrel
