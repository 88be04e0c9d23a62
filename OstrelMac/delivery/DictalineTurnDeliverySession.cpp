#include "delivery/DictalineTurnDeliverySession.h"

#include "runtime/ContextGuard.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"

#include <QPointer>
#include <cmath>

namespace ostrel {

namespace {

QString turnText(const std::optional<DictalineTurnID>& turn) {
    if (!turn) return QStringLiteral("nil");
    return turn->sessionID.value_or(QStringLiteral("nil")) + QLatin1Char('#') + QString::number(turn->generation);
}

const QString prefix = QStringLiteral("[DictalineTurn] ");

QCoro::Task<void> finishDelivery(QCoro::Task<DictalineTurnDeliverySession::OperationResult> delivery) {
    try {
        co_await delivery;
    } catch (...) {
        logFailure("dictation delivery"); // a session gone meanwhile ends it quietly
    }
}

} // namespace

void runDeliveryToEnd(QCoro::Task<DictalineTurnDeliverySession::OperationResult> delivery) {
    finishDelivery(std::move(delivery));
}

using OperationResult = DictalineTurnDeliverySession::OperationResult;

const DictalineTurnDeliverySession::State& DictalineTurnDeliverySession::initialState() {
    static const State initial{};
    return initial;
}

DictalineTurnDeliverySession::DictalineTurnDeliverySession(double retentionWindowSeconds, QObject* parent)
    : QObject(parent), retentionWindow_(retentionWindowSeconds) {}

bool DictalineTurnDeliverySession::matches(const std::optional<DictalineTurnID>& turn) const {
    return currentTurn_ && turn && *currentTurn_ == *turn;
}

void DictalineTurnDeliverySession::log(const QString& line) const {
    if (deps_.log) deps_.log(prefix + line);
}

void DictalineTurnDeliverySession::publish() {
    ++actionRevision_;
    ++publicationSequence_;
    if (onStateChange) onStateChange(makeState());
}

DictalineTurnDeliverySession::State DictalineTurnDeliverySession::makeState() const {
    State s;
    s.turn = currentTurn_;
    s.phase = phase_;
    s.hasRetainedResult = retained_.has_value();
    s.isHoldingDelivery = selectionOpen_;
    s.pendingIntent = pendingIntent_;
    s.lastOutcome = lastOutcome_;
    s.dispatchCount = dispatchCount_;
    s.lastDispatchEvidence = lastDispatchEvidence_;
    s.lastDispatchWasUncertain = lastDispatchEvidence_ != DictalineDispatchEvidence::strong;
    using enum Action;
    switch (phase_) {
    case Phase::idle:
        break;
    case Phase::processing:
        s.allowedActions = pendingIntent_ ? std::set{cancelTurn} : std::set{beginTargetSelection, cancelTurn};
        break;
    case Phase::selectingTarget:
        s.allowedActions = {cancelTargetSelection, acceptCurrentInput, cancelTurn};
        break;
    case Phase::retained:
        s.allowedActions = retained_ ? std::set{beginTargetSelection, retryDelivery, cancelTurn} : std::set{cancelTurn};
        break;
    }
    if (currentTurn_) s.actionToken = DictalineActionToken{*currentTurn_, actionRevision_};
    if (retained_) s.contextGeneration = retained_->contextGeneration;
    s.sequence = publicationSequence_;
    return s;
}

void DictalineTurnDeliverySession::resetTurnState() {
    selectionOpen_ = false;
    pendingIntent_.reset();
    retained_.reset();
    lastOutcome_.reset();
    dispatchCount_ = 0;
    lastDispatchEvidence_ = DictalineDispatchEvidence::none;
    didClaimCompletion_ = false;
    didConsumeAutomaticDelivery_ = false;
    inFlightOperation_.reset();
    operationContextGeneration_.reset();
    if (auto handle = std::exchange(expiryHandle_, std::nullopt); handle && handle->cancel) handle->cancel();
}

DictalineTurnID DictalineTurnDeliverySession::beginTurn(const std::optional<QString>& sessionID) {
    assertMainThread();
    ++generation_;
    currentTurn_ = DictalineTurnID{sessionID, generation_};
    phase_ = Phase::processing;
    resetTurnState();
    publish();
    return *currentTurn_;
}

void DictalineTurnDeliverySession::retireTurn(RetirementReason reason) {
    assertMainThread();
    const std::optional<DictalineTurnID> retired = currentTurn_;
    if (retired) log(QStringLiteral("turn %1 retired (%2)").arg(turnText(retired), toString(reason)));
    ++generation_;
    currentTurn_.reset();
    phase_ = Phase::idle;
    resetTurnState();
    publish();
    if (retired && reason != RetirementReason::cancelled && deps_.onTurnRetired) deps_.onTurnRetired(*retired, reason);
}

DictalineTurnDeliverySession::CompletionClaim
DictalineTurnDeliverySession::claimCompletion(const std::optional<QString>& sessionID,
                                              const std::optional<quint64>& generation) {
    assertMainThread();
    using Kind = CompletionClaim::Kind;
    if (!currentTurn_) {
        const DictalineTurnID turn = beginTurn(sessionID);
        didClaimCompletion_ = true;
        publish();
        return {Kind::claimed, turn};
    }
    if (currentTurn_->sessionID != sessionID) return {Kind::rejected, std::nullopt};
    if (!generation || *generation == currentTurn_->generation) {
        if (didClaimCompletion_) return {Kind::duplicate, std::nullopt};
        didClaimCompletion_ = true;
        return {Kind::claimed, currentTurn_};
    }
    log(QStringLiteral("result from generation %1 rejected; turn %2 is at generation %3")
            .arg(QString::number(*generation), currentTurn_->sessionID.value_or(QStringLiteral("nil")),
                 QString::number(currentTurn_->generation)));
    return {Kind::rejected, std::nullopt};
}

bool DictalineTurnDeliverySession::storeResult(const DictalinePreparedTurnResult& result) {
    assertMainThread();
    if (!matches(result.turn)) {
        log(QStringLiteral("dropped result for stale turn ") + turnText(result.turn));
        return false;
    }
    if (retained_) {
        log(QStringLiteral("duplicate result ignored for turn ") + turnText(result.turn));
        return false;
    }
    retained_ = result;
    if (phase_ == Phase::processing) phase_ = Phase::retained;
    armExpiry(result);
    publish();
    return true;
}

void DictalineTurnDeliverySession::armExpiry(const DictalinePreparedTurnResult& result) {
    if (auto handle = std::exchange(expiryHandle_, std::nullopt); handle && handle->cancel) handle->cancel();
    if (!deps_.scheduleExpiry) return;
    double remaining = retentionWindow_;
    if (deps_.now && result.preparedAt.isValid()) remaining -= double(result.preparedAt.msecsTo(deps_.now())) / 1000.0;
    if (remaining <= 0) remaining = 0;
    QPointer<DictalineTurnDeliverySession> self(this);
    const DictalineTurnID turn = result.turn;
    expiryHandle_ = deps_.scheduleExpiry(remaining, [self, turn] {
        if (!self || !self->matches(turn)) return;
        self->log(QStringLiteral("retention window elapsed for turn ") + turnText(turn));
        self->retireTurn(RetirementReason::expired);
    });
}

void DictalineTurnDeliverySession::expireRetainedResultIfNeeded() {
    assertMainThread();
    if (!retained_) return;
    const double elapsed = deps_.now && retained_->preparedAt.isValid()
                               ? double(retained_->preparedAt.msecsTo(deps_.now())) / 1000.0
                               : 0.0;
    if (elapsed > retentionWindow_) {
        log(QStringLiteral("retained result expired after %1s for turn %2")
                .arg(QString::number(qint64(std::trunc(elapsed))), turnText(retained_->turn)));
        retireTurn(RetirementReason::expired);
        return;
    }
    if (!deps_.currentContextGeneration) return;
    if (retained_->contextGeneration != deps_.currentContextGeneration()) {
        log(QStringLiteral("retained result dropped: context moved from %1 to %2")
                .arg(QString::number(retained_->contextGeneration), QString::number(deps_.currentContextGeneration())));
        retireTurn(RetirementReason::contextChanged);
    }
}

bool DictalineTurnDeliverySession::recordOutcome(const QString& outcome, const std::optional<DictalineTurnID>& turn) {
    assertMainThread();
    if (turn && !matches(turn)) return false;
    lastOutcome_ = outcome;
    if (phase_ == Phase::processing) phase_ = retained_ ? Phase::retained : Phase::idle;
    publish();
    return true;
}

std::optional<OperationResult> DictalineTurnDeliverySession::admitAction(Action action,
                                                                         const DictalineActionToken& token) {
    expireRetainedResultIfNeeded();
    if (!matches(token.turn)) return OperationResult::superseded;
    if (token.revision != actionRevision_) return OperationResult::staleRevision;
    if (retained_ && deps_.currentContextGeneration && retained_->contextGeneration != deps_.currentContextGeneration())
        return OperationResult::contextChanged;
    if (!makeState().allowedActions.contains(action)) return OperationResult::notAllowed;
    if (inFlightOperation_) return OperationResult::busy;
    return std::nullopt;
}

DictalineTurnDeliverySession::Operation DictalineTurnDeliverySession::beginOperation(const DictalineTurnID& turn,
                                                                                     quint64 contextGeneration) {
    ++operationSequence_;
    inFlightOperation_ = operationSequence_;
    ++actionRevision_;
    operationContextGeneration_ = contextGeneration;
    return {operationSequence_, turn, contextGeneration};
}

bool DictalineTurnDeliverySession::isOperationCurrent(const Operation& operation) const {
    if (inFlightOperation_ != operation.number || !matches(operation.turn)) return false;
    return !deps_.currentContextGeneration || deps_.currentContextGeneration() == operation.contextGeneration;
}

void DictalineTurnDeliverySession::endOperation(const Operation& operation) {
    if (inFlightOperation_ != operation.number) return;
    inFlightOperation_.reset();
    operationContextGeneration_.reset();
    publish();
}

DictalineTurnDeliverySession::FocusResolution DictalineTurnDeliverySession::resolveLiveFocus(const Operation& operation,
                                                                                             const QString& label) {
    const std::optional<FocusSnapshot> snapshot = deps_.captureLiveFocus ? deps_.captureLiveFocus() : std::nullopt;
    if (!isOperationCurrent(operation)) {
        log(QStringLiteral("%1 abandoned: turn %2 was superseded while its focus was being resolved")
                .arg(label, turnText(operation.turn)));
        return {};
    }
    const TranscriptDeliveryTargetStatus status =
        deps_.targetStatus ? deps_.targetStatus(snapshot) : TranscriptDeliveryTargetStatus::noTarget;
    if (!isOperationCurrent(operation)) {
        log(QStringLiteral("%1 abandoned: turn %2 was superseded while its target was being validated")
                .arg(label, turnText(operation.turn)));
        return {};
    }
    if (status == TranscriptDeliveryTargetStatus::valid && snapshot) return {FocusResolutionKind::resolved, snapshot};
    log(QStringLiteral("%1 found no valid input for turn %2").arg(label, turnText(operation.turn)));
    return {FocusResolutionKind::noValidInput, std::nullopt};
}

QCoro::Task<OperationResult> DictalineTurnDeliverySession::planAndDispatch(Operation operation,
                                                                           DictalinePreparedTurnResult result,
                                                                           FocusSnapshot snapshot,
                                                                           DictalineDeliveryReport::Trigger trigger) {
    const QString triggerText = toString(trigger);
    const DictalinePreparedTurnResult::RenderProfile profile =
        deps_.plan ? deps_.plan(snapshot, result.materials) : result.composedProfile;
    if (!isOperationCurrent(operation)) {
        log(QStringLiteral("%1 abandoned before dispatch: turn %2 was superseded while its delivery was being planned")
                .arg(triggerText, turnText(operation.turn)));
        co_return OperationResult::superseded;
    }
    const QString text = result.textForInjection(profile);
    didConsumeAutomaticDelivery_ = true;
    DictalineInjectionDispatch dispatch;
    if (deps_.dispatch) {
        // The turn may be superseded, and this session gone, by the time the dispatch ends; the
        // dependency is held here in case it is replaced meanwhile.
        const auto dispatchTo = deps_.dispatch;
        const ContextGuard alive(this);
        auto dispatching = dispatchTo(result, text, snapshot);
        dispatch = co_await alive(dispatching);
    }
    if (!isOperationCurrent(operation)) {
        log(QStringLiteral("orphaned %1 dispatch: turn %2 was superseded while the adapter was running; not settled "
                           "onto the newer turn")
                .arg(triggerText, turnText(operation.turn)));
        co_return OperationResult::superseded;
    }
    ++dispatchCount_;
    pendingIntent_.reset();
    phase_ = Phase::retained;
    selectionOpen_ = false;
    publish();
    if (!isOperationCurrent(operation)) {
        log(QStringLiteral("%1 settlement skipped: turn %2 was superseded while its state was being published")
                .arg(triggerText, turnText(operation.turn)));
        co_return OperationResult::superseded;
    }
    const DictalineDeliveryReport report{result, snapshot, text, dispatch, trigger};
    const QString outcome = deps_.settle ? deps_.settle(report) : QString();
    if (!isOperationCurrent(operation)) {
        log(QStringLiteral("settlement for turn %1 arrived after it was superseded; outcome not recorded")
                .arg(turnText(operation.turn)));
        co_return OperationResult::superseded;
    }
    lastOutcome_ = outcome;
    lastDispatchEvidence_ = deriveDispatchEvidence(outcome, dispatch, text, result.imageURLs.size());
    if (lastDispatchEvidence_ != DictalineDispatchEvidence::strong)
        log(QStringLiteral("%1 dispatch evidence=%2 (outcome=%3); no automatic replay")
                .arg(triggerText, toString(lastDispatchEvidence_), outcome));
    publish();
    co_return OperationResult::completed;
}

OperationResult DictalineTurnDeliverySession::beginTargetSelection(const DictalineActionToken& token) {
    assertMainThread();
    if (auto rejected = admitAction(Action::beginTargetSelection, token)) return *rejected;
    phase_ = Phase::selectingTarget;
    selectionOpen_ = true;
    publish();
    return OperationResult::completed;
}

OperationResult DictalineTurnDeliverySession::cancelTargetSelection(const DictalineActionToken& token) {
    assertMainThread();
    if (auto rejected = admitAction(Action::cancelTargetSelection, token)) return *rejected;
    selectionOpen_ = false;
    phase_ = retained_ ? Phase::retained : Phase::processing;
    publish();
    // A result held for the selection is given to the user rather than left unseen.
    if (retained_ && !didConsumeAutomaticDelivery_) return recoveryRelease(retained_->turn, true);
    return OperationResult::completed;
}

QCoro::Task<OperationResult> DictalineTurnDeliverySession::acceptCurrentInput(DictalineActionToken token) {
    assertMainThread();
    if (auto rejected = admitAction(Action::acceptCurrentInput, token)) co_return *rejected;
    expireRetainedResultIfNeeded();
    const quint64 g = retained_ ? retained_->contextGeneration
                                : (deps_.currentContextGeneration ? deps_.currentContextGeneration() : 0);
    const Operation operation = beginOperation(token.turn, g);
    OperationResult answer = OperationResult::superseded;
    const FocusResolution focus = resolveLiveFocus(operation, QStringLiteral("accept"));
    if (focus.kind == FocusResolutionKind::resolved) {
        if (retained_ && retained_->turn == token.turn) {
            const ContextGuard alive(this);
            auto delivering = planAndDispatch(operation, *retained_, *focus.snapshot,
                                              DictalineDeliveryReport::Trigger::acceptedInput);
            answer = co_await alive(delivering);
        } else {
            pendingIntent_ = PendingIntent::deliverToLiveFocusOnArrival;
            phase_ = Phase::processing;
            selectionOpen_ = false;
            log(QStringLiteral("input accepted before the result arrived; turn %1 will deliver to the live focus on "
                               "arrival")
                    .arg(turnText(token.turn)));
            publish();
            answer = OperationResult::completed;
        }
    } else if (focus.kind == FocusResolutionKind::noValidInput) {
        answer = OperationResult::noValidInput;
    }
    endOperation(operation);
    co_return answer;
}

QCoro::Task<OperationResult> DictalineTurnDeliverySession::retryDelivery(DictalineActionToken token) {
    assertMainThread();
    if (auto rejected = admitAction(Action::retryDelivery, token)) co_return *rejected;
    expireRetainedResultIfNeeded();
    if (!retained_ || retained_->turn != token.turn) co_return OperationResult::nothingRetained;
    const DictalinePreparedTurnResult result = *retained_;
    const Operation operation = beginOperation(token.turn, result.contextGeneration);
    OperationResult answer = OperationResult::superseded;
    const FocusResolution focus = resolveLiveFocus(operation, QStringLiteral("retry"));
    if (focus.kind == FocusResolutionKind::resolved) {
        const ContextGuard alive(this);
        auto delivering =
            planAndDispatch(operation, result, *focus.snapshot, DictalineDeliveryReport::Trigger::explicitRetry);
        answer = co_await alive(delivering);
    } else if (focus.kind == FocusResolutionKind::noValidInput) {
        answer = OperationResult::noValidInput;
    }
    endOperation(operation);
    co_return answer;
}

QCoro::Task<OperationResult> DictalineTurnDeliverySession::deliverToCurrentInput() {
    assertMainThread();
    expireRetainedResultIfNeeded();
    State state = makeState();
    if (!state.actionToken) co_return OperationResult::superseded;
    if (state.phase != Phase::selectingTarget) {
        if (const OperationResult opened = beginTargetSelection(*state.actionToken);
            opened != OperationResult::completed)
            co_return opened;
        state = makeState();
    }
    const ContextGuard alive(this);
    auto accepting = acceptCurrentInput(*state.actionToken);
    const OperationResult accepted = co_await alive(accepting);
    co_return accepted;
}

DictalineTurnDeliverySession::AutomaticDisposition
DictalineTurnDeliverySession::automaticDisposition(const DictalineTurnID& turn) {
    assertMainThread();
    if (!matches(turn) || didConsumeAutomaticDelivery_) return AutomaticDisposition::ignore;
    expireRetainedResultIfNeeded();
    if (!retained_ || retained_->turn != turn) return AutomaticDisposition::ignore;
    if (selectionOpen_) return AutomaticDisposition::hold;
    if (pendingIntent_ == PendingIntent::recoveryOnly) return AutomaticDisposition::recoveryOnly;
    return AutomaticDisposition::deliver;
}

std::optional<FocusSnapshot>
DictalineTurnDeliverySession::deliverySnapshot(const DictalineTurnID& turn,
                                               const std::optional<FocusSnapshot>& fallback) {
    if (matches(turn) && pendingIntent_ == PendingIntent::deliverToLiveFocusOnArrival)
        return deps_.captureLiveFocus ? deps_.captureLiveFocus() : std::nullopt;
    return fallback;
}

QCoro::Task<OperationResult> DictalineTurnDeliverySession::deliverAutomatically(DictalineTurnID turn,
                                                                                FocusSnapshot snapshot) {
    assertMainThread();
    if (!matches(turn)) co_return OperationResult::superseded;
    if (didConsumeAutomaticDelivery_) co_return OperationResult::alreadyConsumed;
    if (inFlightOperation_) co_return OperationResult::busy;
    if (selectionOpen_ || pendingIntent_ == PendingIntent::recoveryOnly) co_return OperationResult::notAllowed;
    expireRetainedResultIfNeeded();
    if (!retained_ || retained_->turn != turn) co_return OperationResult::nothingRetained;
    const Operation operation = beginOperation(turn, retained_->contextGeneration);
    const ContextGuard alive(this);
    auto delivering =
        planAndDispatch(operation, *retained_, std::move(snapshot), DictalineDeliveryReport::Trigger::automatic);
    const OperationResult answer = co_await alive(delivering);
    endOperation(operation);
    co_return answer;
}

OperationResult DictalineTurnDeliverySession::recoveryRelease(const DictalineTurnID& turn, bool releaseNow) {
    assertMainThread();
    if (!matches(turn)) return OperationResult::superseded;
    if (didConsumeAutomaticDelivery_) return OperationResult::alreadyConsumed;
    expireRetainedResultIfNeeded();
    if (!retained_ || retained_->turn != turn) return OperationResult::nothingRetained;
    const DictalinePreparedTurnResult result = *retained_;
    const Operation operation = beginOperation(turn, result.contextGeneration);
    didConsumeAutomaticDelivery_ = true;
    pendingIntent_.reset();
    phase_ = Phase::retained;
    selectionOpen_ = false;
    publish();
    if (!releaseNow) {
        endOperation(operation);
        return OperationResult::completed;
    }
    if (!isOperationCurrent(operation)) {
        log(QStringLiteral("recovery release skipped: turn %1 was superseded while its completion was published")
                .arg(turnText(turn)));
        endOperation(operation);
        return OperationResult::superseded;
    }
    if (deps_.releaseHeldResult) deps_.releaseHeldResult(result);
    endOperation(operation);
    return OperationResult::completed;
}

} // namespace ostrel
