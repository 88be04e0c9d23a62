#pragma once
// The delivery side of dictation turns: which turn is current and in which phase, the result a
// turn retains until it is delivered or given up, and the automatic delivery of that result.
// Every effect goes through the dependencies. Every state it publishes carries a strictly
// increasing sequence so observers can drop older ones. GUI thread.

#include "delivery/DictalinePreparedTurnResult.h"
#include "delivery/DictalineTurnID.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <functional>
#include <optional>

namespace ostrel {

enum class TranscriptDeliveryTargetStatus { valid, drifted, noTarget };

class DictalineTurnDeliverySession : public ObservableObject {
    Q_OBJECT
public:
    enum class Phase { idle, processing, delivered, retired, retained };
    enum class RetireReason { cancelled, finished };
    // What the user asked for before the result arrived.
    enum class PendingIntent { deliverToLiveFocusOnArrival, recoveryOnly };
    enum class PendingDecision { deliverNow, hold, recoveryOnly, notApplicable };

    struct State {
        std::optional<DictalineTurnID> turn;
        Phase phase = Phase::idle;
        quint64 sequence = 0;

        friend bool operator==(const State&, const State&) = default;
    };

    // The answer of claimResult: the claimed turn, or why the result is not this turn's.
    struct Claim {
        enum class Kind { claimed, stale, duplicate };
        Kind kind = Kind::stale;
        std::optional<DictalineTurnID> turn;
    };

    struct Dependencies {
        std::function<std::optional<FocusSnapshot>()> captureLiveFocus;
        std::function<TranscriptDeliveryTargetStatus(const std::optional<FocusSnapshot>&)> targetStatus;
        std::function<DictalineInjectionDispatch(const QString& text, const QList<QUrl>& imageURLs,
                                                 const FocusSnapshot& target)>
            dispatch;
        // Answers the outcome's raw text.
        std::function<QString(const DictalineDeliveryReport&)> settle;
        std::function<void(const DictalinePreparedTurnResult&)> releaseHeldResult;
        std::function<quint64()> currentContextGeneration;
        std::function<void(const DictalineTurnID&)> onTurnRetired;
        // Runs `action` after `seconds`; answers what cancels it.
        std::function<std::function<void()>(double seconds, std::function<void()> action)> scheduleExpiry;
        std::function<QDateTime()> now;
        std::function<void(const QString&)> log;
    };

    // The state before any turn (sequence 0).
    static const State& initialState();

    // `retentionWindowSeconds`: how long a finished turn's result stays retained.
    explicit DictalineTurnDeliverySession(double retentionWindowSeconds, QObject* parent = nullptr);

    double retentionWindowSeconds() const { return retentionWindowSeconds_; }
    void setDependencies(Dependencies dependencies) { deps_ = std::move(dependencies); }

    // Raises the generation and makes (sessionID, generation) the current turn, processing.
    DictalineTurnID beginTurn(const QString& sessionID);
    std::optional<DictalineTurnID> currentTurn() const { return state.get().turn; }
    // Retires the current turn when it is `turn`; other turns are left alone.
    void retireTurn(const DictalineTurnID& turn, RetireReason reason);

    // Claims the current turn's completion for an arriving result (a turn is begun when none is
    // current). Another session or generation is stale; a second claim is a duplicate.
    Claim claimResult(const std::optional<QString>& sessionID, const std::optional<quint64>& generation);
    // Retains the result of the current turn; false (ignored) for a stale turn or a second result.
    bool dropStaleOrDuplicateResult(const DictalinePreparedTurnResult& result);
    PendingDecision decidePendingIntent(const DictalineTurnID& turn) const;
    // The live focus when the user asked for delivery to it on arrival, else `releaseFocus`.
    std::optional<FocusSnapshot> deliveryFocus(const DictalineTurnID& turn,
                                               const std::optional<FocusSnapshot>& releaseFocus) const;
    // Delivers the retained result of the current turn to `focus` once; false when there is
    // nothing to deliver.
    bool deliverAutomatically(const DictalineTurnID& turn, const FocusSnapshot& focus);
    // The retained result goes to recovery instead of automatic delivery; given up (released
    // to the holder) when the user asked for recovery only.
    void recoveryRelease(const DictalineTurnID& turn, bool recoveryOnly);
    // Drops a retained result past its retention window or of another account context.
    void expireRetainedResultIfNeeded();
    // Stores the outcome of the current turn; false and nothing changed for another turn.
    bool recordOutcome(const std::optional<DictalineTurnID>& turn, const QString& outcome);

    const std::optional<DictalinePreparedTurnResult>& retainedResult() const { return retained_; }
    const std::optional<QString>& lastOutcome() const { return lastOutcome_; }
    // Set by the island's target selection.
    void setPendingIntent(std::optional<PendingIntent> intent) { pendingIntent_ = intent; }
    void setTargetSelectionOpen(bool open) { targetSelectionOpen_ = open; }
    // The user closed the island's target selection: a held result is given up.
    void cancelTargetSelection();

    Published<State> state{this, initialState()};

private:
    void publish(State next);
    void cancelExpiry();

    Dependencies deps_;
    double retentionWindowSeconds_;
    quint64 generation_ = 0;
    bool completionClaimed_ = false;
    bool automaticDeliveryConsumed_ = false;
    bool targetSelectionOpen_ = false;
    std::optional<PendingIntent> pendingIntent_;
    std::optional<DictalinePreparedTurnResult> retained_;
    std::optional<QString> lastOutcome_;
    std::function<void()> cancelExpiry_;
};

} // namespace ostrel
