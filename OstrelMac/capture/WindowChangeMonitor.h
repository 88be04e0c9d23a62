#pragma once
// Watches one window of another application through a capture stream while a Quick Answer turn
// (or the pointing step of a dictation turn) records, and hands its owner one still picture each
// time the window changed and then stayed unchanged for the settle interval. The owner can switch
// the watched window, flush what is pending at the end of push-to-talk, stop with a bounded wait
// and read the counters.
//
// Every mutable field lives on the callback queue; the public operations may be called from any
// thread and hop onto it. Pictures reach `onSettledFrame` on the main thread.

#include "backend/QuickAnswerAttentionEvidence.h"
#include "capture/WindowChangeFrameSettler.h"
#include "foundation/AppLogger.h"
#include "platform/WindowServer.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

struct WindowChangeMonitorMetrics {
    qint64 completeCount = 0;
    qint64 idleCount = 0;
    qint64 settledCaptures = 0;
    qint64 flushedCaptures = 0;
    qint64 debouncedCandidates = 0;
    qint64 startupDuplicatesDropped = 0;
    qint64 streamErrors = 0;
    qint64 encodeFailures = 0;
    QHash<QString, qint64> completeDroppedReasons;
    qint64 encodedFrameCount = 0;
    qint64 totalJPEGBytes = 0;
    qint64 maxJPEGBytes = 0;

    friend bool operator==(const WindowChangeMonitorMetrics&, const WindowChangeMonitorMetrics&) = default;
};

class WindowChangeMonitorError : public Error {
public:
    explicit WindowChangeMonitorError(quint32 windowNumber)
        : Error(QStringLiteral("SCK shareable window not found: %1").arg(windowNumber)), windowNumber_(windowNumber) {}
    quint32 windowNumber() const { return windowNumber_; }

private:
    quint32 windowNumber_;
};

class WindowChangeMonitor : public std::enable_shared_from_this<WindowChangeMonitor> {
public:
    struct OutputSize {
        double width = 1;
        double height = 1;
        friend bool operator==(const OutputSize&, const OutputSize&) = default;
    };

    struct Target {
        QString sessionId;
        QString turnId;
        quint32 windowID = 0;
        QString windowKey;
        VisualFrameContext context;
        OutputSize outputSize;

        // The six fields that describe it in a record: hashes and the host only.
        QVariantMap logFields() const;
        friend bool operator==(const Target&, const Target&) = default;
    };

    struct PendingCandidate {
        Target target;
        QImage image;
        QList<CGRect> dirtyRects;
        double capturedAtSec = 0;
    };

    using TurnTimeProvider = std::function<double()>;

    static constexpr const char* settledCaptureMethod = "sck_window_settled";
    static constexpr const char* pushToTalkFlushMethod = "sck_window_ptt_flush";

    // `clock` must outlive the monitor.
    static std::shared_ptr<WindowChangeMonitor> make(double settleIntervalSeconds, Clock& clock = Clock::shared());
    ~WindowChangeMonitor();

    // Read by each commit when it begins; called on the main thread.
    void setOnSettledFrame(std::function<void(const QuickAnswerFrame&)> callback);

    void start(Target target, TurnTimeProvider turnTimeProvider);
    void retarget(Target target);
    // Commits what is pending and waits until it was delivered, at most `timeout` seconds;
    // leaves the monitor frozen until the next start or stop.
    QCoro::Task<void> flushPending(QString captureMethod, double timeout);
    QCoro::Task<void> stopAndWait(bool discardPending, double timeout);
    QCoro::Task<WindowChangeMonitorMetrics> snapshotMetrics();

    // The pixel size to ask of a stream for a window of `width` × `height` points.
    static OutputSize outputSize(double width, double height, double scale, double maxDimension);
    // True when the time-out came first; `run` gets a completion, which may be called any number
    // of times from any thread.
    static QCoro::Task<bool> awaitWithTimeout(double timeout, std::function<void(std::function<void()>)> run,
                                              Clock& clock = Clock::shared());
    static void log(const QString& action, const std::optional<Target>& target, AppLogger::Level level,
                    const QVariantMap& fields = {});

private:
    WindowChangeMonitor(double settleInterval, Clock& clock);

    // Callback queue.
    void performStart(Target target);
    void launchStartTask(Target target, qint64 generation);
    std::shared_ptr<WindowCaptureStream> invalidate(bool discardPending, bool stopStream);
    void handleStreamError(std::exception_ptr error, qint64 streamGeneration);
    void handleFrame(const CaptureFrame& frame);
    void dropComplete(const QString& reason, const std::optional<Target>& target);
    void scheduleSettle();
    void settleDidFire();
    void commitCandidate(PendingCandidate candidate, const QString& captureMethod);
    void finishCommit();
    std::optional<Target> recordTarget() const;

    const double settleInterval_;
    Clock& clock_;
    std::unique_ptr<SerialQueue> callbackQueue_;
    std::unique_ptr<SerialQueue> encodingQueue_;

    std::function<void(const QuickAnswerFrame&)> onSettledFrame_; // callback queue
    std::shared_ptr<WindowCaptureStream> stream_;
    std::optional<Target> activeTarget_;
    std::optional<Target> lastTarget_;
    WindowChangeFrameSettler<PendingCandidate> frameSettler_;
    TimerHandle settleTimer_;
    TurnTimeProvider turnTimeProvider_;
    qint64 generation_ = 0;
    WindowChangeStartupDuplicateGate startupGate_;
    WindowChangeMonitorMetrics metrics_;
    bool isFrozen_ = false;
};

} // namespace ostrel
