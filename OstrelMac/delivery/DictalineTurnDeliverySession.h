#pragma once
// The delivery side of dictation turns: which turn is current and in which phase. Every state it
// publishes carries a strictly increasing sequence so observers can drop older ones. GUI thread.

#include "delivery/DictalineTurnID.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <optional>

namespace ostrel {

class DictalineTurnDeliverySession : public ObservableObject {
    Q_OBJECT
public:
    enum class Phase { idle, processing, delivered, retired };
    enum class RetireReason { cancelled, finished };

    struct State {
        std::optional<DictalineTurnID> turn;
        Phase phase = Phase::idle;
        quint64 sequence = 0;

        friend bool operator==(const State&, const State&) = default;
    };

    // The state before any turn (sequence 0).
    static const State& initialState();

    // `retentionWindowSeconds`: how long a finished turn's result stays retained.
    explicit DictalineTurnDeliverySession(double retentionWindowSeconds, QObject* parent = nullptr);

    double retentionWindowSeconds() const { return retentionWindowSeconds_; }

    // Raises the generation and makes (sessionID, generation) the current turn, processing.
    DictalineTurnID beginTurn(const QString& sessionID);
    std::optional<DictalineTurnID> currentTurn() const { return state.get().turn; }
    // Retires the current turn when it is `turn`; other turns are left alone.
    void retireTurn(const DictalineTurnID& turn, RetireReason reason);

    Published<State> state{this, initialState()};

private:
    void publish(State next);

    double retentionWindowSeconds_;
    quint64 generation_ = 0;
};

} // namespace ostrel
