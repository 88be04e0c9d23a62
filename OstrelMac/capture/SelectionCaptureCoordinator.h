#pragma once
// Selection capture of the frontmost application. For now whether it is tracking, the latest
// selection per window, and the suspension of event-driven capture: while any owner is
// registered, selection gestures are held, and they are replayed when the last owner leaves.
// Owners are counted per generation, so a token of a coordinator that has since reset removes
// nothing. GUI thread.

#include "backend/SelectionSnapshot.h"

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

    bool isTracking() const { return tracking_; }
    void startTracking() { tracking_ = true; }
    // Ends tracking and forgets the session's selections.
    void stopTracking();
    void recordSnapshot(const SelectionSnapshot& snapshot) { latest_.insert(snapshot.windowKey, snapshot); }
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
    QHash<QString, SelectionSnapshot> latest_;
};

} // namespace ostrel
