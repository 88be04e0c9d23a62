#include "delivery/DictalineTargetSelectionSession.h"

#include "delivery/DictalineGazeDeliveryCoordinator.h"
#include "delivery/TextInjector.h"
#include "runtime/MainActor.h"

namespace ostrel {

using TurnTargetArbiter::FocusCaptureStrategy;

namespace {

QString canInjectText(const std::optional<FocusSnapshot>& snapshot) {
    return snapshot && snapshot->canInject ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

DictalineTargetSelectionSession::Dependencies DictalineTargetSelectionSession::standardDependencies() {
    Dependencies d;
    d.startFocusModule = [](const std::optional<QString>& id) {
        DictalineGazeDeliveryCoordinator::shared().startFocusModule(id);
    };
    d.focusOnRelease = [](const std::optional<QString>& id) {
        return DictalineGazeDeliveryCoordinator::shared().focusOnRelease(id);
    };
    d.awaitFocusCompletion = [](std::optional<QString> id) -> QCoro::Task<void> {
        auto wait = DictalineGazeDeliveryCoordinator::shared().awaitFocusCompletion(std::move(id));
        co_await wait;
    };
    d.cancelFocusModule = [](const std::optional<QString>& id) {
        DictalineGazeDeliveryCoordinator::shared().cancelFocusModule(id);
    };
    d.captureFocusSnapshot = [] { return std::optional(TextInjector::captureFocusSnapshot()); };
    d.log = [](const QString&) {};
    d.logArbitration = [](const std::optional<QString>& id, const QVariantMap& fields) {
        DictalineGazeDeliveryCoordinator::shared().appendLog(QStringLiteral("arbitration"), id, fields);
    };
    return d;
}

std::optional<FocusSnapshot> DictalineTargetSelectionSession::begin(const TurnStart& start) {
    assertMainThread();
    ++turnGeneration_;
    start_ = start;
    focusOutcome_ = GazeFocusOutcome::notConsulted();
    startFocusSnapshot_.reset();
    didFreezeEnhancedInputs_ = false;
    resolvedTargetSnapshot_.reset();
    focusCaptureStrategy_ =
        start.enhancedVoiceInput ? FocusCaptureStrategy::releaseFocus : FocusCaptureStrategy::startFocus;
    if (start.gazeDemoEnabled && !start.isPracticeSession) {
        if (deps_.startFocusModule) deps_.startFocusModule(start.sessionID);
        log(QStringLiteral(
            "[RecordingState] Dictaline gaze focus module armed; release gaze will focus the target box"));
    }
    if (start.enhancedVoiceInput) return std::nullopt;
    startFocusSnapshot_ = deps_.captureFocusSnapshot ? deps_.captureFocusSnapshot() : std::nullopt;
    log(QStringLiteral("[RecordingState] Start-focus snapshot captured (canInject=%1)")
            .arg(canInjectText(startFocusSnapshot_)));
    return startFocusSnapshot_;
}

void DictalineTargetSelectionSession::resolveReleaseTarget() {
    assertMainThread();
    resolvedTargetSnapshot_.reset();
    if (start_ && start_->gazeDemoEnabled && deps_.focusOnRelease)
        focusOutcome_ = deps_.focusOnRelease(start_->sessionID);
    const std::optional<FocusSnapshot> chosen =
        focusCaptureStrategy_ == FocusCaptureStrategy::startFocus ? startFocusSnapshot_ : std::nullopt;
    recordArbitration(QStringLiteral("release"), chosen);
}

std::optional<FocusSnapshot> DictalineTargetSelectionSession::captureReleaseFocus() {
    assertMainThread();
    std::optional<FocusSnapshot> snapshot = deps_.captureFocusSnapshot ? deps_.captureFocusSnapshot() : std::nullopt;
    didFreezeEnhancedInputs_ = true;
    resolvedTargetSnapshot_ = snapshot;
    log(QStringLiteral("[RecordingState] Release-focus snapshot captured (canInject=%1)").arg(canInjectText(snapshot)));
    recordArbitration(QStringLiteral("enhanced_inputs"), snapshot);
    return snapshot;
}

std::optional<FocusSnapshot> DictalineTargetSelectionSession::freezeEnhancedInputs() {
    assertMainThread();
    if (!start_ || start_->isPracticeSession) return std::nullopt;
    if (didFreezeEnhancedInputs_) return resolvedTargetSnapshot_;
    return captureReleaseFocus();
}

QCoro::Task<std::optional<FocusSnapshot>> DictalineTargetSelectionSession::enhancedInputTarget() {
    assertMainThread();
    if (!start_ || start_->isPracticeSession) co_return std::nullopt;
    const std::optional<QString> sessionID = start_->sessionID;
    const quint64 generation = turnGeneration_;
    if (focusOutcome_.kind == GazeFocusOutcome::Kind::attempted && deps_.awaitFocusCompletion) {
        auto wait = deps_.awaitFocusCompletion(sessionID);
        co_await wait;
    }
    const std::optional<QString> now = start_ ? start_->sessionID : std::nullopt;
    if (turnGeneration_ != generation || now != sessionID || !start_ || start_->isPracticeSession)
        co_return std::nullopt;
    if (didFreezeEnhancedInputs_) co_return resolvedTargetSnapshot_;
    co_return captureReleaseFocus();
}

void DictalineTargetSelectionSession::cancel(const std::optional<QString>& sessionID) {
    assertMainThread();
    if (sessionID && (!start_ || !start_->sessionID || *start_->sessionID != *sessionID)) return;
    ++turnGeneration_;
    if (deps_.cancelFocusModule) deps_.cancelFocusModule(sessionID);
    start_.reset();
    startFocusSnapshot_.reset();
    resolvedTargetSnapshot_.reset();
    didFreezeEnhancedInputs_ = false;
    focusOutcome_ = GazeFocusOutcome::notConsulted();
}

void DictalineTargetSelectionSession::recordArbitration(const QString& stage,
                                                        const std::optional<FocusSnapshot>& target) {
    QVariantMap fields{
        {QStringLiteral("ok"), target.has_value()},
        {QStringLiteral("stage"), stage},
        {QStringLiteral("lane"), QStringLiteral("classic")},
        {QStringLiteral("focus_strategy"), toString(focusCaptureStrategy_)},
        {QStringLiteral("focus_leg"), toString(focusOutcome_.kind)},
        {QStringLiteral("gaze_active"), focusOutcome_.kind == GazeFocusOutcome::Kind::attempted ||
                                            focusOutcome_.kind == GazeFocusOutcome::Kind::unavailable},
    };
    if (focusOutcome_.reason && (focusOutcome_.kind == GazeFocusOutcome::Kind::dormant ||
                                 focusOutcome_.kind == GazeFocusOutcome::Kind::unavailable))
        fields.insert(QStringLiteral("reason"), toString(*focusOutcome_.reason));
    if (deps_.logArbitration) deps_.logArbitration(start_ ? start_->sessionID : std::nullopt, fields);
}

} // namespace ostrel
