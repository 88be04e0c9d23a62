#include "quickanswer/AttentionFrameCache.h"

#include "capture/RecentImageEncodings.h"
#include "capture/ScreenCaptureManager.h"
#include "gaze/GazeDisplayBinding.h"
#include "platform/Devices.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

#include <QPointer>
#include <algorithm>

namespace ostrel {

namespace {

QString newFrameID() { return QStringLiteral("frm_") + newUuidUpper(); }

Clock::Duration uptimeNow() { return Clock::shared().uptime(); }

QARectCodable rectCodable(const CGRect& rect) {
    const CGRect r = rect.standardized();
    return {r.minX(), r.minY(), r.width(), r.height()};
}

} // namespace

// ---- Outcomes ----

QString AttentionFrameCache::toString(AlignedRecaptureOutcome outcome) {
    switch (outcome) {
    case AlignedRecaptureOutcome::captured:
        return QStringLiteral("captured");
    case AlignedRecaptureOutcome::pending:
        return QStringLiteral("pending");
    case AlignedRecaptureOutcome::coalesced:
        return QStringLiteral("coalesced");
    case AlignedRecaptureOutcome::skippedRetentionOff:
        return QStringLiteral("skipped_retention_off");
    case AlignedRecaptureOutcome::skippedThrottled:
        return QStringLiteral("skipped_throttled");
    case AlignedRecaptureOutcome::captureFailed:
        return QStringLiteral("capture_failed");
    case AlignedRecaptureOutcome::encodeFailed:
        return QStringLiteral("encode_failed");
    }
    return {};
}

std::optional<AttentionFrameCache::AlignedRecaptureOutcome>
AttentionFrameCache::alignedRecaptureOutcomeFromString(const QString& text) {
    for (auto outcome :
         {AlignedRecaptureOutcome::captured, AlignedRecaptureOutcome::pending, AlignedRecaptureOutcome::coalesced,
          AlignedRecaptureOutcome::skippedRetentionOff, AlignedRecaptureOutcome::skippedThrottled,
          AlignedRecaptureOutcome::captureFailed, AlignedRecaptureOutcome::encodeFailed})
        if (toString(outcome) == text) return outcome;
    return std::nullopt;
}

// ---- Life ----

AttentionFrameCache::AttentionFrameCache(QObject* parent)
    : QObject(parent), pendingNativeRaws_(std::make_shared<NativeRawFrameRegistry>()),
      encodeQueue_(std::make_shared<SerialQueue>(QStringLiteral("com.ostrel.attention.native-frame-encode"))),
      shutterQueue_(std::make_shared<SerialQueue>(QStringLiteral("com.ostrel.attention.native-shutter"))) {
    makeShutterCapture_ = [](const AttentionWindowSnapshot& snapshot) {
        return ScreenCaptureManager::shared().captureRect(snapshot.windowId, snapshot.bounds);
    };
    // Any application coming to the front may have changed what every cached window shows.
    QPointer<AttentionFrameCache> guard(this);
    connect(&Platform::shared().workspace(), &Workspace::didActivateApplication, this, [guard] {
        Executor::main()->post([guard] {
            if (guard) guard->markCachedWindowsDirty();
        });
    });
}

AttentionFrameCache::~AttentionFrameCache() = default;

AttentionFrameCache& AttentionFrameCache::shared() {
    assertMainThread();
    return ServiceRegistry::instance().resolve<AttentionFrameCache>(
        [] { return std::make_shared<AttentionFrameCache>(); });
}

void AttentionFrameCache::setShutterCaptureForTesting(
    std::function<std::function<std::optional<QImage>()>(const AttentionWindowSnapshot&)> makeCapture) {
    makeShutterCapture_ = std::move(makeCapture);
}

// ---- Frames ----

void AttentionFrameCache::markCachedWindowsDirty() {
    assertMainThread();
    for (auto it = framesByWindowKey_.cbegin(); it != framesByWindowKey_.cend(); ++it)
        dirtyWindowKeys_.insert(it.key());
}

std::optional<QuickAnswerFrame> AttentionFrameCache::captureWindow(const AttentionWindowSnapshot& snapshot,
                                                                   const QString& captureMethod, double capturedAtSec,
                                                                   QImage* fullResolution) const {
    const Platform& platform = Platform::shared();
    if (!platform.devices().screenRecordingAllowed()) return std::nullopt;
    const std::optional<QImage> image = platform.windowServer().windowImage(snapshot.windowId, snapshot.bounds);
    if (!image || image->isNull()) return std::nullopt;
    const std::optional<QString> base64 =
        RecentImageEncodings::shared().jpegBase64(*image, uploadMaxDimension, uploadJPEGQuality);
    if (!base64) return std::nullopt;
    QuickAnswerFrame frame;
    frame.frameId = newFrameID();
    frame.imageBase64 = *base64;
    frame.context.windowKey = snapshot.windowKey;
    frame.context.windowTitle = snapshot.windowTitle;
    frame.context.processName = snapshot.processName;
    frame.context.bundleId = snapshot.bundleId;
    frame.context.browserUrl = snapshot.browserUrl;
    frame.context.windowBounds = rectCodable(snapshot.bounds);
    frame.context.screenBounds = rectCodable(snapshot.screenBounds);
    frame.context.captureMethod = captureMethod;
    frame.capturedAtSec = capturedAtSec;
    if (fullResolution) *fullResolution = *image;
    return frame;
}

std::optional<QuickAnswerFrame> AttentionFrameCache::captureFrame(bool force,
                                                                  const std::optional<AttentionWindowSnapshot>& given,
                                                                  bool log, double capturedAtSec) {
    assertMainThread();
    std::optional<AttentionWindowSnapshot> snapshot = given;
    if (!snapshot) {
        ScreenCaptureManager& screens = ScreenCaptureManager::shared();
        const std::optional<ScreenCaptureManager::WindowInfo> front = screens.frontmostWindowInfo();
        if (!front) return std::nullopt;
        AttentionWindowSnapshot made;
        made.windowId = front->windowID;
        made.windowTitle = front->title;
        made.processName = front->processName;
        made.bundleId = front->bundleID;
        made.browserUrl = screens.browserURL(front->bundleID, front->ownerPID, front->windowID);
        made.bounds = front->bounds;
        made.screenBounds = screenFrameContaining(front->bounds);
        made.windowKey = attentionWindowKey(front->bundleID.value_or(QString()), front->windowID,
                                            front->title.value_or(QString()), made.browserUrl);
        snapshot = made;
    }
    if (snapshot->isOwnApplication()) return std::nullopt;
    const QString& key = snapshot->windowKey;
    if (!force && !dirtyWindowKeys_.contains(key))
        if (std::optional<QuickAnswerFrame> cached = latestFrame(key)) return cached;
    if (const auto last = lastCaptureTimeByWindowKey_.constFind(key);
        last != lastCaptureTimeByWindowKey_.cend() && uptimeNow() - *last < recaptureDedupe)
        if (std::optional<QuickAnswerFrame> cached = latestFrame(key)) return cached;

    QImage fullResolution;
    std::optional<QuickAnswerFrame> frame =
        captureWindow(*snapshot, QStringLiteral("cg_window_static"), capturedAtSec, &fullResolution);
    if (!frame) return std::nullopt;
    retainNativeFrame(fullResolution, frame->frameId);
    append(*frame, log);
    return frame;
}

std::optional<QuickAnswerFrame> AttentionFrameCache::captureUncachedFrame(const AttentionWindowSnapshot& snapshot,
                                                                          const QString& captureMethod,
                                                                          double capturedAtSec) {
    assertMainThread();
    if (snapshot.isOwnApplication()) return std::nullopt;
    QImage fullResolution;
    std::optional<QuickAnswerFrame> frame = captureWindow(snapshot, captureMethod, capturedAtSec, &fullResolution);
    if (frame) retainNativeFrame(fullResolution, frame->frameId);
    return frame;
}

void AttentionFrameCache::append(const QuickAnswerFrame& frame, bool) {
    assertMainThread();
    if (nativeRetentionEnabled_ && !nativeSourcesByID_.contains(frame.frameId))
        nativeSourcesByID_.insert(frame.frameId, DictalineNativeFrameSource::unavailable());
    if (!frame.context.windowKey) {
        framesWithoutWindowKey_.append(frame);
        return;
    }
    const QString& key = *frame.context.windowKey;
    framesByWindowKey_[key].append(frame);
    dirtyWindowKeys_.remove(key);
    lastCaptureTimeByWindowKey_.insert(key, uptimeNow());
}

void AttentionFrameCache::removeFrames(const QList<QString>& frameIDs) {
    removeFrames(QSet<QString>(frameIDs.cbegin(), frameIDs.cend()));
}

void AttentionFrameCache::removeFrames(const QSet<QString>& ids) {
    assertMainThread();
    if (ids.isEmpty()) return;
    pendingNativeRaws_->remove(ids);
    for (const QString& id : ids) {
        nativeSourcesByID_.remove(id);
        resolvedNativeFrameIDs_.remove(id);
    }
    const auto removed = [&](const QuickAnswerFrame& frame) { return ids.contains(frame.frameId); };
    for (auto it = framesByWindowKey_.begin(); it != framesByWindowKey_.end();) {
        it->removeIf(removed);
        if (!it->isEmpty()) {
            ++it;
            continue;
        }
        dirtyWindowKeys_.remove(it.key());
        lastCaptureTimeByWindowKey_.remove(it.key());
        it = framesByWindowKey_.erase(it);
    }
    framesWithoutWindowKey_.removeIf(removed);
}

QList<QuickAnswerFrame> AttentionFrameCache::allFrames() const {
    QList<QuickAnswerFrame> all = framesWithoutWindowKey_;
    for (const QList<QuickAnswerFrame>& list : framesByWindowKey_) all.append(list);
    std::sort(all.begin(), all.end(), attentionFrameOrder);
    return all;
}

QList<QuickAnswerFrame> AttentionFrameCache::frames(const QString& windowKey) const {
    QList<QuickAnswerFrame> list = framesByWindowKey_.value(windowKey);
    std::sort(list.begin(), list.end(), attentionFrameOrder);
    return list;
}

std::optional<QuickAnswerFrame> AttentionFrameCache::latestFrame(const QString& windowKey) const {
    const auto it = framesByWindowKey_.constFind(windowKey);
    if (it == framesByWindowKey_.cend() || it->isEmpty()) return std::nullopt;
    return *std::max_element(it->cbegin(), it->cend(), attentionFrameOrder);
}

void AttentionFrameCache::reset() {
    assertMainThread();
    framesByWindowKey_.clear();
    framesWithoutWindowKey_.clear();
    clearNativeState();
    dirtyWindowKeys_.clear();
    lastCaptureTimeByWindowKey_.clear();
}

// ---- Native retention ----

void AttentionFrameCache::setNativeRetentionEnabled(bool enabled) {
    assertMainThread();
    ++nativeRetentionGeneration_; // wraps
    pendingNativeEncodeCount_ = 0;
    pendingNativeRaws_->setLiveGeneration(enabled ? nativeRetentionGeneration_ : 0);
    nativeRetentionEnabled_ = enabled;
    if (!enabled) clearNativeState();
}

void AttentionFrameCache::clearNativeState() {
    pendingNativeRaws_->removeAll();
    nativeSourcesByID_.clear();
    resolvedNativeFrameIDs_.clear();
    lastAlignedRecaptureAt_.reset();
    sckFallbacksByFrameID_.clear();
    abandonShutters();
}

bool AttentionFrameCache::retainNativeFrame(const QImage& image, const QString& frameID,
                                            std::optional<UploadEncoding> uploadEncoding) {
    assertMainThread();
    if (!nativeRetentionEnabled_) return false;
    counters_.lastAlignedNativePixelSize = image.size();
    const quint64 generation = nativeRetentionGeneration_;
    if (!pendingNativeRaws_->store(image, frameID, generation)) {
        nativeSourcesByID_.insert(frameID, DictalineNativeFrameSource::unavailable());
        return false;
    }
    ++pendingNativeEncodeCount_;

    // The completion stays a GUI-thread object: the encoder only hands the pointer back.
    std::shared_ptr<const UploadEncoding> upload;
    if (uploadEncoding) upload = std::make_shared<const UploadEncoding>(std::move(*uploadEncoding));
    const std::shared_ptr<NativeRawFrameRegistry> registry = pendingNativeRaws_;
    const std::shared_ptr<Executor> queue = encodeQueue_->executor();
    QPointer<AttentionFrameCache> guard(this);
    const auto reportUpload = [guard, upload, generation](UploadEncodeOutcome outcome) {
        Executor::main()->post([guard, upload, generation, outcome] {
            if (guard && upload->completion) upload->completion(outcome, generation);
        });
    };
    auto encode = [registry, frameID, generation, upload, reportUpload]() -> std::optional<NativeAttentionFrame> {
        const std::optional<QImage> raw = registry->claimForEncoding(frameID, generation);
        if (!raw) {
            if (upload) reportUpload(std::nullopt);
            return std::nullopt;
        }
        if (upload)
            reportUpload(RecentImageEncodings::shared().jpegBase64(*raw, upload->maxDimension, upload->quality));
        std::optional<NativeAttentionFrame> candidate;
        if (const std::optional<QByteArray> jpeg = ScreenCaptureManager::jpegData(*raw, nativeJPEGQuality);
            jpeg && !jpeg->isEmpty())
            candidate = NativeAttentionFrame{*jpeg, raw->width(), raw->height()};
        const bool current = registry->liveGeneration() == generation;
        registry->releaseInFlight(frameID);
        if (!current) return std::nullopt;
        return candidate;
    };
    const TaskHandle<std::optional<NativeAttentionFrame>> task =
        spawn([queue, encode]() -> QCoro::Task<std::optional<NativeAttentionFrame>> {
            std::optional<NativeAttentionFrame> result;
            try {
                auto job = runOn(queue, encode);
                result = co_await std::move(job);
            } catch (...) {
                result.reset(); // the queue is gone
            }
            co_return result;
        });
    nativeSourcesByID_.insert(frameID, DictalineNativeFrameSource::encodingTask(task));
    spawn([guard, task, generation, frameID]() -> QCoro::Task<void> {
        bool delivered = false;
        try {
            auto awaited = task.value();
            const std::optional<NativeAttentionFrame> frame = co_await std::move(awaited);
            delivered = frame.has_value();
        } catch (...) {
        }
        if (guard) guard->resolveNativeEncoding(generation, frameID, delivered);
    });
    return true;
}

void AttentionFrameCache::resolveNativeEncoding(quint64 generation, const QString& frameID, bool delivered) {
    if (generation != nativeRetentionGeneration_) return;
    pendingNativeEncodeCount_ = std::max<qint64>(0, pendingNativeEncodeCount_ - 1);
    if (delivered && nativeRetentionEnabled_) resolvedNativeFrameIDs_.insert(frameID);
}

bool AttentionFrameCache::hasNativeEncodingSource(const QString& frameID) const {
    const auto it = nativeSourcesByID_.constFind(frameID);
    return it != nativeSourcesByID_.cend() && it->isEncoding();
}

std::optional<DictalineNativeFrameSource> AttentionFrameCache::nativeSource(const QString& frameID) const {
    const auto it = nativeSourcesByID_.constFind(frameID);
    if (it == nativeSourcesByID_.cend()) return std::nullopt;
    return *it;
}

} // namespace ostrel
