#pragma once
// Follows one dictation turn from its start to the delivery of its one result: claims the result,
// delivers it once automatically, holds it or releases it for recovery, and keeps it for the
// retention window so the island can deliver it again to the live focus. Every delivery is a
// numbered operation abandoned as soon as the turn is superseded, also while its dispatch is
// awaited. Every effect goes through the dependencies; every state change is published with a
// strictly increasing sequence. GUI thread.

#include "delivery/DictalinePreparedTurnResult.h"
#include "delivery/DictalineTurnID.h"
#include "runtime/json/EnumText.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <optional>
#include <set>

namespace ostrel {

enum class TranscriptDeliveryTargetStatus { valid, drifted, noTarget };

class DictalineTurnDeliverySession : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, processing, selectingTarget, retained };
    enum class PendingIntent { deliverToLiveFocusOnArrival, recoveryOnly };
    enum class Action { beginTargetSelection, cancelTargetSelection, acceptCurrentInput, retryDelivery, cancelTurn };
    enum class RetirementReason { cancelled, discarded, expired, contextChanged };
    enum class OperationResult {
        completed,
        superseded,
        staleRevision,
        notAllowed,
        nothingRetained,
        noValidInput,
        busy,
        alreadyConsumed,
        contextChanged,
    };
    enum class AutomaticDisposition { deliver, hold, recoveryOnly, ignore };

    struct CompletionClaim {
        enum class Kind { claimed, rejected, duplicate };
        Kind kind = Kind::rejected;
        std::optional<DictalineTurnID> turn; // claimed only
    };

    struct State {
        std::optional<DictalineTurnID> turn;
        Phase phase = Phase::idle;
        bool hasRetainedResult = false;
        bool isHoldingDelivery = false;
        std::optional<PendingIntent> pendingIntent;
        std::optional<QString> lastOutcome;
        qint64 dispatchCount = 0;
        DictalineDispatchEvidence lastDispatchEvidence = DictalineDispatchEvidence::none;
        bool lastDispatchWasUncertain = false;
        std::set<Action> allowedActions;
        std::optional<DictalineActionToken> actionToken;
        std::optional<quint64> contextGeneration;
        quint64 sequence = 0;

        friend bool operator==(const State&, const State&) = default;
    };

    struct Dependencies {
        std::function<std::optional<FocusSnapshot>()> captureLiveFocus;
        std::function<TranscriptDeliveryTargetStatus(const std::optional<FocusSnapshot>&)> targetStatus;
        // The render profile of the delivery plan for that target.
        std::function<DictalinePreparedTurnResult::RenderProfile(const std::optional<FocusSnapshot>&,
                                                                 const QList<DLMaterial>&)>
            plan;
        // Awaited; its outcome is a value (it never throws).
        std::function<QCoro::Task<DictalineInjectionDispatch>(DictalinePreparedTurnResult, QString text,
                                                              FocusSnapshot target)>
            dispatch;
        // Answers the outcome's raw text; may call recordOutcome back.
        std::function<QString(const DictalineDeliveryReport&)> settle;
        std::function<void(const DictalinePreparedTurnResult&)> releaseHeldResult;
        std::function<quint64()> currentContextGeneration;
        // Every retirement but a cancel.
        std::function<void(const DictalineTurnID&, RetirementReason)> onTurnRetired;
        std::function<DictalineExpiryHandle(double seconds, std::function<void()> callback)> scheduleExpiry;
        std::function<QDateTime()> now;
        std::function<void(const QString&)> log;
    };

    // The state before any turn (sequence 0).
    static const State& initialState();

    explicit DictalineTurnDeliverySession(double retentionWindowSeconds, QObject* parent = nullptr);

    double retentionWindowSeconds() const { return retentionWindow_; }
    void setDependencies(Dependencies dependencies) { deps_ = std::move(dependencies); }
    std::function<void(const State&)> onStateChange;

    DictalineTurnID beginTurn(const std::optional<QString>& sessionID);
    std::optional<DictalineTurnID> currentTurn() const { return currentTurn_; }
    Phase phase() const { return phase_; }
    void retireTurn(RetirementReason reason);

    CompletionClaim claimCompletion(const std::optional<QString>& sessionID, const std::optional<quint64>& generation);
    bool storeResult(const DictalinePreparedTurnResult& result);
    AutomaticDisposition automaticDisposition(const DictalineTurnID& turn);
    std::optional<FocusSnapshot> deliverySnapshot(const DictalineTurnID& turn,
                                                  const std::optional<FocusSnapshot>& fallback);
    // The deliveries end with their dispatch; one that outlives this session ends in
    // CancellationError.
    QCoro::Task<OperationResult> deliverAutomatically(DictalineTurnID turn, FocusSnapshot snapshot);
    OperationResult recoveryRelease(const DictalineTurnID& turn, bool releaseNow);
    // Without a turn the outcome is recorded whatever is current.
    bool recordOutcome(const QString& outcome, const std::optional<DictalineTurnID>& turn);

    // Island actions, each quoting the token of the state it was shown with.
    OperationResult beginTargetSelection(const DictalineActionToken& token);
    OperationResult cancelTargetSelection(const DictalineActionToken& token);
    QCoro::Task<OperationResult> acceptCurrentInput(DictalineActionToken token);
    QCoro::Task<OperationResult> retryDelivery(DictalineActionToken token);
    // The island's "deliver to current input": opens the target selection from where the turn is
    // and accepts the live focus at once.
    QCoro::Task<OperationResult> deliverToCurrentInput();

    void expireRetainedResultIfNeeded();
    State makeState() const;

    const std::optional<DictalinePreparedTurnResult>& retainedResult() const { return retained_; }
    const std::optional<QString>& lastOutcome() const { return lastOutcome_; }
    // Hold and intent as the island's target selection sets them.
    void setPendingIntent(std::optional<PendingIntent> intent) { pendingIntent_ = intent; }
    void setTargetSelectionOpen(bool open) { selectionOpen_ = open; }

private:
    enum class FocusResolutionKind { resolved, noValidInput, superseded };
    struct FocusResolution {
        FocusResolutionKind kind = FocusResolutionKind::superseded;
        std::optional<FocusSnapshot> snapshot;
    };
    struct Operation {
        quint64 number = 0;
        DictalineTurnID turn;
        quint64 contextGeneration = 0;
    };

    bool matches(const std::optional<DictalineTurnID>& turn) const;
    void publish();
    void resetTurnState();
    void armExpiry(const DictalinePreparedTurnResult& result);
    std::optional<OperationResult> admitAction(Action action, const DictalineActionToken& token);
    Operation beginOperation(const DictalineTurnID& turn, quint64 contextGeneration);
    bool isOperationCurrent(const Operation& operation) const;
    void endOperation(const Operation& operation);
    FocusResolution resolveLiveFocus(const Operation& operation, const QString& label);
    QCoro::Task<OperationResult> planAndDispatch(Operation operation, DictalinePreparedTurnResult result,
                                                 FocusSnapshot snapshot, DictalineDeliveryReport::Trigger trigger);
    void log(const QString& line) const;

    Dependencies deps_;
    double retentionWindow_;
    quint64 generation_ = 0;
    quint64 actionRevision_ = 0;
    quint64 publicationSequence_ = 0;
    std::optional<DictalineTurnID> currentTurn_;
    Phase phase_ = Phase::idle;
    bool selectionOpen_ = false;
    std::optional<PendingIntent> pendingIntent_;
    std::optional<DictalinePreparedTurnResult> retained_;
    std::optional<QString> lastOutcome_;
    qint64 dispatchCount_ = 0;
    DictalineDispatchEvidence lastDispatchEvidence_ = DictalineDispatchEvidence::none;
    bool didClaimCompletion_ = false;
    bool didConsumeAutomaticDelivery_ = false;
    quint64 operationSequence_ = 0;
    std::optional<quint64> inFlightOperation_;
    std::optional<quint64> operationContextGeneration_;
    std::optional<DictalineExpiryHandle> expiryHandle_;
};

// Runs one of the session's deliveries to its end with nobody awaiting it: its steps before the
// first wait run in this call, the rest as its waits end on the GUI thread's loop.
void runDeliveryToEnd(QCoro::Task<DictalineTurnDeliverySession::OperationResult> delivery);

constexpr auto enumText(DictalineTurnDeliverySession::RetirementReason) {
    using enum DictalineTurnDeliverySession::RetirementReason;
    return std::to_array<EnumCase<DictalineTurnDeliverySession::RetirementReason>>(
        {{cancelled, "cancelled"}, {discarded, "discarded"}, {expired, "expired"}, {contextChanged, "contextChanged"}});
}

} // namespace ostrel
