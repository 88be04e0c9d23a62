#pragma once
// The gaze bubble over the screen, as far as gaze-directed delivery needs it: which owners keep
// it shown, on which screen frame, the newest gaze point and the locked target hints, and whether
// a screenshot hid it. The bubble is not drawn yet; GUI thread.

#include "runtime/Geometry.h"

#include <QtGlobal>
#include <mutex>
#include <optional>
#include <set>

namespace ostrel {

class GhostBubbleOverlayController {
public:
    enum class Owner { qa, deixisCapture, gazeDelivery };

    struct GazePoint {
        CGPoint norm;
        std::optional<double> accuracy;
        quint64 receivedAtUptime = 0;
    };

    static GhostBubbleOverlayController& shared();

    void show(const CGRect& screenFrame, Owner owner);
    void hide(Owner owner);
    bool isPanelVisible() const { return panelVisible_; }
    const std::optional<CGRect>& panelFrame() const { return panelFrame_; }
    const std::set<Owner>& activeOwners() const { return owners_; }

    // The locked point and rectangle drawn on the bubble; none clears them.
    void setLock(std::optional<CGPoint> point, std::optional<CGRect> rect) {
        lockedPoint_ = point;
        lockedRect_ = rect;
    }
    const std::optional<CGPoint>& lockedPoint() const { return lockedPoint_; }

    // The newest point, from any thread; true when a drain must be scheduled.
    bool post(const GazePoint& point);
    // Moves the bubble to the newest point (GUI thread).
    void drain();
    std::optional<GazePoint> shownPoint() const { return shown_; }

    bool hiddenForCapture = false;

private:
    std::set<Owner> owners_;
    bool panelVisible_ = false;
    std::optional<CGRect> panelFrame_;
    std::optional<CGPoint> lockedPoint_;
    std::optional<CGRect> lockedRect_;
    std::mutex mailboxLock_;
    std::optional<GazePoint> mailbox_;
    bool drainScheduled_ = false;
    std::optional<GazePoint> shown_;
};

} // namespace ostrel
