#pragma once
// Gaze-directed delivery of dictation turns: while the hotkey is held it admits the turn's gaze
// samples and shows the gaze bubble once the gaze is tracked; at release it turns the samples of
// the last half second (or second and a half) into one point on the gaze display with a decision
// radius, latches the window under it and starts a focus attempt that activates that window and
// focuses its input before the text is delivered. Every step goes to the gaze delivery log.
// GUI thread.

#include "delivery/DictalineTargetSelectionSession.h"
#include "delivery/GazeTurnToken.h"
#include "delivery/SurfaceDeliveryModule.h"
#include "gaze/GazeSidecarClient.h"
#include "runtime/Task.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class DictalineGazeDeliveryCoordinator {
public:
    static constexpr double releaseSampleWindowMs = 500;
    static constexpr double releaseFallbackWindowMs = 1500;
    static constexpr double previewStallTimeoutSeconds = 1.0;
    static constexpr double minimumGazeDecisionRadius = 140;
    static constexpr double fallbackGazeDecisionRadius = 180;
    static constexpr double maximumGazeDecisionRadius = 260;

    static DictalineGazeDeliveryCoordinator& shared();

    // The delivery module is built on first use around a locker of the on-screen windows.
    DictalineGazeDeliveryCoordinator() = default;
    DictalineGazeDeliveryCoordinator(std::shared_ptr<SurfaceTargetLocker> locker,
                                     std::shared_ptr<SurfaceDeliveryModule> module)
        : locker_(std::move(locker)), module_(std::move(module)) {}
    ~DictalineGazeDeliveryCoordinator();

    // ---- The turn ----
    void startFocusModule(const std::optional<QString>& sessionID);
    GazeFocusOutcome focusOnRelease(const std::optional<QString>& sessionID);
    // Returns once the session's focus attempt has ended (at once without one).
    QCoro::Task<void> awaitFocusCompletion(std::optional<QString> sessionID);
    void cancelFocusModule(const std::optional<QString>& sessionID);
    // Ends the latched turn of that session (of any when none is named), without a log entry.
    void cancel(const std::optional<QString>& sessionID);

    const std::optional<QString>& sessionID() const { return sessionID_; }
    const std::optional<CGRect>& screenFrame() const { return screenFrame_; }
    const std::shared_ptr<GazeTurnToken>& turnToken() const { return turnToken_; }
    bool isPreviewVisible() const { return isPreviewVisible_; }
    bool hasListener() const { return listenerID_.has_value(); }
    std::optional<TaskHandle<void>> focusAttempt() const { return focusAttemptTask_; }
    // The snapshot standing for the window latched at release, while its turn lasts.
    const std::optional<FocusSnapshot>& pendingFocusSnapshot() const { return pendingFocusSnapshot_; }

    // The release's decision radius for the newest accuracy in the window (pixels).
    static double decisionRadius(std::optional<double> accuracyPx);
    static double median(QList<double> values);

    // ---- Older hooks of the recording manager ----
    const std::optional<QString>& latchedSessionID() const { return latched_; }
    void latch(const QString& sessionID) { latched_ = sessionID; }

    // One entry of the gaze delivery log; the newest entries are also kept here.
    struct LogRecord {
        QString event;
        std::optional<QString> sessionID;
        QVariantMap fields;
    };
    static constexpr int keptLogRecords = 256;
    const QList<LogRecord>& log() const { return log_; }
    void appendLog(QString phase, std::optional<QString> sessionID, QVariantMap fields = {});
    // Where entries are written besides (the shared coordinator: the gaze delivery log file).
    std::function<void(const QString&, const std::optional<QString>&, const QVariantMap&)> logSink;

    // The gaze overlay window, and whether a screenshot hid it.
    bool overlayVisible() const { return overlayVisible_; }
    void setOverlayVisible(bool visible) { overlayVisible_ = visible; }
    bool overlayHiddenForCapture() const { return overlayHiddenForCapture_; }
    // Hides a visible overlay while a screenshot of the session is taken ("overlay_capture_hide").
    void hideOverlayForCapture(const std::optional<QString>& sessionID);
    // Brings an overlay hidden for a capture back ("overlay_capture_restore"); any thread, applied
    // on the GUI thread.
    void endOverlayCaptureSuspension(const std::optional<QString>& sessionID);

    // Flashes the outline over the focused input (frame, seconds); installed by the owner of the
    // windows.
    std::function<void(const CGRect&, double)> showTargetFeedback;

    // Runs the block on the GUI thread: at once there, else waits until it has run.
    static void performOnMain(const std::function<void()>& block);

private:
    SurfaceDeliveryModule& module();
    void admitGazeSample(const StoredGazeSample& sample);
    void activatePreviewIfNeeded();
    void checkPreviewStall();
    void hidePreview();
    void endGazeListening(bool hidePreview);
    QList<StoredGazeSample> admittedSamples(double windowMs) const;
    std::optional<PendingSurfaceDelivery> latchTarget(const SurfaceAnchor& anchor, int sampleCount);
    void startFocusAttempt(const PendingSurfaceDelivery& pending);
    void finishFocusAttempt(const PendingSurfaceDelivery& pending, const std::optional<QString>& sessionID,
                            const SurfaceFocusOutcome& outcome);
    bool shouldAct(const std::optional<QString>& sessionID, bool listenerShortcut) const;
    void actCancel(const std::optional<QString>& sessionID, bool logged);
    void clearTurn();
    quint64 uptimeNs() const;

    std::shared_ptr<SurfaceTargetLocker> locker_;
    std::shared_ptr<SurfaceDeliveryModule> module_;
    std::optional<QString> sessionID_;
    std::optional<QUuid> listenerID_;
    quint64 admissionFromUptime_ = 0;
    std::optional<quint64> admissionThroughUptime_;
    std::optional<quint64> admissionGeneration_;
    std::optional<CGRect> screenFrame_;
    std::shared_ptr<GazeTurnToken> turnToken_;
    std::optional<TaskHandle<void>> focusAttemptTask_;
    std::optional<FocusSnapshot> pendingFocusSnapshot_;
    bool resolverEnabledForTurn_ = false;
    bool isPreviewVisible_ = false;
    bool hasReachedActivation_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::optional<QString> latched_;
    QList<LogRecord> log_;
    bool overlayVisible_ = false;
    bool overlayHiddenForCapture_ = false;
};

} // namespace ostrel
