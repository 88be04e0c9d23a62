// A dictation turn's pointing capture: opened with the recording (refused while a Quick Answer
// turn records or stops), the window captured once the audio runs, the turn's own gaze listener,
// the seal at the key's release with the final frame dated there, the finish that flushes and
// stops the monitor, and the end that takes the capture's frames out of the shared cache. It
// writes no records of its own.

#include "quickanswer/QuickAnswerAttentionController.h"

#include "foundation/UserDefaultsFlag.h"
#include "gaze/GazeDisplayBinding.h"
#include "gaze/GazeSidecarClient.h"
#include "gaze/GhostBubbleOverlayController.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/UserDefaults.h"

#include <QPointer>

namespace ostrel {

namespace {
bool gazeOff() { return UserDefaults::standard().stringForKey(QStringLiteral("gaze.source")) == QStringLiteral("off"); }
using Bubble = GhostBubbleOverlayController;
} // namespace

void QuickAnswerAttentionController::releasePreviousCapture() {
    removeDictalineGazeListener();
    stopWindowChangeMonitorAsync(true);
    GazeSidecarClient::shared().releaseStream(GazeStreamOwner::dictalineCapture);
    if (captureOwner.kind == AttentionCaptureOwner::Kind::quickAnswer) {
        // A stopped Quick Answer turn may still hold its gaze (released only by its end).
        if (std::exchange(quickAnswerGazeEnabledForTurn, false))
            GazeSidecarClient::shared().releaseStream(GazeStreamOwner::quickAnswer);
        Bubble::shared().hide(Bubble::Owner::qa);
    } else if (captureOwner.isDictaline()) {
        Bubble::shared().hide(Bubble::Owner::deixisCapture);
        frameCache().setNativeRetentionEnabled(false);
        if (std::exchange(resetFrameCacheAfterDictaline, false))
            frameCache().reset();
        else
            frameCache().removeFrames(dictalineOwnedFrameIDs);
    }
}

bool QuickAnswerAttentionController::beginDictalineCapture(const QString& turnID, std::optional<QDateTime> startedAt,
                                                           bool captureWindow) {
    assertMainThread();
    if (captureOwner.kind == AttentionCaptureOwner::Kind::quickAnswer &&
        (turnState == AttentionTurnState::recording || turnState == AttentionTurnState::stopping))
        return false;
    if (captureOwner.kind != AttentionCaptureOwner::Kind::none) releasePreviousCapture();

    const QDateTime start = startedAt.value_or(Clock::shared().now());
    keepEncodings();
    ++captureGeneration;
    captureOwner = AttentionCaptureOwner::dictaline(turnID);
    quickAnswerGazeEnabledForTurn = false;
    pendingDictalineSeal.reset();
    turnId = turnID;
    turnStartedAt = start;
    const quint64 uptime = quint64(Clock::shared().uptime().count());
    const qint64 ageMs = std::max<qint64>(0, start.msecsTo(Clock::shared().now()));
    turnStartedAtUptime = uptime - std::min<quint64>(uptime, quint64(ageMs) * 1000000u);
    turnState = AttentionTurnState::recording;
    pttFinalCaptured = false;
    deixisCaptureIndicatorActive = false;
    lateGazeAfterStopCount = 0;
    clearWindowTracking();
    reopenGazeAdmission();
    currentTurnFrameIds.clear();
    // Frames already cached are not this capture's to remove when it ends.
    dictalineFrameBaselineIDs.clear();
    for (const QuickAnswerFrame& frame : frameCache().allFrames()) dictalineFrameBaselineIDs.insert(frame.frameId);
    dictalineOwnedFrameIDs.clear();
    const bool grounding = userDefaultsFlag(QStringLiteral("dictaline.deixisGrounding"));
    // Pointing grounds its mentions in full-resolution frames unless the user turned it off.
    frameCache().setNativeRetentionEnabled(grounding);

    std::optional<AttentionWindowSnapshot> snapshot;
    if (captureWindow) {
        snapshot = frontmostWindowSnapshot();
        turnGazeScreenBounds =
            gazeTargetScreenFrame(snapshot ? std::optional<CGRect>(snapshot->screenBounds) : std::nullopt);
    }
    installDictalineGazeListener(turnID);
    if (!gazeOff()) GazeSidecarClient::shared().acquireStream(GazeStreamOwner::dictalineCapture);
    if (snapshot && !snapshot->isOwnApplication()) {
        lastNonOstrelSnapshot = snapshot;
        if (const std::optional<QuickAnswerFrame> frame =
                frameCache().captureFrame(true, snapshot, false, std::max(0.0, double(ageMs) / 1000.0)))
            registerFrame(*frame);
        startWindowChangeMonitor(*snapshot, false);
    }
    if (!gazeOff() && grounding && userDefaultsFlag(QStringLiteral("dictaline.deixisCaptureIndicator"))) {
        deixisCaptureIndicatorActive = true;
        Bubble::shared().show(turnGazeScreenBounds, Bubble::Owner::deixisCapture);
    }
    return true;
}

void QuickAnswerAttentionController::captureDictalineWindow(const QString& turnID) {
    assertMainThread();
    if (captureOwner != AttentionCaptureOwner::dictaline(turnID) || turnState != AttentionTurnState::recording) return;
    const std::optional<AttentionWindowSnapshot> snapshot = frontmostWindowSnapshot();
    if (!turnGazeScreenBounds) {
        turnGazeScreenBounds =
            gazeTargetScreenFrame(snapshot ? std::optional<CGRect>(snapshot->screenBounds) : std::nullopt);
        // The bubble moves to the screen of the window the user dictates into.
        if (deixisCaptureIndicatorActive) Bubble::shared().show(turnGazeScreenBounds, Bubble::Owner::deixisCapture);
    }
    if (!snapshot || snapshot->isOwnApplication()) return;
    lastNonOstrelSnapshot = snapshot;
    if (const std::optional<QuickAnswerFrame> frame = frameCache().captureFrame(true, snapshot, false, turnAge()))
        registerFrame(*frame);
    startWindowChangeMonitor(*snapshot, false);
}

void QuickAnswerAttentionController::installDictalineGazeListener(const QString& turnID) {
    removeDictalineGazeListener();
    const QUuid key = QUuid::createUuid();
    QPointer<QuickAnswerAttentionController> self(this);
    GazeSidecarClient::shared().addListener(key, [self, turnID](const StoredGazeSample& sample) {
        Executor::main()->post([self, turnID, sample] {
            if (self && self->captureOwner == AttentionCaptureOwner::dictaline(turnID))
                self->ingestGaze(sample, false, self->deixisCaptureIndicatorActive, Clock::shared().uptime());
        });
    });
    dictalineGazeListenerID = key;
}

void QuickAnswerAttentionController::removeDictalineGazeListener() {
    if (const std::optional<QUuid> key = std::exchange(dictalineGazeListenerID, std::nullopt))
        GazeSidecarClient::shared().removeListener(*key);
}

bool QuickAnswerAttentionController::sealDictalineTurn(const QString& turnID) {
    if (captureOwner != AttentionCaptureOwner::dictaline(turnID) ||
        (turnState != AttentionTurnState::recording && turnState != AttentionTurnState::stopping))
        return false;
    if (pendingDictalineSeal && pendingDictalineSeal->turnID == turnID &&
        pendingDictalineSeal->generation == captureGeneration)
        return true;
    if (turnState == AttentionTurnState::recording) turnState = AttentionTurnState::stopping;
    removeDictalineGazeListener();
    GazeSidecarClient::shared().releaseStream(GazeStreamOwner::dictalineCapture);
    deixisCaptureIndicatorActive = false;
    Bubble::shared().hide(Bubble::Owner::deixisCapture);
    pendingDictalineSeal = PendingDictalineSeal{turnID, captureGeneration, turnAge(), false, {}, windowChangeMonitor};
    return true;
}

bool QuickAnswerAttentionController::ensureDictalineSealFinalFrame(const QString& turnID) {
    assertMainThread();
    const bool sealed = pendingDictalineSeal && pendingDictalineSeal->turnID == turnID &&
                        pendingDictalineSeal->generation == captureGeneration;
    if (!sealed && !sealDictalineTurn(turnID)) return false;
    if (!pendingDictalineSeal->finalCaptureAttempted) {
        pendingDictalineSeal->finalCaptureAttempted = true;
        pendingDictalineSeal->finalFrame = captureFinalFrame(pendingDictalineSeal->releasedAtSec, false);
    }
    return true;
}

QCoro::Task<void> QuickAnswerAttentionController::finishDictalineCapture(QString turnID) {
    assertMainThread();
    const AttentionCaptureOwner owner = AttentionCaptureOwner::dictaline(turnID);
    if (captureOwner != owner || !ensureDictalineSealFinalFrame(turnID)) co_return;
    const PendingDictalineSeal seal = *pendingDictalineSeal;
    QPointer<QuickAnswerAttentionController> self(this);
    const auto current = [self, owner, generation = seal.generation] {
        return self && self->captureGeneration == generation && self->captureOwner == owner;
    };
    if (seal.monitor) {
        auto flush = seal.monitor->flushPending(QStringLiteral("dl_deixis_flush"), 0.3);
        co_await std::move(flush);
    }
    if (!current()) co_return;
    if (seal.finalFrame) {
        frameCache().append(*seal.finalFrame, false);
        pttFinalCaptured = true;
        registerFrame(*seal.finalFrame);
    }
    if (seal.monitor && seal.monitor == windowChangeMonitor) {
        auto stop = seal.monitor->stopAndWait(true, 1.0);
        co_await std::move(stop);
        if (!current()) co_return;
        if (windowChangeMonitor == seal.monitor) windowChangeMonitor.reset();
        pendingWindowChangeMonitorStopTask_.reset();
    }
    if (pendingDictalineSeal && pendingDictalineSeal->generation == seal.generation) pendingDictalineSeal.reset();
    turnState = AttentionTurnState::stopped;
}

void QuickAnswerAttentionController::endDictalineCapture(const QString& turnID) {
    assertMainThread();
    if (captureOwner != AttentionCaptureOwner::dictaline(turnID)) return;
    ++captureGeneration;
    pendingDictalineSeal.reset();
    removeDictalineGazeListener();
    GazeSidecarClient::shared().releaseStream(GazeStreamOwner::dictalineCapture);
    deixisCaptureIndicatorActive = false;
    Bubble::shared().hide(Bubble::Owner::deixisCapture);
    stopWindowChangeMonitorAsync(true);
    reopenGazeAdmission();
    frameCache().setNativeRetentionEnabled(false);
    if (std::exchange(resetFrameCacheAfterDictaline, false))
        frameCache().reset();
    else
        frameCache().removeFrames(dictalineOwnedFrameIDs);
    currentTurnFrameIds.clear();
    dictalineFrameBaselineIDs.clear();
    dictalineOwnedFrameIDs.clear();
    turnStartedAt.reset();
    turnStartedAtUptime.reset();
    turnState = AttentionTurnState::idle;
    captureOwner = AttentionCaptureOwner::none();
    pttFinalCaptured = false;
    lateGazeAfterStopCount = 0;
    clearWindowTracking();
    releaseEncodingsLater();
}

} // namespace ostrel
