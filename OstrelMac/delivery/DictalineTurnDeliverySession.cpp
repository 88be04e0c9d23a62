#include "delivery/DictalineTurnDeliverySession.h"

#include "runtime/MainActor.h"

namespace ostrel {

const DictalineTurnDeliverySession::State& DictalineTurnDeliverySession::initialState() {
    static const State idle{};
    return idle;
}

DictalineTurnDeliverySession::DictalineTurnDeliverySession(double retentionWindowSeconds, QObject* parent)
    : ObservableObject(parent), retentionWindowSeconds_(retentionWindowSeconds) {}

DictalineTurnID DictalineTurnDeliverySession::beginTurn(const QString& sessionID) {
    assertMainThread();
    ++generation_;
    const DictalineTurnID turn{sessionID, generation_};
    publish({turn, Phase::processing, 0});
    return turn;
}

void DictalineTurnDeliverySession::retireTurn(const DictalineTurnID& turn, RetireReason) {
    assertMainThread();
    if (state.get().turn != turn) return;
    publish({turn, Phase::retired, 0});
}

void DictalineTurnDeliverySession::publish(State next) {
    next.sequence = state.get().sequence + 1;
    state.set(std::move(next));
}

} // namespace ostrel
