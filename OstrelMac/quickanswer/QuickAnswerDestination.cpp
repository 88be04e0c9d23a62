#include "quickanswer/QuickAnswerDestination.h"

#include "runtime/Text.h"

namespace ostrel {

QuickAnswerDestinationSelectionState QuickAnswerDestinationSelectionState::fresh() {
    QuickAnswerDestinationSelectionState state;
    state.turnToken = newUuidUpper();
    return state;
}

QuickAnswerDestination QuickAnswerDestinationSelectionState::freeze(const QString& token) {
    if (token != turnToken || frozen) return frozen.value_or(committed);
    isMenuOpen = false;
    highlighted.reset();
    frozen = committed;
    return *frozen;
}

} // namespace ostrel
