#include "delivery/DictalineTurnDeliverySession.h"

#include "runtime/MainActor.h"

#include <QPointer>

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
    completionClaimed_ = false;
    automaticDeliveryConsumed_ = false;
    targetSelectionOpen_ = false;
    pendingIntent_.reset();
    cancelExpiry();
    retained_.reset();
    publish({turn, Phase::processing, 0});
    return turn;
}

void DictalineTurnDeliverySession::retireTurn(const DictalineTurnID& turn, RetireReason) {
    assertMainThread();
    // Retiring twice would tell the owner twice, and its handler retires again.
    if (state.get().turn != turn || state.get().phase == Phase::retired) return;
    cancelExpiry();
    retained_.reset();
    publish({turn, Phase::retired, 0});
    if (deps_.onTurnRetired) deps_.onTurnRetired(turn);
}

DictalineTurnDeliverySession::Claim
DictalineTurnDeliverySession::claimResult(const std::optional<QString>& sessionID,
                                          const std::optional<quint64>& generation) {
    assertMainThread();
    const std::optional<DictalineTurnID> current = currentTurn();
    if (!current) {
        DictalineTurnID turn = beginTurn(sessionID.value_or(QString()));
        turn.sessionID = sessionID;
        completionClaimed_ = true;
        publish({turn, Phase::processing, 0});
        return {Claim::Kind::claimed, turn};
    }
    if (current->sessionID != sessionID) return {Claim::Kind::stale, std::nullopt};
    if (generation && *generation != current->generation) {
        if (deps_.log)
            deps_.log(QStringLiteral("stale result generation %1, current %2")
                          .arg(QString::number(*generation), QString::number(current->generation)));
        return {Claim::Kind::stale, std::nullopt};
    }
    if (completionClaimed_) return {Claim::Kind::duplicate, std::nullopt};
    completionClaimed_ = true;
    return {Claim::Kind::claimed, current};
}

bool DictalineTurnDeliverySession::dropStaleOrDuplicateResult(const DictalinePreparedTurnResult& result) {
    assertMainThread();
    if (currentTurn() != result.turn || retained_ || state.get().phase == Phase::retired) return false;
    retained_ = result;
    cancelExpiry();
    if (deps_.scheduleExpiry) {
        QPointer<DictalineTurnDeliverySession> self(this);
        const DictalineTurnID turn = result.turn;
        cancelExpiry_ = deps_.scheduleExpiry(retentionWindowSeconds_, [self, turn] {
            if (!self || !self->retained_ || self->retained_->turn != turn) return;
            DictalinePreparedTurnResult held = *std::exchange(self->retained_, std::nullopt);
            self->cancelExpiry_ = nullptr;
            // A result nobody delivered is handed back rather than dropped unseen.
            if (!self->automaticDeliveryConsumed_) {
                self->automaticDeliveryConsumed_ = true;
                if (self->deps_.releaseHeldResult) self->deps_.releaseHeldResult(held);
            }
        });
    }
    return true;
}

DictalineTurnDeliverySession::PendingDecision
DictalineTurnDeliverySession::decidePendingIntent(const DictalineTurnID& turn) const {
    if (currentTurn() != turn || automaticDeliveryConsumed_ || !retained_) return PendingDecision::notApplicable;
    if (targetSelectionOpen_) return PendingDecision::hold;
    if (pendingIntent_ == PendingIntent::recoveryOnly) return PendingDecision::recoveryOnly;
    return PendingDecision::deliverNow;
}

std::optional<FocusSnapshot>
DictalineTurnDeliverySession::deliveryFocus(const DictalineTurnID& turn,
                                            const std::optional<FocusSnapshot>& releaseFocus) const {
    if (currentTurn() == turn && pendingIntent_ == PendingIntent::deliverToLiveFocusOnArrival && deps_.captureLiveFocus)
        return deps_.captureLiveFocus();
    return releaseFocus;
}

bool DictalineTurnDeliverySession::deliverAutomatically(const DictalineTurnID& turn, const FocusSnapshot& focus) {
    assertMainThread();
    if (currentTurn() != turn || !retained_ || automaticDeliveryConsumed_) return false;
    automaticDeliveryConsumed_ = true;
    DictalineDeliveryReport report;
    report.result = *retained_;
    report.snapshot = focus;
    report.textForInjection = report.result.composedText;
    report.trigger = DictalineDeliveryReport::Trigger::automatic;
    if (deps_.dispatch) report.dispatch = deps_.dispatch(report.textForInjection, report.result.imageURLs, focus);
    if (deps_.settle) deps_.settle(report);
    return true;
}

void DictalineTurnDeliverySession::recoveryRelease(const DictalineTurnID& turn, bool recoveryOnly) {
    assertMainThread();
    if (currentTurn() != turn || !retained_) return;
    automaticDeliveryConsumed_ = true;
    if (!recoveryOnly) return;
    DictalinePreparedTurnResult held = *std::exchange(retained_, std::nullopt);
    cancelExpiry();
    if (deps_.releaseHeldResult) deps_.releaseHeldResult(held);
}

void DictalineTurnDeliverySession::cancelTargetSelection() {
    assertMainThread();
    targetSelectionOpen_ = false;
    if (!retained_ || automaticDeliveryConsumed_) return;
    automaticDeliveryConsumed_ = true;
    DictalinePreparedTurnResult held = *std::exchange(retained_, std::nullopt);
    cancelExpiry();
    if (deps_.releaseHeldResult) deps_.releaseHeldResult(held);
}

void DictalineTurnDeliverySession::expireRetainedResultIfNeeded() {
    assertMainThread();
    if (!retained_) return;
    const bool old = deps_.now && retained_->preparedAt.isValid() &&
                     retained_->preparedAt.msecsTo(deps_.now()) >= qint64(retentionWindowSeconds_ * 1000);
    const bool otherContext =
        deps_.currentContextGeneration && retained_->contextGeneration != deps_.currentContextGeneration();
    if (!old && !otherContext) return;
    retained_.reset();
    cancelExpiry();
}

bool DictalineTurnDeliverySession::recordOutcome(const std::optional<DictalineTurnID>& turn, const QString& outcome) {
    assertMainThread();
    if (!turn || currentTurn() != turn) return false;
    lastOutcome_ = outcome;
    State next = state.get();
    if (next.phase == Phase::processing) next.phase = retained_ ? Phase::retained : Phase::idle;
    publish(next);
    return true;
}

void DictalineTurnDeliverySession::publish(State next) {
    next.sequence = state.get().sequence + 1;
    state.set(std::move(next));
}

void DictalineTurnDeliverySession::cancelExpiry() {
    if (auto cancel = std::exchange(cancelExpiry_, nullptr)) cancel();
}

} // namespace ostrel
