#pragma once
// Decides which focus a dictation turn delivers to: the focus at hotkey press, or with enhanced
// voice input the focus found after release, taken once and then frozen (after a running gaze
// focus attempt has finished). Arms and consults the gaze focus module and records each choice
// in the gaze delivery log. Every effect goes through the dependencies; GUI thread.

#include "delivery/FocusSnapshot.h"
#include "runtime/json/EnumText.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace ostrel {

struct GazeFocusOutcome {
    enum class Reason { insufficientGazeSamples, missingDisplayFrame, surfaceLockRejected, sessionMismatch };
    enum class Kind { dormant, unavailable, notConsulted, attempted };

    Kind kind = Kind::notConsulted;
    std::optional<Reason> reason; // dormant and unavailable only

    static GazeFocusOutcome dormant(Reason r) { return {Kind::dormant, r}; }
    static GazeFocusOutcome unavailable(Reason r) { return {Kind::unavailable, r}; }
    static GazeFocusOutcome notConsulted() { return {}; }
    static GazeFocusOutcome attempted() { return {Kind::attempted, std::nullopt}; }

    friend bool operator==(const GazeFocusOutcome&, const GazeFocusOutcome&) = default;
};

constexpr auto enumText(GazeFocusOutcome::Reason) {
    using enum GazeFocusOutcome::Reason;
    return std::to_array<EnumCase<GazeFocusOutcome::Reason>>({{insufficientGazeSamples, "insufficient_gaze_samples"},
                                                              {missingDisplayFrame, "missing_display_frame"},
                                                              {surfaceLockRejected, "surface_lock_rejected"},
                                                              {sessionMismatch, "session_mismatch"}});
}

constexpr auto enumText(GazeFocusOutcome::Kind) {
    using enum GazeFocusOutcome::Kind;
    return std::to_array<EnumCase<GazeFocusOutcome::Kind>>({{dormant, "dormant"},
                                                            {unavailable, "unavailable"},
                                                            {notConsulted, "not_consulted"},
                                                            {attempted, "attempted"}});
}

namespace TurnTargetArbiter {
enum class FocusCaptureStrategy { startFocus, releaseFocus };
constexpr auto enumText(FocusCaptureStrategy) {
    using enum FocusCaptureStrategy;
    return std::to_array<EnumCase<FocusCaptureStrategy>>(
        {{startFocus, "start_focus"}, {releaseFocus, "release_focus"}});
}
} // namespace TurnTargetArbiter

class DictalineTargetSelectionSession {
public:
    struct TurnStart {
        std::optional<QString> sessionID;
        bool isPracticeSession = false;
        bool gazeDemoEnabled = false;
        bool enhancedVoiceInput = false;
    };

    struct Dependencies {
        std::function<void(const std::optional<QString>&)> startFocusModule;
        std::function<GazeFocusOutcome(const std::optional<QString>&)> focusOnRelease;
        std::function<QCoro::Task<void>(std::optional<QString>)> awaitFocusCompletion;
        std::function<void(const std::optional<QString>&)> cancelFocusModule;
        std::function<std::optional<FocusSnapshot>()> captureFocusSnapshot;
        std::function<void(const QString&)> log;
        std::function<void(const std::optional<QString>&, const QVariantMap&)> logArbitration;
    };

    // The gaze delivery coordinator's focus module, the text injector's focus capture and the
    // gaze delivery log; diagnostic lines are dropped.
    static Dependencies standardDependencies();

    DictalineTargetSelectionSession() : DictalineTargetSelectionSession(standardDependencies()) {}
    explicit DictalineTargetSelectionSession(Dependencies dependencies) : deps_(std::move(dependencies)) {}
    // For an owner that holds the session as a member: once, before the first turn.
    void setDependencies(Dependencies dependencies) { deps_ = std::move(dependencies); }

    // Starts a turn; answers the start-focus snapshot under the start-focus rule, none otherwise.
    std::optional<FocusSnapshot> begin(const TurnStart& start);
    // At the hotkey release: consults the gaze focus module and records the arbitration.
    void resolveReleaseTarget();
    // The frozen release-focus snapshot, taken now when this turn has none yet.
    std::optional<FocusSnapshot> freezeEnhancedInputs();
    // The same after a running gaze focus attempt has ended; none when the turn changed meanwhile.
    QCoro::Task<std::optional<FocusSnapshot>> enhancedInputTarget();
    std::optional<FocusSnapshot> captureReleaseFocus();
    // Ends the turn of that session; without one, whatever turn is in progress.
    void cancel(const std::optional<QString>& sessionID);

    const std::optional<TurnStart>& start() const { return start_; }
    std::optional<QString> sessionID() const { return start_ ? start_->sessionID : std::nullopt; }
    const std::optional<FocusSnapshot>& startFocusSnapshot() const { return startFocusSnapshot_; }
    const std::optional<FocusSnapshot>& resolvedTargetSnapshot() const { return resolvedTargetSnapshot_; }
    bool didFreezeEnhancedInputs() const { return didFreezeEnhancedInputs_; }
    quint64 turnGeneration() const { return turnGeneration_; }
    const GazeFocusOutcome& focusOutcome() const { return focusOutcome_; }
    TurnTargetArbiter::FocusCaptureStrategy focusCaptureStrategy() const { return focusCaptureStrategy_; }

private:
    void recordArbitration(const QString& stage, const std::optional<FocusSnapshot>& target);
    void log(const QString& line) const {
        if (deps_.log) deps_.log(line);
    }

    Dependencies deps_;
    std::optional<TurnStart> start_;
    std::optional<FocusSnapshot> startFocusSnapshot_;
    bool didFreezeEnhancedInputs_ = false;
    quint64 turnGeneration_ = 0;
    GazeFocusOutcome focusOutcome_;
    TurnTargetArbiter::FocusCaptureStrategy focusCaptureStrategy_ =
        TurnTargetArbiter::FocusCaptureStrategy::releaseFocus;
    std::optional<FocusSnapshot> resolvedTargetSnapshot_;
};

} // namespace ostrel
