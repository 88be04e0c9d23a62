#pragma once
// The window images (frames) an attention capture collects, per window key. A clean window's
// cached frame is handed back instead of capturing it again; any application becoming active
// marks every cached window dirty. Frames are uploaded as JPEG of at most 1280 px at quality
// 0.75 in Base64. While native retention is on, each capture's full-resolution image also waits
// in a bounded registry to be encoded off the GUI thread as a native JPEG (quality 0.85), which
// the pointing step uses, and settled stream frames can be recaptured at full resolution by the
// native shutter: one physical capture at a time, one waiting request, 0.3 s between starts.
//
// One cache for the process; everything but the registry is touched on the GUI thread only.
// Every retention switch raises a generation, and work of an older generation delivers nothing.

#include "backend/QuickAnswerAttentionEvidence.h"
#include "gaze/AttentionRecords.h"
#include "gaze/NativeRawFrameRegistry.h"
#include "quickanswer/DictalinePinnedEvidence.h"
#include "runtime/Clock.h"
#include "runtime/SerialQueue.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class AttentionFrameCache : public QObject {
    Q_OBJECT
public:
    static constexpr int uploadMaxDimension = 1280;
    static constexpr double uploadJPEGQuality = 0.75;
    static constexpr double nativeJPEGQuality = 0.85;
    // The turn time of a recaptured frame: the requested one moved by the time from the request
    // to the middle of the physical capture (uptimes in ns).
    static double realignedTurnTime(double turnTimeSec, quint64 enteredAtUptime, quint64 startUptime,
                                    quint64 endUptime);

    static constexpr Clock::Duration recaptureDedupe = std::chrono::milliseconds(30);
    static constexpr Clock::Duration alignedRecaptureSpacing = std::chrono::milliseconds(300);

    enum class AlignedRecaptureOutcome {
        captured,
        pending,
        coalesced,
        skippedRetentionOff,
        skippedThrottled,
        captureFailed,
        encodeFailed
    };
    static QString toString(AlignedRecaptureOutcome outcome);
    static std::optional<AlignedRecaptureOutcome> alignedRecaptureOutcomeFromString(const QString& text);

    // The Base64 upload JPEG, or none.
    using UploadEncodeOutcome = std::optional<QString>;

    struct UploadEncoding {
        int maxDimension = uploadMaxDimension;
        double quality = uploadJPEGQuality;
        // GUI thread, with the outcome and the generation of the request.
        std::function<void(UploadEncodeOutcome, quint64 generation)> completion;
    };

    struct PendingShutterRequest {
        double turnTimeSec = 0; // the turn time the stream frame stands for
        AttentionWindowSnapshot snapshot;
        quint64 enteredAtUptime = 0; // ns
        quint64 generation = 0;
        std::function<void(const QuickAnswerFrame&)> onEncoded;
        std::function<void(AlignedRecaptureOutcome)> onDegraded;
    };

    explicit AttentionFrameCache(QObject* parent = nullptr);
    ~AttentionFrameCache() override;

    // Made on first use on the GUI thread; kept for the life of the process.
    static AttentionFrameCache& shared();

    void markCachedWindowsDirty();
    // A cached frame of the window (the frontmost one without a snapshot) unless it is dirty or
    // `force`, else a new capture, appended; none for this application's windows or when nothing
    // can be captured. A window captured less than 0.03 s ago is never captured again.
    std::optional<QuickAnswerFrame> captureFrame(bool force, const std::optional<AttentionWindowSnapshot>& snapshot,
                                                 bool log, double capturedAtSec);
    // A new capture that is neither looked up nor kept in the cache (its full-resolution image
    // still goes to native retention).
    std::optional<QuickAnswerFrame> captureUncachedFrame(const AttentionWindowSnapshot& snapshot,
                                                         const QString& captureMethod, double capturedAtSec);
    void append(const QuickAnswerFrame& frame, bool log);
    void removeFrames(const QSet<QString>& frameIDs);
    void removeFrames(const QList<QString>& frameIDs);
    QList<QuickAnswerFrame> allFrames() const;
    QList<QuickAnswerFrame> frames(const QString& windowKey) const;
    std::optional<QuickAnswerFrame> latestFrame(const QString& windowKey) const;
    // Forgets every frame and all native and shutter state; retention stays as it is.
    void reset();

    void setNativeRetentionEnabled(bool enabled);
    bool nativeRetentionEnabled() const { return nativeRetentionEnabled_; }
    quint64 nativeRetentionGeneration() const { return nativeRetentionGeneration_; }
    // Keeps the image for native encoding and starts it; false when retention is off or the
    // registry did not keep it.
    bool retainNativeFrame(const QImage& image, const QString& frameID,
                           std::optional<UploadEncoding> uploadEncoding = std::nullopt);
    bool hasNativeEncodingSource(const QString& frameID) const;
    std::optional<DictalineNativeFrameSource> nativeSource(const QString& frameID) const;
    bool isNativeFrameResolved(const QString& frameID) const { return resolvedNativeFrameIDs_.contains(frameID); }
    qint64 pendingNativeEncodeCount() const { return pendingNativeEncodeCount_; }
    const NativeRawFrameRegistry& pendingNativeRaws() const { return *pendingNativeRaws_; }

    // ---- The native shutter ----
    // Makes a recapture request for a settled stream frame of `snapshot`: refused at once
    // (retention off, throttled, own window), parked while a capture runs (a parked request it
    // replaces is told it was coalesced), or started.
    AlignedRecaptureOutcome requestAlignedRecapture(PendingShutterRequest request);
    void startShutter(PendingShutterRequest request);
    bool isShutterRunning() const { return physicalShutterSequence_.has_value(); }
    bool hasPendingShutter() const { return pendingShutter_.has_value(); }
    std::optional<Clock::Duration> lastAlignedRecaptureAt() const { return lastAlignedRecaptureAt_; }

    struct Counters {
        qint64 alignedRecaptureCount = 0;
        qint64 alignedRecaptureFailureCount = 0;
        qint64 alignedRecaptureCoalescedCount = 0;
        qint64 alignedRecaptureAbandonedCount = 0;
        QSize lastAlignedNativePixelSize;
    };
    const Counters& counters() const { return counters_; }

    // Makes, on the GUI thread, the capture the shutter then runs on its queue (a window image
    // through the screen-capture manager by default); tests replace it to hold a capture open.
    void setShutterCaptureForTesting(
        std::function<std::function<std::optional<QImage>()>(const AttentionWindowSnapshot&)> makeCapture);

private:
    struct SCKFallback {
        quint64 generation = 0;
        std::function<void(AlignedRecaptureOutcome)> onDegraded;
    };

    std::optional<QuickAnswerFrame> captureWindow(const AttentionWindowSnapshot& snapshot, const QString& captureMethod,
                                                  double capturedAtSec, QImage* fullResolution) const;
    void clearNativeState();
    void resolveNativeEncoding(quint64 generation, const QString& frameID, bool delivered);

    void handleShutterResult(std::optional<QImage> image, quint64 sequence, quint64 startUptime, quint64 endUptime);
    void handleShutterImage(std::optional<QImage> image, const PendingShutterRequest& request, quint64 startUptime,
                            quint64 endUptime);
    void uploadEncodeCompleted(UploadEncodeOutcome outcome, quint64 generation, const QString& frameID,
                               const std::function<void(const QuickAnswerFrame&)>& onEncoded,
                               const VisualFrameContext& context, double capturedAtSec);
    void fireSCKFallback(const QString& frameID, AlignedRecaptureOutcome outcome);
    void drainPendingShutter();
    void abandonShutters();

    QHash<QString, QList<QuickAnswerFrame>> framesByWindowKey_;
    QList<QuickAnswerFrame> framesWithoutWindowKey_;
    QHash<QString, DictalineNativeFrameSource> nativeSourcesByID_;
    QSet<QString> resolvedNativeFrameIDs_;
    std::shared_ptr<NativeRawFrameRegistry> pendingNativeRaws_;
    bool nativeRetentionEnabled_ = false;
    std::optional<Clock::Duration> lastAlignedRecaptureAt_;
    quint64 nativeRetentionGeneration_ = 0;
    quint64 shutterSequence_ = 0;
    std::optional<quint64> inFlightShutterSequence_;
    std::optional<PendingShutterRequest> inFlightShutter_;
    std::optional<quint64> physicalShutterSequence_;
    std::optional<PendingShutterRequest> pendingShutter_;
    QHash<QString, SCKFallback> sckFallbacksByFrameID_;
    QSet<QString> dirtyWindowKeys_;
    QHash<QString, Clock::Duration> lastCaptureTimeByWindowKey_;
    qint64 pendingNativeEncodeCount_ = 0;
    Counters counters_;

    std::function<std::function<std::optional<QImage>()>(const AttentionWindowSnapshot&)> makeShutterCapture_;
    // Shared with queued work that may finish after the cache is gone.
    std::shared_ptr<SerialQueue> encodeQueue_;
    std::shared_ptr<SerialQueue> shutterQueue_;
};

} // namespace ostrel
