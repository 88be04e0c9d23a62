#include "capture/WindowChangeMonitor.h"

#include "capture/ScreenCaptureManager.h"
#include "foundation/Sha256.h"
#include "platform/Platform.h"
#include "runtime/AsyncChannel.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Task.h"
#include "runtime/Text.h"

#include <QUrl>

#include <cmath>

namespace ostrel {

namespace {

using Level = AppLogger::Level;
constexpr int kMaxDimension = 1280;
constexpr double kJPEGQuality = 0.75;

qint64 milliseconds(double seconds) { return qint64(std::trunc(seconds * 1000)); }

QVariantMap errorFields(std::exception_ptr error) {
    QString description;
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        description = e.description();
    } catch (const std::exception& e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
        description = QStringLiteral("unknown error");
    }
    return {{QStringLiteral("error_hash"), sha256Hex(description)},
            {QStringLiteral("error_len"), qint64(graphemeCount(description))}};
}

qint64 dirtyArea(const QList<CGRect>& rects) {
    double area = 0;
    for (const CGRect& r : rects) area += r.width() * r.height();
    return qint64(std::trunc(area));
}

} // namespace

QVariantMap WindowChangeMonitor::Target::logFields() const {
    QString host = QStringLiteral("nil");
    if (context.browserUrl) {
        const QUrl url(*context.browserUrl);
        if (url.isValid() && !url.host().isEmpty()) {
            host = url.host();
            host.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char('\t'), QLatin1Char('_'));
        }
    }
    return {{QStringLiteral("session_hash"), sha256Hex(sessionId)},
            {QStringLiteral("turn_hash"), sha256Hex(turnId)},
            {QStringLiteral("window_id"), qint64(windowID)},
            {QStringLiteral("window_key_hash"), sha256Hex(windowKey)},
            {QStringLiteral("bundle_id"), context.bundleId.value_or(QStringLiteral("nil"))},
            {QStringLiteral("host"), host}};
}

void WindowChangeMonitor::log(const QString& action, const std::optional<Target>& target, AppLogger::Level level,
                              const QVariantMap& fields) {
    if (level == Level::debug) return; // debug records are never written
    QVariantMap record{{QStringLiteral("action"), action}};
    if (target) {
        record.insert(target->logFields());
    } else {
        for (const char* key : {"session_hash", "turn_hash", "window_key_hash", "bundle_id", "host"})
            record.insert(QString::fromLatin1(key), QStringLiteral("nil"));
        record.insert(QStringLiteral("window_id"), qint64(0));
    }
    record.insert(fields);
    AppLogger::shared().log(level, AppLogger::Event::quickanswerAttentionSck, record);
}

WindowChangeMonitor::OutputSize WindowChangeMonitor::outputSize(double width, double height, double scale,
                                                                double maxDimension) {
    double w = scale >= 1 ? width * scale : width;
    double h = scale >= 1 ? height * scale : height;
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    const double longer = std::max(w, h);
    if (maxDimension > 0 && longer > maxDimension) {
        w = std::max(w * maxDimension / longer, 1.0);
        h = std::max(h * maxDimension / longer, 1.0);
    }
    return {w, h};
}

QCoro::Task<bool> WindowChangeMonitor::awaitWithTimeout(double timeout, std::function<void(std::function<void()>)> run,
                                                        Clock& clock) {
    // The first of the two to arrive decides; the other's value is left unread.
    AsyncChannel<bool> first;
    run([first] { first.send(false); });
    TimerHandle timer = clock.after(Clock::fromSeconds(std::max(timeout, 0.0)), nullptr, [first] { first.send(true); });
    const std::optional<bool> timedOut = co_await first.next();
    timer.cancel();
    co_return timedOut.value_or(true);
}

std::shared_ptr<WindowChangeMonitor> WindowChangeMonitor::make(double settleIntervalSeconds, Clock& clock) {
    return std::shared_ptr<WindowChangeMonitor>(new WindowChangeMonitor(settleIntervalSeconds, clock));
}

WindowChangeMonitor::WindowChangeMonitor(double settleInterval, Clock& clock)
    : settleInterval_(settleInterval), clock_(clock),
      callbackQueue_(std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.qa.window-change-monitor"), &clock)),
      encodingQueue_(
          std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.qa.window-change-monitor.encode"), &clock)) {}

WindowChangeMonitor::~WindowChangeMonitor() {
    settleTimer_.cancel();
    // The last holder may be work running on one of the monitor's own queues, which cannot end
    // its own thread: hand both to a pool thread to finish.
    if (callbackQueue_->isCurrent() || encodingQueue_->isCurrent()) {
        auto queues = std::make_shared<std::pair<std::unique_ptr<SerialQueue>, std::unique_ptr<SerialQueue>>>(
            std::move(callbackQueue_), std::move(encodingQueue_));
        GlobalQueues::utility().async([queues] { queues->first.reset(), queues->second.reset(); });
    }
}

void WindowChangeMonitor::setOnSettledFrame(std::function<void(const QuickAnswerFrame&)> callback) {
    std::weak_ptr<WindowChangeMonitor> weak = weak_from_this();
    callbackQueue_->async([weak, callback = std::move(callback)] {
        if (auto self = weak.lock()) self->onSettledFrame_ = callback;
    });
}

std::optional<WindowChangeMonitor::Target> WindowChangeMonitor::recordTarget() const {
    return activeTarget_ ? activeTarget_ : lastTarget_;
}

void WindowChangeMonitor::start(Target target, TurnTimeProvider turnTimeProvider) {
    std::weak_ptr<WindowChangeMonitor> weak = weak_from_this();
    callbackQueue_->async([weak, target = std::move(target), provider = std::move(turnTimeProvider)] {
        auto self = weak.lock();
        if (!self) return;
        self->turnTimeProvider_ = provider;
        self->performStart(target);
    });
}

void WindowChangeMonitor::retarget(Target target) {
    std::weak_ptr<WindowChangeMonitor> weak = weak_from_this();
    callbackQueue_->async([weak, target = std::move(target)] {
        auto self = weak.lock();
        if (!self) return;
        if (self->activeTarget_ == target) return;
        if (self->activeTarget_ && self->activeTarget_->windowID == target.windowID) {
            // Same window, new turn facts: the stream runs on as configured.
            self->activeTarget_ = target;
            self->lastTarget_ = target;
            log(QStringLiteral("retarget_context"), target, Level::info);
            return;
        }
        self->performStart(target);
    });
}

void WindowChangeMonitor::performStart(Target target) {
    TurnTimeProvider provider = turnTimeProvider_;
    std::shared_ptr<WindowCaptureStream> previous = invalidate(true, true);
    turnTimeProvider_ = std::move(provider);
    if (previous) previous->stopCapture([](std::exception_ptr) {});
    isFrozen_ = false;
    const qint64 generation = ++generation_;
    activeTarget_ = target;
    lastTarget_ = target;
    startupGate_.reset(clock_.now());
    log(QStringLiteral("start_target"), target, Level::info,
        {{QStringLiteral("settle_ms"), milliseconds(settleInterval_)},
         {QStringLiteral("output_width"), qint64(target.outputSize.width)},
         {QStringLiteral("output_height"), qint64(target.outputSize.height)}});
    launchStartTask(std::move(target), generation);
}

void WindowChangeMonitor::launchStartTask(Target target, qint64 generation) {
    std::weak_ptr<WindowChangeMonitor> weak = weak_from_this();
    std::shared_ptr<Executor> callbackExecutor = callbackQueue_->executor();
    // Off the callback queue: the look-up and the start of capture only hand results back to it.
    // The error is read here and only its fields travel: the exception object then never lives
    // on two threads, whose reference counting happens inside the uninstrumented C++ library.
    auto failed = [weak, callbackExecutor, target, generation](std::exception_ptr error) {
        callbackExecutor->post([weak, target, generation, fields = errorFields(error)] {
            auto self = weak.lock();
            if (!self || self->generation_ != generation) return;
            ++self->metrics_.streamErrors;
            log(QStringLiteral("stream_start_failed"), target, Level::error, fields);
        });
    };
    Executor::main()->post([weak, callbackExecutor, target, generation, failed] {
        spawn([weak, callbackExecutor, target, generation, failed]() -> QCoro::Task<void> {
            std::exception_ptr error;
            try {
                WindowServer& windows = Platform::shared().windowServer();
                auto lookup = windows.shareableWindow(target.windowID);
                const std::optional<ShareableWindow> window = co_await std::move(lookup);
                if (!window) throw WindowChangeMonitorError(target.windowID);
                CaptureStreamConfiguration configuration;
                configuration.width = std::max(1, int(std::trunc(target.outputSize.width)));
                configuration.height = std::max(1, int(std::trunc(target.outputSize.height)));
                configuration.minimumFrameInterval = 1.0 / 30;
                configuration.queueDepth = 3;
                configuration.showsCursor = false;
                WindowCaptureStream::Handlers handlers;
                handlers.onFrame = [weak](const CaptureFrame& frame) {
                    if (auto self = weak.lock()) self->handleFrame(frame);
                };
                handlers.onStoppedWithError = [weak, callbackExecutor, generation](std::exception_ptr e) {
                    callbackExecutor->post([weak, generation, e] {
                        if (auto self = weak.lock()) self->handleStreamError(e, generation);
                    });
                };
                std::shared_ptr<WindowCaptureStream> stream =
                    windows.makeCaptureStream(*window, configuration, callbackExecutor, std::move(handlers));
                AsyncChannel<std::exception_ptr> confirmed;
                stream->startCapture([confirmed](std::exception_ptr e) { confirmed.send(e); });
                const std::optional<std::exception_ptr> started = co_await confirmed.next();
                if (started && *started) std::rethrow_exception(*started);
                callbackExecutor->post([weak, stream, target, generation] {
                    auto self = weak.lock();
                    if (!self || self->generation_ != generation) {
                        stream->stopCapture([](std::exception_ptr) {}); // superseded
                        return;
                    }
                    self->stream_ = stream;
                    log(QStringLiteral("stream_started"), target, Level::info);
                });
            } catch (...) {
                error = std::current_exception();
            }
            if (error) failed(error);
        });
    });
}

std::shared_ptr<WindowCaptureStream> WindowChangeMonitor::invalidate(bool discardPending, bool stopStream) {
    if (activeTarget_ || lastTarget_ || stream_ || !frameSettler_.isIdle())
        log(QStringLiteral("stop"), recordTarget(), Level::info,
            {{QStringLiteral("discard_pending"), discardPending},
             {QStringLiteral("stop_stream"), stopStream},
             {QStringLiteral("has_pending"), frameSettler_.pendingCandidate().has_value()},
             {QStringLiteral("in_flight"), frameSettler_.inFlightCommitCount()}});
    ++generation_;
    isFrozen_ = false;
    settleTimer_.cancel();
    settleTimer_ = {};
    std::vector<std::function<void()>> waiters;
    if (discardPending) waiters = frameSettler_.discard();
    turnTimeProvider_ = {};
    activeTarget_.reset();
    std::shared_ptr<WindowCaptureStream> previous = std::exchange(stream_, nullptr);
    WindowChangeFrameSettler<PendingCandidate>::call(waiters);
    return stopStream ? previous : nullptr;
}

void WindowChangeMonitor::handleStreamError(std::exception_ptr error, qint64 streamGeneration) {
    // A late error of a stream that was already replaced or stopped must not tear down the
    // running one.
    if (streamGeneration != generation_) return;
    const std::optional<Target> target = recordTarget();
    ++metrics_.streamErrors;
    invalidate(true, false);
    QVariantMap fields = errorFields(error);
    fields.insert(QStringLiteral("reason"), QStringLiteral("did_stop_with_error"));
    log(QStringLiteral("stream_error"), target, Level::error, fields);
}

QCoro::Task<void> WindowChangeMonitor::flushPending(QString captureMethod, double timeout) {
    AsyncChannel<bool> done;
    std::weak_ptr<WindowChangeMonitor> weak = weak_from_this();
    callbackQueue_->async([weak, done, captureMethod, timeout] {
        auto self = weak.lock();
        if (!self) {
            done.send(true);
            return;
        }
        const std::optional<Target> target = self->recordTarget();
        const Clock::Duration began = self->clock_.uptime();
        auto resumed = std::make_shared<bool>(false);
        self->isFrozen_ = true;
        self->settleTimer_.cancel();
        self->settleTimer_ = {};
        log(QStringLiteral("flush_requested"), target, Level::info,
            {{QStringLiteral("capture_method"), captureMethod},
             {QStringLiteral("has_pending"), self->frameSettler_.pendingCandidate().has_value()},
             {QStringLiteral("in_flight"), self->frameSettler_.inFlightCommitCount()}});
        if (auto candidate = self->frameSettler_.take()) self->commitCandidate(std::move(*candidate), captureMethod);

        Clock* clock = &self->clock_;
        auto complete = [resumed, done, target, captureMethod, began, clock] {
            if (*resumed) return;
            *resumed = true;
            const double waited = std::chrono::duration<double>(clock->uptime() - began).count();
            log(QStringLiteral("flush_complete"), target, Level::info,
                {{QStringLiteral("capture_method"), captureMethod},
                 {QStringLiteral("flush_wait_ms"), std::max<qint64>(0, milliseconds(waited))}});
            done.send(true);
        };
        const auto waiters = self->frameSettler_.addFlushWaiter(complete);
        const double clamped = std::max(timeout, 0.0);
        self->callbackQueue_->asyncAfter(
            Clock::fromSeconds(clamped), [weak, resumed, complete, target, captureMethod, clamped] {
                if (*resumed) return;
                auto self = weak.lock();
                log(QStringLiteral("flush_timeout"), target, Level::warn,
                    {{QStringLiteral("capture_method"), captureMethod},
                     {QStringLiteral("timeout_ms"), milliseconds(clamped)},
                     {QStringLiteral("has_pending"), self && self->frameSettler_.pendingCandidate().has_value()},
                     {QStringLiteral("in_flight"), self ? self->frameSettler_.inFlightCommitCount() : 0}});
                complete();
            });
        WindowChangeFrameSettler<PendingCandidate>::call(waiters);
    });
    const std::optional<bool> finished = co_await done.next();
    Q_UNUSED(finished);
}

QCoro::Task<void> WindowChangeMonitor::stopAndWait(bool discardPending, double timeout) {
    using Stopped = std::pair<std::shared_ptr<WindowCaptureStream>, std::optional<Target>>;
    AsyncChannel<Stopped> stopped;
    std::weak_ptr<WindowChangeMonitor> weak = weak_from_this();
    callbackQueue_->async([weak, stopped, discardPending] {
        auto self = weak.lock();
        if (!self) {
            stopped.send({});
            return;
        }
        const std::optional<Target> target = self->recordTarget();
        stopped.send({self->invalidate(discardPending, true), target});
    });
    const std::optional<Stopped> result = co_await stopped.next();
    if (!result || !result->first) co_return;
    std::shared_ptr<WindowCaptureStream> stream = result->first;
    auto race = awaitWithTimeout(
        timeout,
        [stream](std::function<void()> completion) {
            stream->stopCapture([completion](std::exception_ptr) { completion(); });
        },
        clock_);
    const bool timedOut = co_await std::move(race);
    if (!timedOut) co_return;
    AsyncChannel<bool> recorded;
    const std::optional<Target> target = result->second;
    callbackQueue_->async([recorded, target, timeout] {
        log(QStringLiteral("stop_timeout"), target, Level::warn,
            {{QStringLiteral("timeout_ms"), milliseconds(std::max(timeout, 0.0))}});
        recorded.send(true);
    });
    const std::optional<bool> done = co_await recorded.next();
    Q_UNUSED(done);
}

QCoro::Task<WindowChangeMonitorMetrics> WindowChangeMonitor::snapshotMetrics() {
    AsyncChannel<WindowChangeMonitorMetrics> snapshot;
    std::weak_ptr<WindowChangeMonitor> weak = weak_from_this();
    callbackQueue_->async([weak, snapshot] {
        auto self = weak.lock();
        snapshot.send(self ? self->metrics_ : WindowChangeMonitorMetrics{});
    });
    const std::optional<WindowChangeMonitorMetrics> metrics = co_await snapshot.next();
    co_return metrics.value_or(WindowChangeMonitorMetrics{});
}

void WindowChangeMonitor::dropComplete(const QString& reason, const std::optional<Target>& target) {
    ++metrics_.completeDroppedReasons[reason];
    log(QStringLiteral("complete_dropped"), target, Level::warn, {{QStringLiteral("reason"), reason}});
}

void WindowChangeMonitor::handleFrame(const CaptureFrame& frame) {
    if (!frame.status) return;
    if (*frame.status == int(CaptureFrameStatus::idle)) {
        ++metrics_.idleCount;
        return;
    }
    if (*frame.status != int(CaptureFrameStatus::complete)) return;
    ++metrics_.completeCount;
    if (isFrozen_) return dropComplete(QStringLiteral("frozen"), recordTarget());
    if (startupGate_.shouldDrop(clock_.now())) {
        ++metrics_.startupDuplicatesDropped;
        return;
    }
    if (!activeTarget_) return dropComplete(QStringLiteral("missing_target"), lastTarget_);
    if (!turnTimeProvider_) return dropComplete(QStringLiteral("missing_turn_time"), activeTarget_);
    const double capturedAtSec = turnTimeProvider_();
    if (!frame.image) return dropComplete(QStringLiteral("missing_image_buffer"), activeTarget_);
    if (frame.image->isNull()) return dropComplete(QStringLiteral("cgimage_failed"), activeTarget_);
    if (frameSettler_.offer(PendingCandidate{*activeTarget_, *frame.image, frame.dirtyRects, capturedAtSec}))
        ++metrics_.debouncedCandidates;
    scheduleSettle();
}

void WindowChangeMonitor::scheduleSettle() {
    settleTimer_.cancel();
    std::weak_ptr<WindowChangeMonitor> weak = weak_from_this();
    settleTimer_ = callbackQueue_->asyncAfter(Clock::fromSeconds(settleInterval_), [weak] {
        if (auto self = weak.lock()) self->settleDidFire();
    });
}

void WindowChangeMonitor::settleDidFire() {
    settleTimer_ = {};
    if (auto candidate = frameSettler_.take())
        commitCandidate(std::move(*candidate), QString::fromLatin1(settledCaptureMethod));
}

void WindowChangeMonitor::commitCandidate(PendingCandidate candidate, const QString& captureMethod) {
    frameSettler_.beginCommit();
    const auto callback = onSettledFrame_;
    std::weak_ptr<WindowChangeMonitor> weak = weak_from_this();
    std::shared_ptr<Executor> callbackExecutor = callbackQueue_->executor();
    encodingQueue_->async([weak, callbackExecutor, candidate = std::move(candidate), captureMethod, callback] {
        const auto finish = [weak] {
            if (auto self = weak.lock()) self->finishCommit();
        };
        const QVariantMap dirtyFields{{QStringLiteral("dirty_rects"), qint64(candidate.dirtyRects.size())},
                                      {QStringLiteral("dirty_area"), dirtyArea(candidate.dirtyRects)}};
        const auto scaled = ScreenCaptureManager::scaledImage(candidate.image, kMaxDimension);
        const auto jpeg = scaled ? ScreenCaptureManager::jpegData(*scaled, kJPEGQuality) : std::nullopt;
        if (!jpeg) {
            callbackExecutor->post([weak, candidate, captureMethod, finish] {
                if (auto self = weak.lock()) ++self->metrics_.encodeFailures;
                log(QStringLiteral("encode_failed"), candidate.target, Level::warn,
                    {{QStringLiteral("capture_method"), captureMethod},
                     {QStringLiteral("captured_at_sec"), candidate.capturedAtSec},
                     {QStringLiteral("dirty_rects"), qint64(candidate.dirtyRects.size())}});
                finish();
            });
            return;
        }
        QuickAnswerFrame frame;
        frame.frameId = QStringLiteral("frm_") + newUuidUpper();
        frame.imageBase64 = QString::fromLatin1(jpeg->toBase64());
        frame.context = candidate.target.context;
        frame.context.captureMethod = captureMethod;
        frame.capturedAtSec = candidate.capturedAtSec;
        const qint64 bytes = jpeg->size();
        callbackExecutor->post([weak, candidate, captureMethod, frameId = frame.frameId, bytes, dirtyFields] {
            if (auto self = weak.lock()) {
                WindowChangeMonitorMetrics& m = self->metrics_;
                ++m.encodedFrameCount;
                m.totalJPEGBytes += bytes;
                m.maxJPEGBytes = std::max(m.maxJPEGBytes, bytes);
                if (captureMethod == QLatin1String(pushToTalkFlushMethod))
                    ++m.flushedCaptures;
                else
                    ++m.settledCaptures;
            }
            QVariantMap fields = dirtyFields;
            fields.insert({{QStringLiteral("frame_id_hash"), sha256Hex(frameId)},
                           {QStringLiteral("capture_method"), captureMethod},
                           {QStringLiteral("captured_at_sec"), candidate.capturedAtSec},
                           {QStringLiteral("buffer_width"), qint64(candidate.image.width())},
                           {QStringLiteral("buffer_height"), qint64(candidate.image.height())},
                           {QStringLiteral("bytes"), bytes}});
            log(QStringLiteral("commit"), candidate.target, Level::info, fields);
        });
        Executor::main()->post([callback, frame, callbackExecutor, finish] {
            if (callback) callback(frame);
            callbackExecutor->post(finish);
        });
    });
}

void WindowChangeMonitor::finishCommit() {
    WindowChangeFrameSettler<PendingCandidate>::call(frameSettler_.finishCommit());
}

} // namespace ostrel
