// The native shutter: full-resolution recaptures of settled stream frames, one physical capture at
// a time on its own queue, one request waiting, 0.3 s between starts.

#include "quickanswer/AttentionFrameCache.h"

#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QPointer>

namespace ostrel {

namespace {
quint64 uptimeNanoseconds() { return quint64(Clock::shared().uptime().count()); }

QARectCodable rectOf(const CGRect& rect) {
    const CGRect r = rect.standardized();
    return {r.minX(), r.minY(), r.width(), r.height()};
}
} // namespace

double AttentionFrameCache::realignedTurnTime(double turnTimeSec, quint64 enteredAtUptime, quint64 startUptime,
                                              quint64 endUptime) {
    const quint64 mid = endUptime > startUptime ? startUptime + (endUptime - startUptime) / 2 : startUptime;
    // Signed: a capture can in principle start before the request's recorded entry.
    const double shift = mid >= enteredAtUptime ? double(mid - enteredAtUptime) : -double(enteredAtUptime - mid);
    return turnTimeSec + shift / 1e9;
}

AttentionFrameCache::AlignedRecaptureOutcome
AttentionFrameCache::requestAlignedRecapture(PendingShutterRequest request) {
    assertMainThread();
    if (!nativeRetentionEnabled_) return AlignedRecaptureOutcome::skippedRetentionOff;
    if (lastAlignedRecaptureAt_ && Clock::shared().uptime() - *lastAlignedRecaptureAt_ < alignedRecaptureSpacing)
        return AlignedRecaptureOutcome::skippedThrottled;
    if (request.snapshot.isOwnApplication()) return AlignedRecaptureOutcome::captureFailed;
    if (physicalShutterSequence_) {
        std::optional<PendingShutterRequest> replaced = std::exchange(pendingShutter_, std::move(request));
        if (replaced) {
            ++counters_.alignedRecaptureCoalescedCount;
            if (replaced->onDegraded) replaced->onDegraded(AlignedRecaptureOutcome::coalesced);
        }
        return AlignedRecaptureOutcome::pending;
    }
    startShutter(std::move(request));
    return AlignedRecaptureOutcome::captured;
}

void AttentionFrameCache::startShutter(PendingShutterRequest request) {
    assertMainThread();
    lastAlignedRecaptureAt_ = Clock::shared().uptime();
    const quint64 sequence = ++shutterSequence_; // wraps
    inFlightShutterSequence_ = sequence;
    physicalShutterSequence_ = sequence;
    // Made now, so the screen-recording permission is read at the request.
    std::function<std::optional<QImage>()> capture = makeShutterCapture_(request.snapshot);
    inFlightShutter_ = std::move(request);
    QPointer<AttentionFrameCache> guard(this);
    shutterQueue_->async([guard, capture = std::move(capture), sequence] {
        const quint64 start = uptimeNanoseconds();
        std::optional<QImage> image = capture ? capture() : std::nullopt;
        const quint64 end = uptimeNanoseconds();
        Executor::main()->post([guard, image = std::move(image), sequence, start, end] {
            if (guard) guard->handleShutterResult(image, sequence, start, end);
        });
    });
}

void AttentionFrameCache::handleShutterResult(std::optional<QImage> image, quint64 sequence, quint64 startUptime,
                                              quint64 endUptime) {
    assertMainThread();
    if (physicalShutterSequence_ != sequence) return;
    physicalShutterSequence_.reset();
    if (inFlightShutterSequence_ == sequence) {
        inFlightShutterSequence_.reset();
        std::optional<PendingShutterRequest> request = std::exchange(inFlightShutter_, std::nullopt);
        if (request) {
            if (nativeRetentionEnabled_ && request->generation == nativeRetentionGeneration_)
                handleShutterImage(std::move(image), *request, startUptime, endUptime);
            else
                ++counters_.alignedRecaptureAbandonedCount;
        }
    }
    drainPendingShutter();
}

void AttentionFrameCache::handleShutterImage(std::optional<QImage> image, const PendingShutterRequest& request,
                                             quint64 startUptime, quint64 endUptime) {
    if (!image || image->isNull()) {
        ++counters_.alignedRecaptureFailureCount;
        counters_.lastAlignedNativePixelSize = QSize();
        if (request.onDegraded) request.onDegraded(AlignedRecaptureOutcome::captureFailed);
        return;
    }
    const QString frameID = QStringLiteral("frm_") + newUuidUpper();
    const double capturedAtSec =
        realignedTurnTime(request.turnTimeSec, request.enteredAtUptime, startUptime, endUptime);
    sckFallbacksByFrameID_.insert(frameID, SCKFallback{request.generation, request.onDegraded});

    VisualFrameContext context;
    context.windowKey = request.snapshot.windowKey;
    context.windowTitle = request.snapshot.windowTitle;
    context.processName = request.snapshot.processName;
    context.bundleId = request.snapshot.bundleId;
    context.browserUrl = request.snapshot.browserUrl;
    context.windowBounds = rectOf(request.snapshot.bounds);
    context.screenBounds = rectOf(request.snapshot.screenBounds);
    context.captureMethod = QStringLiteral("cg_window_sck_settled");

    QPointer<AttentionFrameCache> guard(this);
    UploadEncoding upload;
    upload.completion = [guard, frameID, onEncoded = request.onEncoded, context,
                         capturedAtSec](UploadEncodeOutcome outcome, quint64 generation) {
        if (guard)
            guard->uploadEncodeCompleted(std::move(outcome), generation, frameID, onEncoded, context, capturedAtSec);
    };
    if (retainNativeFrame(*image, frameID, std::move(upload))) {
        ++counters_.alignedRecaptureCount;
    } else {
        ++counters_.alignedRecaptureFailureCount;
        fireSCKFallback(frameID, AlignedRecaptureOutcome::captureFailed);
    }
}

void AttentionFrameCache::uploadEncodeCompleted(UploadEncodeOutcome outcome, quint64 generation, const QString& frameID,
                                                const std::function<void(const QuickAnswerFrame&)>& onEncoded,
                                                const VisualFrameContext& context, double capturedAtSec) {
    assertMainThread();
    if (!nativeRetentionEnabled_ || generation != nativeRetentionGeneration_) {
        removeFrames(QSet<QString>{frameID});
        sckFallbacksByFrameID_.remove(frameID);
        return;
    }
    if (!outcome) {
        ++counters_.alignedRecaptureFailureCount;
        removeFrames(QSet<QString>{frameID});
        fireSCKFallback(frameID, AlignedRecaptureOutcome::encodeFailed);
        return;
    }
    sckFallbacksByFrameID_.remove(frameID);
    QuickAnswerFrame frame;
    frame.frameId = frameID;
    frame.imageBase64 = *outcome;
    frame.context = context;
    frame.capturedAtSec = capturedAtSec;
    if (onEncoded) onEncoded(frame);
}

void AttentionFrameCache::fireSCKFallback(const QString& frameID, AlignedRecaptureOutcome outcome) {
    const std::optional<SCKFallback> fallback =
        sckFallbacksByFrameID_.contains(frameID) ? std::optional(sckFallbacksByFrameID_.take(frameID)) : std::nullopt;
    if (fallback && nativeRetentionEnabled_ && fallback->generation == nativeRetentionGeneration_ &&
        fallback->onDegraded)
        fallback->onDegraded(outcome);
}

void AttentionFrameCache::drainPendingShutter() {
    std::optional<PendingShutterRequest> request = std::exchange(pendingShutter_, std::nullopt);
    if (!request) return;
    if (!nativeRetentionEnabled_ || request->generation != nativeRetentionGeneration_) {
        ++counters_.alignedRecaptureAbandonedCount;
        return;
    }
    if (lastAlignedRecaptureAt_ && Clock::shared().uptime() - *lastAlignedRecaptureAt_ < alignedRecaptureSpacing) {
        if (request->onDegraded) request->onDegraded(AlignedRecaptureOutcome::skippedThrottled);
        return;
    }
    startShutter(std::move(*request));
}

void AttentionFrameCache::abandonShutters() {
    if (inFlightShutter_) ++counters_.alignedRecaptureAbandonedCount;
    if (pendingShutter_) ++counters_.alignedRecaptureAbandonedCount;
    inFlightShutterSequence_.reset();
    inFlightShutter_.reset();
    pendingShutter_.reset();
}

} // namespace ostrel
