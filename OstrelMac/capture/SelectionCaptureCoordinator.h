#pragma once
// Selection capture of the frontmost application. For now whether it is tracking, the latest
// selection per window, the callbacks a tracking owner fills, and the suspension of event-driven
// capture: while any owner is registered, selection gestures are held, and they are replayed when
// the last owner leaves. Owners are counted per generation, so a token of a coordinator that has
// since reset removes nothing. GUI thread.

#include "backend/SelectionSnapshot.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace ostrel {

// One holder of the suspension.
struct EventDrivenCaptureSuspensionToken {
    QUuid id;
    int generation = 0;

    friend bool operator==(const EventDrivenCaptureSuspensionToken&,
                           const EventDrivenCaptureSuspensionToken&) = default;
};

class SelectionCaptureCoordinator {
public:
    static SelectionCaptureCoordinator& shared();

    QSet<QUuid> eventDrivenCaptureSuspensionOwnerIDs;
    int eventDrivenCaptureSuspensionGeneration = 0;

    // ---- What the tracking owner is told; a slot left empty is skipped ----
    // A selection was read; `synchronous` when it is reported from inside the read on this thread.
    std::function<void(const SelectionSnapshot& snapshot, bool synchronous)> onSnapshotUpdated;
    // The key of the frontmost window, as the owner names it.
    std::function<std::optional<QString>()> windowDescription;
    std::function<void(const std::optional<QString>& bundleID)> onApplicationActivated;
    // The coordinator's own clipboard probe changed the pasteboard to `changeCount`.
    std::function<void(qint64 changeCount)> onClipboardChanged;
    std::function<void(const QString& windowKey, const QDateTime& at, bool synchronous)> onSelectionIntent;
    std::function<void(const std::optional<QString>& windowKey)> onWindowChanged;
    void clearCallbacks();

    bool isTracking() const { return tracking_; }
    void startTracking(bool spatialAnnotations = false);
    bool spatialAnnotationsEnabledForSession() const { return spatialAnnotations_; }
    // Ends tracking and forgets the session's selections.
    void stopTracking();
    // Makes `windowKey` the tracked window and reads its selection at once; nothing while not
    // tracking.
    void captureNow(const QString& windowKey);
    const std::optional<QString>& currentWindowKey() const { return currentWindowKey_; }
    void recordSnapshot(const SelectionSnapshot& snapshot) { latest_.insert(snapshot.windowKey, snapshot); }
    // Records a selection read while tracking and tells the owner.
    void publishSnapshot(const SelectionSnapshot& snapshot, bool synchronous);
    std::optional<SelectionSnapshot> latestSnapshot(const QString& windowKey) const;

    bool isSuspended() const { return suspended_; }
    // Stores whether any owner is registered; on the change to free, the held gesture state is
    // replayed.
    void endSuspension();
    // Runs on each replay of the held gesture state.
    std::function<void()> onReplayHeldGestures;

private:
    bool suspended_ = false;
    bool tracking_ = false;
    bool spatialAnnotations_ = false;
    std::optional<QString> currentWindowKey_;
    QHash<QString, SelectionSnapshot> latest_;
};

} // namespace ostrel
