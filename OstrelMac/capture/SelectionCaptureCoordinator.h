#pragma once
// The one place that follows the text selected in the application the user works in while a
// turn runs, keeping the latest selection of each window. Selections come from immediate
// captures through the application's strategy chain, a polling timer at the profile's
// interval, the live accessibility tracker, late script answers of the script cache, and
// selection gestures (mouse triggers with a cooldown, keyboard bursts closed by 0.18 s of
// quiet). Gesture phases reach the owner in order (began before ended or cancelled, nothing
// after cancelled), and other components can suspend gesture-driven capture with tokens that a
// stop voids all at once. GUI thread.

#include "backend/SelectionSnapshot.h"
#include "capture/AXLiveTracker.h"
#include "capture/SelectionEventObserver.h"
#include "capture/SelectionStrategy.h"
#include "capture/SelectionStrategyRegistry.h"
#include "runtime/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

// One holder of the suspension of gesture-driven capture.
struct EventDrivenCaptureSuspensionToken {
    QUuid id;
    quint64 generation = 0;

    friend bool operator==(const EventDrivenCaptureSuspensionToken&,
                           const EventDrivenCaptureSuspensionToken&) = default;
};

class SelectionCaptureCoordinator : public QObject,
                                    public AXLiveTrackerDelegate,
                                    public SelectionEventObserverDelegate {
    Q_OBJECT
public:
    enum class TrackingMode { full, passiveTranscript };
    struct SidebarItem {
        QString name;
        QString windowKey;
        QDateTime timestamp;
        std::optional<QString> resolvedPath;
    };
    using CaptureOverride = std::function<bool(const QString& windowKey, const std::optional<SelectionGestureToken>&)>;
    using StrategiesOverride =
        std::function<QList<std::shared_ptr<SelectionStrategy>>(const std::optional<QString>& bundleID, bool)>;
    // Where on screen the focused accessibility selection of a process lies; installed by the
    // layer that knows screens and placements.
    using GeometryResolver =
        std::function<std::shared_ptr<const SelectionGeometry>(qint32 pid, const QString& windowKey)>;

    static constexpr double defaultPollingInterval = 0.8;
    static constexpr Clock::Duration eventDrivenCooldown = std::chrono::milliseconds(300);
    static constexpr Clock::Duration keyboardSelectionCaptureDelay = std::chrono::milliseconds(180);
    static constexpr int maxSidebarNameLength = 200;

    explicit SelectionCaptureCoordinator(std::unique_ptr<SelectionEventObserver> observer = nullptr,
                                         QObject* parent = nullptr);
    ~SelectionCaptureCoordinator() override;
    static SelectionCaptureCoordinator& shared();

    AXLiveTracker& liveTracker() { return liveTracker_; }
    SelectionEventObserver& selectionEventObserver() { return *observer_; }

    CaptureOverride eventDrivenSelectionCaptureOverride;
    CaptureOverride keyboardSelectionCaptureOverride;
    StrategiesOverride selectionStrategiesOverride;
    GeometryResolver axSelectionGeometryResolver;

    // ---- What the owner is told, synchronously on the GUI thread; an empty slot is skipped ----
    std::function<void(const SelectionSnapshot&)> onSnapshotUpdated;
    // The current key of the frontmost window, as the owner names it.
    std::function<std::optional<QString>()> verifyWindowKey;
    std::function<void(const std::optional<QString>& bundleID)> onSidebarSelectionChanged;
    // The pasteboard change count the clipboard probe left behind.
    std::function<void(qint64 changeCount)> onClipboardProbeCompleted;
    std::function<void(const QString& windowKey, SelectionIntentSource, const QDateTime&)> onSelectionIntent;
    std::function<void(const SelectionGestureEvent&)> onSelectionGesture;
    // Empties every slot above.
    void clearCallbacks();

    // ---- Tracking ----
    void startTracking(TrackingMode mode = TrackingMode::full, bool respectOfficeSideEffects = true,
                       bool spatialAnnotationsEnabled = false);
    // Ends the run; the snapshots and sidebar items stay readable until the next start.
    void stopTracking();
    // Makes the application the target (the owner calls it when the frontmost one changes).
    void attach(qint32 pid, const std::optional<QString>& bundleID, const std::optional<QString>& appName);
    // Files later captures under `windowKey` (none until the owner names one), capturing nothing now.
    void setCurrentWindowKey(const std::optional<QString>& windowKey) { currentWindowKey_ = windowKey; }
    // Makes `windowKey` current and captures at once, without the clipboard.
    void captureNow(const QString& windowKey);
    // Makes `windowKey` current without capturing (the owner then attaches the application).
    void setCurrentWindowKey(const QString& windowKey) { currentWindowKey_ = windowKey; }
    // One pass of the strategy chain; true when a text was found and recorded now. A clipboard
    // probe needed on the GUI thread finishes later and records what it finds then.
    bool performImmediateCapture(const QString& windowKey, bool includeClipboard, bool axOnly,
                                 const std::optional<SelectionGestureToken>& token);
    // The snapshot of the window, also under another key with the same canonical form.
    std::optional<SelectionSnapshot> latestSnapshot(const QString& windowKey) const;
    // Records a selection read for the window (trimmed; an empty text is no selection).
    void recordSnapshot(const QString& text, const QString& windowKey, SelectionSource source,
                        const std::optional<SelectionGestureToken>& token = std::nullopt,
                        std::shared_ptr<const SelectionGeometry> geometry = {}, std::optional<qint32> pid = {});
    // One polling tick (the timer's work).
    void pollSelection();

    // ---- Readable state ----
    const QHash<QString, SelectionSnapshot>& snapshots() const { return snapshots_; }
    const QList<SidebarItem>& sidebarItems() const { return sidebarItems_; }
    const std::optional<QString>& lastSidebarItemName() const { return lastSidebarItemName_; }
    bool isTracking() const { return isTracking_; }
    TrackingMode trackingMode() const { return trackingMode_; }
    qint32 currentPid() const { return currentPid_; }
    const std::optional<QString>& currentBundleID() const { return currentBundleID_; }
    const std::optional<QString>& currentAppName() const { return currentAppName_; }
    const std::optional<QString>& currentWindowKey() const { return currentWindowKey_; }
    bool spatialAnnotationsEnabledForSession() const { return spatialAnnotationsEnabledForSession_; }
    quint64 trackingEpoch() const { return trackingEpoch_; }
    bool isPolling() const { return polling_; }
    double pollingInterval() const { return pollingInterval_; }

    // ---- Gestures and suspension ----
    EventDrivenCaptureSuspensionToken beginEventDrivenCaptureSuspension();
    void endEventDrivenCaptureSuspension(const EventDrivenCaptureSuspensionToken& token);
    bool eventDrivenCaptureSuspended() const { return eventDrivenCaptureSuspended_; }
    quint64 eventDrivenCaptureSuspensionGeneration() const { return eventDrivenCaptureSuspensionGeneration_; }
    const QSet<QUuid>& eventDrivenCaptureSuspensionOwnerIDs() const { return eventDrivenCaptureSuspensionOwnerIDs_; }
    bool cancelSelectionGesture(const SelectionGestureToken& token);
    void flushKeyboardSelectionCapture();
    const std::optional<SelectionGestureToken>& keyboardSelectionGestureToken() const {
        return keyboardSelectionGestureToken_;
    }
    bool hasPendingKeyboardBurst() const { return keyboardSelectionBurstID_.has_value(); }

    // AXLiveTrackerDelegate
    void liveTrackerDidChangeFocus(qint32 pid) override;
    void liveTrackerDidChangeSelectedText(const std::optional<QString>& text) override;
    void liveTrackerDidChangeSelectedRows(qint32 pid) override;
    // SelectionEventObserverDelegate
    void selectionEventObserverDidDetect(SelectionTrigger trigger,
                                         const std::optional<SelectionGestureToken>& token) override;
    void selectionEventObserverDidObserveSelectionIntent(SelectionIntentSource source,
                                                         const std::optional<SelectionGestureToken>& token) override;
    void selectionEventObserverDidObserve(const SelectionGestureEvent& event) override;

private:
    enum class Outcome { found, missed, pending };
    Outcome immediateCapture(const QString& windowKey, bool includeClipboard, bool axOnly,
                             const std::optional<SelectionGestureToken>& token, std::function<void(bool)> later);
    QList<std::shared_ptr<SelectionStrategy>> chain(bool includeClipboard, bool axOnly) const;
    bool axOnlyFor(const std::optional<QString>& bundleID) const;
    std::optional<QString> windowKeyForCapture();
    std::shared_ptr<const SelectionGeometry> axGeometry(const QString& windowKey) const;
    QString appLabel() const;
    bool targetIsFrontmost() const;
    void applySidebarRule(const QString& windowKey);
    void stopPolling();

    // Gestures.
    void reconcileSuspension();
    void deliver(const SelectionGestureEvent& event);
    void deliverCancelled(const SelectionGestureToken& token);
    void giveUp(const std::optional<SelectionGestureToken>& token);
    void dropKeyboardSelection(const std::optional<SelectionGestureToken>& token);
    void keyboardBurstCapture(const QUuid& burstID, const std::optional<SelectionGestureToken>& token,
                              const QString& windowKey);
    void cancelKeyboardGesture(const std::optional<SelectionGestureToken>& token);
    void cancelPendingBurst(const std::optional<SelectionGestureToken>& token);
    void resetGestureState();

    AXLiveTracker liveTracker_;
    std::unique_ptr<SelectionEventObserver> observer_;
    std::shared_ptr<AXSelectionStrategy> axSelectionStrategy_;

    QHash<QString, SelectionSnapshot> snapshots_;
    QList<SidebarItem> sidebarItems_;
    std::optional<QString> lastSidebarItemName_;
    qint32 currentPid_ = 0;
    std::optional<QString> currentBundleID_;
    std::optional<QString> currentAppName_;
    std::optional<QString> currentWindowKey_;
    TimerHandle pollingTimer_;
    bool polling_ = false;
    double pollingInterval_ = 0;
    bool isTracking_ = false;
    TrackingMode trackingMode_ = TrackingMode::full;
    bool spatialAnnotationsEnabledForSession_ = false;
    quint64 trackingEpoch_ = 0;
    bool respectOfficeSideEffects_ = true;

    std::optional<Clock::Duration> lastEventDrivenCapture_;
    TimerHandle keyboardSelectionCaptureWorkItem_;
    std::optional<SelectionGestureToken> keyboardSelectionGestureToken_;
    std::optional<QUuid> keyboardSelectionBurstID_;
    std::optional<QString> keyboardSelectionBurstWindowKey_;
    QSet<SelectionGestureToken> cancelledKeyboardGestureTokens_;
    QSet<SelectionGestureToken> explicitlyCancelledSelectionGestureTokens_;
    QSet<SelectionGestureToken> consumerKnownSelectionGestureTokens_;
    std::optional<SelectionGestureEvent> deferredKeyboardTerminalWhileSuspended_;
    bool eventDrivenCaptureSuspended_ = false;
    quint64 eventDrivenCaptureSuspensionGeneration_ = 0;
    QSet<QUuid> eventDrivenCaptureSuspensionOwnerIDs_;
};

} // namespace ostrel
