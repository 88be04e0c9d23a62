#pragma once
// Picks where a dictation turn's text goes. For now the turn generation and the start focus, which
// a cancel clears; GUI thread.

#include "delivery/FocusSnapshot.h"

#include <QString>
#include <optional>

namespace ostrel {

class DictalineTargetSelectionSession {
public:
    quint64 turnGeneration() const { return turnGeneration_; }
    const std::optional<QString>& sessionID() const { return sessionID_; }
    const std::optional<FocusSnapshot>& startFocusSnapshot() const { return startFocus_; }

    void begin(const QString& sessionID, std::optional<FocusSnapshot> startFocus);
    // For the matching session (or any, when absent): a new turn generation, no start focus.
    void cancel(const std::optional<QString>& sessionID);

private:
    quint64 turnGeneration_ = 0;
    std::optional<QString> sessionID_;
    std::optional<FocusSnapshot> startFocus_;
};

} // namespace ostrel
