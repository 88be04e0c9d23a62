// The turn's dynamic frames: the window-change monitor pointed at the window the user works in,
// its settled frames admitted into the turn, and (while native retention is on) each realigned
// to a full-resolution recapture by the frame cache's shutter, falling back to the stream frame.

#include "quickanswer/QuickAnswerAttentionController.h"

#include "foundation/Sha256.h"
#include "platform/Devices.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"

#include <QPointer>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace ostrel {

namespace {
using Outcome = AttentionFrameCache::AlignedRecaptureOutcome;

quint64 uptimeNanoseconds() { return quint64(Clock::shared().uptime().count()); }

double millisecondsSince(quint64 start) {
    const quint64 now = uptimeNanoseconds();
    return now >= start ? double(now - start) / 1e6 : 0.0;
}

QARectCodable rectCodable(const CGRect& rect) {
    const CGRect r = rect.standardized();
    return {r.minX(), r.minY(), r.width(), r.height()};
}

// Set once the awaited stop ended; the lock is taken outside any coroutine.
struct StopSignal {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    void finish() {
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    }
};

bool acceptsFrames(AttentionTurnState state) {
    return state == AttentionTurnState::recording || state == AttentionTurnState::stopping;
}
} // namespace

void QuickAnswerAttentionController::registerFrame(const QuickAnswerFrame& frame) {
    assertMainThread();
    if (captureOwner.isDictaline()) {
        if (!dictalineFrameBaselineIDs.contains(frame.frameId)) dictalineOwnedFrameIDs.insert(frame.frameId);
    } else {
        sessionFrames.insert(frame.frameId, frame);
    }
    if (!currentTurnFrameIds.contains(frame.frameId)) currentTurnFrameIds.append(frame.frameId);
}

void QuickAnswerAttentionController::logFrameCaptured(const QString& action, const QuickAnswerFrame& frame) const {
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::quickanswerAttentionCapture,
                            logFields(action, {{QStringLiteral("frame_id_hash"), sha256Hex(frame.frameId)},
                                               {QStringLiteral("capture_method"), frame.context.captureMethod},
                                               {QStringLiteral("captured_at_sec"), frame.capturedAtSec},
                                               {QStringLiteral("window_key_hash"), sha256Hex(frame.context.windowKey)},
                                               {QStringLiteral("image_b64_len"), qint64(frame.imageBase64.size())}}));
}

WindowChangeMonitor::Target
QuickAnswerAttentionController::makeMonitorTarget(const AttentionWindowSnapshot& snapshot) const {
    WindowChangeMonitor::Target target;
    target.sessionId = captureOwner.isDictaline() ? captureOwner.turnID : qaConversationID();
    target.turnId = turnId;
    target.windowID = snapshot.windowId;
    target.windowKey = snapshot.windowKey;
    target.context.windowKey = snapshot.windowKey;
    target.context.windowTitle = snapshot.windowTitle;
    target.context.processName = snapshot.processName;
    target.context.bundleId = snapshot.bundleId;
    target.context.browserUrl = snapshot.browserUrl;
    target.context.windowBounds = rectCodable(snapshot.bounds);
    target.context.screenBounds = rectCodable(snapshot.screenBounds);
    target.context.captureMethod = QStringLiteral("cg_window_static");

    const WindowServer& server = Platform::shared().windowServer();
    std::optional<double> scale;
    for (const Screen& screen : server.screens())
        if (screen.frame.intersects(snapshot.bounds) || screen.visibleFrame.intersects(snapshot.bounds)) {
            scale = screen.scale;
            break;
        }
    if (!scale) scale = server.mainScreen() ? server.mainScreen()->scale : 2.0;
    const CGRect bounds = snapshot.bounds.standardized();
    target.outputSize = WindowChangeMonitor::outputSize(bounds.width(), bounds.height(), *scale, 1280);
    return target;
}

void QuickAnswerAttentionController::startWindowChangeMonitor(const AttentionWindowSnapshot& snapshot, bool logEvents) {
    assertMainThread();
    if (turnState != AttentionTurnState::recording) return;
    if (!Platform::shared().devices().screenRecordingAllowed()) {
        if (logEvents)
            AppLogger::shared().log(
                AppLogger::Level::warn, AppLogger::Event::quickanswerAttentionSck,
                logFields(QStringLiteral("monitor_skipped"),
                          {{QStringLiteral("reason"), QStringLiteral("screen_recording_permission")},
                           {QStringLiteral("window_key_hash"), sha256Hex(snapshot.windowKey)}}));
        return;
    }
    const WindowChangeMonitor::Target target = makeMonitorTarget(snapshot);
    if (windowChangeMonitor) {
        windowChangeMonitor->retarget(target);
        return;
    }
    std::shared_ptr<WindowChangeMonitor> monitor = WindowChangeMonitor::make(0.1);
    QPointer<QuickAnswerAttentionController> self(this);
    std::weak_ptr<WindowChangeMonitor> weakMonitor = monitor;
    monitor->setOnSettledFrame([self, weakMonitor, logEvents](const QuickAnswerFrame& frame) {
        const std::shared_ptr<WindowChangeMonitor> from = weakMonitor.lock();
        if (self && from) self->handleSettledFrame(frame, from.get(), logEvents);
    });
    windowChangeMonitor = monitor;
    const std::optional<QDateTime> startedAt = turnStartedAt;
    monitor->start(
        target, [startedAt] { return startedAt ? double(startedAt->msecsTo(Clock::shared().now())) / 1000.0 : 0.0; });
}

std::optional<TaskHandle<void>>
QuickAnswerAttentionController::spawnMonitorStop(std::shared_ptr<WindowChangeMonitor> monitor, bool discardPending,
                                                 std::shared_ptr<Executor> executor) const {
    return spawn(std::move(executor), [monitor, discardPending]() -> QCoro::Task<void> {
        auto stop = monitor->stopAndWait(discardPending, 1.0);
        co_await std::move(stop);
    });
}

void QuickAnswerAttentionController::stopWindowChangeMonitorAsync(bool discardPending) {
    assertMainThread();
    if (!windowChangeMonitor) return;
    pendingStopMonitor_ = windowChangeMonitor;
    pendingWindowChangeMonitorStopTask_ =
        spawnMonitorStop(std::exchange(windowChangeMonitor, nullptr), discardPending, Executor::main());
}

void QuickAnswerAttentionController::stopWindowChangeMonitor(std::chrono::nanoseconds timeout) {
    assertMainThread();
    // The wait blocks the main loop, so the stop it waits for runs on a pool: the current
    // monitor's, or a second stop of the monitor whose stop is still queued here.
    std::shared_ptr<WindowChangeMonitor> monitor = std::exchange(windowChangeMonitor, nullptr);
    if (!monitor && pendingWindowChangeMonitorStopTask_ && !pendingWindowChangeMonitorStopTask_->isFinished())
        monitor = pendingStopMonitor_.lock();
    if (!monitor) {
        if (pendingWindowChangeMonitorStopTask_ && pendingWindowChangeMonitorStopTask_->isFinished())
            pendingWindowChangeMonitorStopTask_.reset();
        return;
    }
    pendingStopMonitor_ = monitor;
    pendingWindowChangeMonitorStopTask_ = spawnMonitorStop(monitor, true, GlobalQueues::utility().executor());
    monitor.reset();
    const TaskHandle<void> stop = *pendingWindowChangeMonitorStopTask_;
    auto signal = std::make_shared<StopSignal>();
    spawn(GlobalQueues::utility().executor(), [stop, signal]() -> QCoro::Task<void> {
        try {
            auto finished = stop.value();
            co_await std::move(finished);
        } catch (...) {
            // A failed stop still ends the wait.
        }
        signal->finish();
    });
    std::unique_lock lock(signal->mutex);
    // A real-time bound: the application is going away and nothing else runs on this thread.
    if (signal->done.wait_for(lock, timeout, [&] { return signal->finished; }))
        pendingWindowChangeMonitorStopTask_.reset();
}

bool QuickAnswerAttentionController::sealDrops(quint64 generation, double capturedAtSec) const {
    return captureOwner.isDictaline() && pendingDictalineSeal && pendingDictalineSeal->turnID == captureOwner.turnID &&
           pendingDictalineSeal->generation == generation && pendingDictalineSeal->releasedAtSec < capturedAtSec;
}

void QuickAnswerAttentionController::handleSettledFrame(const QuickAnswerFrame& frame, const WindowChangeMonitor* from,
                                                        bool logEvents) {
    assertMainThread();
    if (sealDrops(captureGeneration, frame.capturedAtSec)) return;
    const auto dropped = [&](const QString& reason) {
        if (!logEvents) return;
        AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::quickanswerAttentionCapture,
                                logFields(QStringLiteral("dynamic_frame_dropped"),
                                          {{QStringLiteral("reason"), reason},
                                           {QStringLiteral("frame_id_hash"), sha256Hex(frame.frameId)},
                                           {QStringLiteral("captured_at_sec"), frame.capturedAtSec},
                                           {QStringLiteral("capture_method"), frame.context.captureMethod},
                                           {QStringLiteral("window_key_hash"), sha256Hex(frame.context.windowKey)}}));
    };
    if (!acceptsFrames(turnState)) return dropped(QStringLiteral("turn_not_accepting"));
    if (!from || windowChangeMonitor.get() != from) return dropped(QStringLiteral("stale_monitor"));
    if (requestAlignedRecapture(frame)) return;
    frameCache().append(frame, logEvents);
    registerFrame(frame);
    if (logEvents) logFrameCaptured(QStringLiteral("dynamic_frame_appended"), frame);
}

bool QuickAnswerAttentionController::requestAlignedRecapture(const QuickAnswerFrame& frame) {
    assertMainThread();
    AttentionFrameCache& cache = frameCache();
    if (!cache.nativeRetentionEnabled() || !lastNonOstrelSnapshot || !frame.context.windowKey ||
        *frame.context.windowKey != lastNonOstrelSnapshot->windowKey)
        return false;
    const quint64 start = uptimeNanoseconds();
    const quint64 generation = captureGeneration;
    QPointer<QuickAnswerAttentionController> self(this);
    AttentionFrameCache::PendingShutterRequest request;
    request.turnTimeSec = frame.capturedAtSec;
    request.snapshot = *lastNonOstrelSnapshot;
    request.enteredAtUptime = start;
    request.generation = cache.nativeRetentionGeneration();
    request.onEncoded = [self, streamID = frame.frameId, generation, start](const QuickAnswerFrame& recaptured) {
        if (self) self->alignedRecaptureLanded(recaptured, streamID, generation, start);
    };
    request.onDegraded = [self, frame, generation, start](Outcome outcome) {
        if (self) self->keepDegradedFrame(frame, generation, start, outcome);
    };
    const Outcome outcome = cache.requestAlignedRecapture(std::move(request));
    const CGRect bounds = lastNonOstrelSnapshot->bounds.standardized();
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::quickanswerAttentionCapture,
                            logFields(QStringLiteral("sck_frame_realigned"),
                                      {{QStringLiteral("sck_frame_id_hash"), sha256Hex(frame.frameId)},
                                       {QStringLiteral("outcome"), AttentionFrameCache::toString(outcome)},
                                       {QStringLiteral("window_point_width"), qint64(std::trunc(bounds.width()))},
                                       {QStringLiteral("window_point_height"), qint64(std::trunc(bounds.height()))},
                                       {QStringLiteral("entry_ms"), millisecondsSince(start)}}));
    return outcome == Outcome::captured || outcome == Outcome::pending;
}

void QuickAnswerAttentionController::alignedRecaptureLanded(const QuickAnswerFrame& recaptured,
                                                            const QString& streamFrameID, quint64 generation,
                                                            quint64 startUptime) {
    AttentionFrameCache& cache = frameCache();
    const QList<QString> recapturedID{recaptured.frameId};
    if (!captureOwner.isDictaline() || captureGeneration != generation ||
        sealDrops(generation, recaptured.capturedAtSec) || !acceptsFrames(turnState)) {
        cache.removeFrames(recapturedID);
        return;
    }
    cache.append(recaptured, false);
    registerFrame(recaptured);
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::quickanswerAttentionCapture,
                            logFields(QStringLiteral("sck_frame_realign_landed"),
                                      {{QStringLiteral("sck_frame_id_hash"), sha256Hex(streamFrameID)},
                                       {QStringLiteral("aligned_frame_id_hash"), sha256Hex(recaptured.frameId)},
                                       {QStringLiteral("image_b64_len"), qint64(recaptured.imageBase64.size())},
                                       {QStringLiteral("total_ms"), millisecondsSince(startUptime)}}));
}

void QuickAnswerAttentionController::keepDegradedFrame(const QuickAnswerFrame& streamFrame, quint64 generation,
                                                       quint64 startUptime, Outcome outcome) {
    if (!captureOwner.isDictaline() || captureGeneration != generation) return;
    if (sealDrops(generation, streamFrame.capturedAtSec) || !acceptsFrames(turnState)) return;
    frameCache().append(streamFrame, false);
    registerFrame(streamFrame);
    AppLogger::shared().log(AppLogger::Level::info, AppLogger::Event::quickanswerAttentionCapture,
                            logFields(QStringLiteral("sck_frame_degraded_kept"),
                                      {{QStringLiteral("frame_id_hash"), sha256Hex(streamFrame.frameId)},
                                       {QStringLiteral("reason"), AttentionFrameCache::toString(outcome)},
                                       {QStringLiteral("total_ms"), millisecondsSince(startUptime)}}));
}

} // namespace ostrel
