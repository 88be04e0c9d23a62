#pragma once
// The identity of one presentation of a turn's result, and what the manager did about one.
// A presentation whose token is no longer the manager's current one is stale.

#include "delivery/DictalineTurnID.h"

#include <QString>
#include <optional>

namespace ostrel {

struct DictalinePresentationToken {
    std::optional<DictalineTurnID> turn;
    quint64 revision = 0;          // the manager's presentation revision when it was made
    quint64 contextGeneration = 0; // the namespace context generation at that time

    friend bool operator==(const DictalinePresentationToken&, const DictalinePresentationToken&) = default;
};

struct DictalinePresentationEffect {
    enum class Kind {
        dismissedProcessingWidget,
        clearedTerminalFrame,
        showedFallbackPanel,
        suppressedStalePresentation
    };

    Kind kind;
    std::optional<QString> sessionID;

    friend bool operator==(const DictalinePresentationEffect&, const DictalinePresentationEffect&) = default;
};

} // namespace ostrel
