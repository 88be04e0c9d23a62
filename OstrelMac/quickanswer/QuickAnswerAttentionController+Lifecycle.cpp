// A Quick Answer turn's attention capture from the press to its end: the first frame and the
// window-change monitor, gaze held while the backend answers, the release, and the final frame at
// the submission; and each gaze sample's way into the turn.

#include "quickanswer/QuickAnswerAttentionController.h"

#include "capture/RecentImageEncodings.h"
#include "foundation/Sha256.h"
#include "foundation/UserDefaultsFlag.h"
#include "gaze/GazeDisplayBinding.h"
#include "gaze/GazeSidecarClient.h"
#include "gaze/GhostBubbleOverlayController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "runtime/HeapTrim.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QPointer>

namespace ostrel {

namespace {
bool gazeSourceOff() {
    return UserDefaults::standard().stringForKey(QStringLiteral("gaze.source")) == QStringLiteral("off");
}
bool bubbleWanted() { return userDefaultsFlag(QStringLiteral("dictaline.deixisCaptureIndicator")); }
} // namespace

std::optional<AttentionWindowSnapshot> QuickAnswerAttentionController::frontmostWindowSnapshot() const {
    ScreenCaptureManager& screens = ScreenCaptureManager::shared();
    const std::optional<ScreenCaptureManager::WindowInfo> front = screens.frontmostWindowInfo();
    if (!front) return std::nullopt;
    return windowSnapshot(*front, true);
}

void QuickAnswerAttentionController::beginQuickAnswerCapture() {
    assertMainThread();
    if (captureOwner.isDictaline()) {
        // A dictation capture still recording or stopping keeps the controller.
        if (turnState == AttentionTurnState::recording || turnState == AttentionTurnState::stopping) return;
        endDictalineCapture(captureOwner.turnID);
    }
    // The previous turn's monitor is that turn's: this one watches with its own.
    stopWindowChangeMonitorAsync(true);
    keepEncodings();
    ++captureGeneration;
    captureOwner = AttentionCaptureOwner::quickAnswer();
    if (!conversationModel || (qaSessionGuardEnabled() && qaConversationID().isEmpty())) startNewConversationSession();
    turnId = newUuidUpper();
    turnStartedAt = Clock::shared().now();
    turnStartedAtUptime = quint64(Clock::shared().uptime().count());
    turnState = AttentionTurnState::recording;
    pttFinalCaptured = false;
    lateGazeAfterStopCount = 0;
    clearWindowTracking();
    reopenGazeAdmission();
    currentTurnFrameIds.clear();

    const std::optional<AttentionWindowSnapshot> snapshot = frontmostWindowSnapshot();
    turnGazeScreenBounds =
        gazeTargetScreenFrame(snapshot ? std::optional<CGRect>(snapshot->screenBounds) : std::nullopt);

    quickAnswerGazeEnabledForTurn =
        !gazeSourceOff() && userDefaultsFlag(QStringLiteral("settings.eyeTracking.quickAnswerGaze")) &&
        conversationModel && conversationModel->modelSelection.get().providerID == QuickAnswerProviderID::ostrelBackend;
    if (quickAnswerGazeEnabledForTurn) {
        GazeSidecarClient::shared().acquireStream(GazeStreamOwner::quickAnswer);
        if (bubbleWanted())
            GhostBubbleOverlayController::shared().show(turnGazeScreenBounds, GhostBubbleOverlayController::Owner::qa);
    }

    if (snapshot && !snapshot->isOwnApplication()) {
        lastNonOstrelSnapshot = snapshot;
        if (const std::optional<QuickAnswerFrame> frame = frameCache().captureFrame(true, snapshot, true, 0.0)) {
            registerFrame(*frame);
            logFrameCaptured(QStringLiteral("initial_frame"), *frame);
        }
        startWindowChangeMonitor(*snapshot, true);
    }
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::quickanswerAttentionCapture,
                            logFields(QStringLiteral("turn_start"), {}));
}

void QuickAnswerAttentionController::updateGazeForTurn(QuickAnswerProviderID provider) {
    assertMainThread();
    if (captureOwner.kind != AttentionCaptureOwner::Kind::quickAnswer || turnState != AttentionTurnState::recording)
        return;
    const bool enabled = provider == QuickAnswerProviderID::ostrelBackend && !gazeSourceOff() &&
                         userDefaultsFlag(QStringLiteral("settings.eyeTracking.quickAnswerGaze"));
    if (enabled == quickAnswerGazeEnabledForTurn) return;
    quickAnswerGazeEnabledForTurn = enabled;
    if (enabled) {
        GazeSidecarClient::shared().acquireStream(GazeStreamOwner::quickAnswer);
        if (bubbleWanted())
            GhostBubbleOverlayController::shared().show(turnGazeScreenBounds, GhostBubbleOverlayController::Owner::qa);
    } else {
        GazeSidecarClient::shared().releaseStream(GazeStreamOwner::quickAnswer);
        GhostBubbleOverlayController::shared().hide(GhostBubbleOverlayController::Owner::qa);
    }
}

void QuickAnswerAttentionController::stopTurnCapture() {
    assertMainThread();
    if (captureOwner.isDictaline() || turnState != AttentionTurnState::recording) return;
    turnState = AttentionTurnState::stopping;
    if (std::exchange(quickAnswerGazeEnabledForTurn, false)) {
        GazeSidecarClient::shared().releaseStream(GazeStreamOwner::quickAnswer);
        GhostBubbleOverlayController::shared().hide(GhostBubbleOverlayController::Owner::qa);
    }
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::quickanswerAttentionCapture,
                            logFields(QStringLiteral("turn_stop_request"), {}));
}

std::optional<QuickAnswerFrame> QuickAnswerAttentionController::captureFinalFrame(double turnTimeSec,
                                                                                  bool useCurrentTurnTime) {
    std::optional<AttentionWindowSnapshot> snapshot = lastNonOstrelSnapshot;
    if (!snapshot) snapshot = frontmostWindowSnapshot();
    if (!snapshot || snapshot->isOwnApplication()) return std::nullopt;
    const double turnTime = useCurrentTurnTime ? turnAge() : turnTimeSec;
    return frameCache().captureUncachedFrame(*snapshot, QStringLiteral("cg_window_ptt_final"), turnTime);
}

QCoro::Task<void> QuickAnswerAttentionController::finishPushToTalkCapture() {
    assertMainThread();
    if (captureOwner.isDictaline()) co_return;
    QPointer<QuickAnswerAttentionController> self(this);
    // What this finish belongs to: a press during its waits starts another capture, which it
    // must neither mark stopped nor give this turn's final frame.
    const quint64 generation = captureGeneration;
    const AttentionCaptureOwner owner = captureOwner;
    const std::shared_ptr<WindowChangeMonitor> monitor = windowChangeMonitor;
    const auto current = [self, generation, owner] {
        return self && self->captureGeneration == generation && self->captureOwner == owner;
    };

    // Taken before any wait.
    const std::optional<QuickAnswerFrame> finalFrame = captureFinalFrame(0, true);

    if (monitor) {
        auto flush = monitor->flushPending(QString::fromLatin1(WindowChangeMonitor::pushToTalkFlushMethod), 0.3);
        co_await std::move(flush);
    } else {
        AppLogger::shared().log(
            AppLogger::Level::info, AppLogger::Event::quickanswerAttentionSck,
            logFields(QStringLiteral("flush_skipped"), {{QStringLiteral("reason"), QStringLiteral("no_monitor")}}));
    }
    if (!current()) {
        if (monitor) {
            auto stop = monitor->stopAndWait(true, 1.0);
            co_await std::move(stop);
        }
        co_return;
    }

    if (!finalFrame) {
        AppLogger::shared().log(
            AppLogger::Level::warn, AppLogger::Event::quickanswerAttentionCapture,
            logFields(
                QStringLiteral("ptt_final_frame_failed"),
                {{QStringLiteral("window_key_hash"),
                  sha256Hex(lastNonOstrelSnapshot ? std::optional(lastNonOstrelSnapshot->windowKey) : std::nullopt)}}));
    } else {
        frameCache().append(*finalFrame, true);
        pttFinalCaptured = true;
        registerFrame(*finalFrame);
        logFrameCaptured(QStringLiteral("ptt_final_frame"), *finalFrame);
    }

    if (monitor) {
        auto metrics = monitor->snapshotMetrics();
        const WindowChangeMonitorMetrics counted = co_await std::move(metrics);
        auto stop = monitor->stopAndWait(true, 1.0);
        co_await std::move(stop);
        if (!self) co_return;
        if (windowChangeMonitor == monitor) {
            windowChangeMonitor.reset();
            pendingWindowChangeMonitorStopTask_.reset();
        }
        if (current()) logTurnSummary(counted);
    }
    if (!current()) co_return;
    turnState = AttentionTurnState::stopped;
    releaseEncodingsLater();
}

void QuickAnswerAttentionController::endQuickAnswerCapture() {
    assertMainThread();
    if (captureOwner.isDictaline()) return;
    ++captureGeneration;
    if (turnState == AttentionTurnState::recording) {
        stopTurnCapture();
    } else if (std::exchange(quickAnswerGazeEnabledForTurn, false)) {
        GazeSidecarClient::shared().releaseStream(GazeStreamOwner::quickAnswer);
        GhostBubbleOverlayController::shared().hide(GhostBubbleOverlayController::Owner::qa);
    }
    stopWindowChangeMonitorAsync(true);
    reopenGazeAdmission();
    turnStartedAt.reset();
    turnStartedAtUptime.reset();
    turnState = AttentionTurnState::idle;
    captureOwner = AttentionCaptureOwner::none();
    quickAnswerGazeEnabledForTurn = false;
    pttFinalCaptured = false;
    lateGazeAfterStopCount = 0;
    clearWindowTracking();
    releaseEncodingsLater();
}

void QuickAnswerAttentionController::releaseEncodingsLater() {
    assertMainThread();
    encodingsRelease_.cancel();
    encodingsRelease_ = Clock::shared().after(encodingsKeptAfterCapture, this, [] {
        RecentImageEncodings::shared().clear();
        // What the turns freed (their pictures, scaled copies and encodings) goes back too.
        HeapTrim::shared().workEnded();
    });
}

void QuickAnswerAttentionController::ingestGaze(const StoredGazeSample& sample, bool logEvents, bool updateBubble,
                                                Clock::Duration now) {
    assertMainThread();
    if (!turnStartedAt) return;
    if (turnState == AttentionTurnState::stopping || turnState == AttentionTurnState::stopped) {
        ++lateGazeAfterStopCount;
        return;
    }
    if (turnState != AttentionTurnState::recording || !conversationGuardPasses()) return;
    gazeAdmissionThroughUptime = sample.receivedAtUptime;
    if (!lastFastSnapshotAt || now - *lastFastSnapshotAt >= fastSnapshotRefreshInterval ||
        !GazeSidecarClient::shared().runtimeIsolationEnabled()) {
        const double turnTime = turnStartedAtUptime
                                    ? std::chrono::duration<double>(now - Clock::Duration(*turnStartedAtUptime)).count()
                                    : double(turnStartedAt->msecsTo(Clock::shared().now())) / 1000.0;
        updateAttentionWindow(now, logEvents, sample.screenNorm, turnTime);
    }
    if (updateBubble)
        GhostBubbleOverlayController::shared().post(
            {sample.screenNorm.x, sample.screenNorm.y, sample.accuracyPx, sample.receivedAtUptime});
}

} // namespace ostrel
