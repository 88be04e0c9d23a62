#include "delivery/SurfaceFocusClickEnvironment.h"

#include "platform/InputEvents.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "runtime/MainActor.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kReleaseAttempts = 3;

bool isFinite(CGPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Exact, with no tolerance: a window that moved by half a point has moved.
bool sameFrame(const CGRect& a, const CGRect& b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

// Down then up, at the point, from the HID system state. The source is checked before either
// is posted so no half click goes out for want of one.
SurfaceFocusClickDispatch postClick(CGPoint point, EventDestination destination) {
    if (!isFinite(point)) return SurfaceFocusClickDispatch::eventCreationFailed;
    InputEvents& input = Platform::shared().inputEvents();
    if (!input.canCreateEventSource(EventSourceState::hidSystem)) return SurfaceFocusClickDispatch::eventCreationFailed;
    const SyntheticMouseEvent down{EventType::leftMouseDown, point, 1};
    const SyntheticMouseEvent up{EventType::leftMouseUp, point, 1};
    if (!input.postMouseEvent(down, EventSourceState::hidSystem, destination))
        return SurfaceFocusClickDispatch::eventCreationFailed;
    // Once the press is out the release must follow: a failed release is posted again, so no
    // button is left held down on the user's desktop.
    for (int attempt = 0; attempt < kReleaseAttempts; ++attempt)
        if (input.postMouseEvent(up, EventSourceState::hidSystem, destination))
            return SurfaceFocusClickDispatch::posted;
    return SurfaceFocusClickDispatch::eventCreationFailed;
}

} // namespace

SurfaceFocusDriftCheck WindowServerSurfaceFocusClickEnvironment::checkDrift(const AXSurfaceInputTarget& target,
                                                                            quint64 lockGeneration) {
    if (dependencies_->generationClock->isSuperseded(lockGeneration))
        return SurfaceFocusDriftReason::lockGenerationSuperseded;
    const auto windows = dependencies_->windowEnumerator->onScreenWindows();
    if (!windows) return SurfaceFocusDriftReason::windowEnumerationUnavailable;
    const auto it = std::find_if(windows->begin(), windows->end(), [&](const SurfaceWindowSnapshot& w) {
        return w.windowID == target.windowID && w.layer == 0;
    });
    if (it == windows->end()) return SurfaceFocusDriftReason::windowDisappeared;
    if (it->pid != target.pid || it->bundleIdentifier != target.bundleIdentifier)
        return SurfaceFocusDriftReason::processIdentityMismatch;
    if (!sameFrame(it->frame, target.windowFrame)) return SurfaceFocusDriftReason::windowFrameMoved;
    return it->frame;
}

std::optional<CGPoint> WindowServerSurfaceFocusClickEnvironment::pointerLocation() {
    const auto p = Platform::shared().windowServer().pointerLocation();
    if (!p || !isFinite(*p)) return std::nullopt;
    return p;
}

SurfaceFocusClickDispatch WindowServerSurfaceFocusClickEnvironment::postProcessTargetedClick(qint32 pid,
                                                                                             CGPoint point) {
    return postClick(point, EventDestination::process(pid));
}

SurfaceFocusClickDispatch WindowServerSurfaceFocusClickEnvironment::postSharedPointerClick(CGPoint point) {
    return postClick(point, EventDestination::hid());
}

bool WindowServerSurfaceFocusClickEnvironment::isLeftButtonHeld() {
    return Platform::shared().windowServer().isMouseButtonDown(MouseButton::left);
}

bool WindowServerSurfaceFocusClickEnvironment::warpPointer(CGPoint point) {
    if (!isFinite(point)) return false;
    return Platform::shared().windowServer().warpPointer(point);
}

SurfaceDisplayIdentity WindowServerSurfaceFocusClickEnvironment::displayIdentity(CGPoint point) {
    const QList<Screen> screens = Platform::shared().windowServer().screens();
    if (screens.isEmpty()) return {std::nullopt, CGRect::zero()};
    const auto it =
        std::find_if(screens.begin(), screens.end(), [&](const Screen& s) { return s.frame.contains(point); });
    return SurfaceDisplayIdentity::forDisplayFrame(it != screens.end() ? it->frame : screens.front().frame);
}

SurfaceFocusLadderDisplays WindowServerSurfaceFocusClickEnvironment::ladderDisplays(CGPoint clickPoint) {
    SurfaceFocusLadderDisplays displays;
    if (const auto main = Platform::shared().windowServer().mainScreen())
        displays.keyFocusDisplayID = SurfaceDisplayIdentity::forDisplayFrame(main->frame).displayID;
    displays.targetDisplayID = displayIdentity(clickPoint).displayID;
    return displays;
}

QCoro::Task<bool> WindowServerSurfaceFocusClickEnvironment::pointerWasTakenOver(CGPoint point) {
    auto held = onMain([this] { return isLeftButtonHeld(); });
    if (co_await held) co_return true;
    auto where = onMain([this] { return pointerLocation(); });
    const std::optional<CGPoint> pointer = co_await where;
    if (!pointer) co_return true;
    co_return std::hypot(pointer->x - point.x, pointer->y - point.y) > takeOverDistance;
}

} // namespace ostrel
