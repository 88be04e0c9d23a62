#pragma once
// Gaze-directed delivery of dictation turns. For now the latched turn, which a session's end or
// cancel releases; GUI thread.

#include <QString>
#include <optional>

namespace ostrel {

class DictalineGazeDeliveryCoordinator {
public:
    static DictalineGazeDeliveryCoordinator& shared();

    const std::optional<QString>& latchedSessionID() const { return latched_; }
    void latch(const QString& sessionID) { latched_ = sessionID; }
    // Releases the latched turn of that session; of any session when none is named or gaze
    // delivery is off.
    void cancel(const std::optional<QString>& sessionID);

private:
    std::optional<QString> latched_;
};

} // namespace ostrel
