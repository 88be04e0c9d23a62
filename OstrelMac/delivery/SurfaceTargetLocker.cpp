#include "delivery/SurfaceTargetLocker.h"

#include "delivery/SurfaceDeliveryPolicy.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/Bundle.h"

#include <QCoreApplication>
#include <QHash>
#include <algorithm>
#include <cmath>

namespace ostrel {

SurfaceDisplayIdentity SurfaceDisplayIdentity::forDisplayFrame(const CGRect& displayFrame) {
    SurfaceDisplayIdentity identity{std::nullopt, displayFrame};
    for (const Screen& screen : Platform::shared().windowServer().screens())
        if (screen.frame == displayFrame) {
            identity.displayID = screen.number;
            break;
        }
    return identity;
}

SurfaceLockerHostIdentity SurfaceLockerHostIdentity::current() {
    return {qint32(QCoreApplication::applicationPid()),
            normalizedSurfaceBundleIdentifier(Bundle::main().bundleIdentifier())};
}

std::optional<QList<SurfaceWindowSnapshot>> CGWindowListSurfaceWindowEnumerator::onScreenWindows() const {
    const Platform& platform = Platform::shared();
    const auto list =
        platform.windowServer().windowList(WindowListOption::onScreenOnly | WindowListOption::excludeDesktopElements);
    if (!list) return std::nullopt;
    // One application lookup per owner, not per window.
    QHash<qint64, std::optional<RunningApplication>> owners;
    QList<SurfaceWindowSnapshot> out;
    out.reserve(list->size());
    for (const WindowInfo& info : *list) {
        auto owner = owners.find(info.ownerProcessIdentifier);
        if (owner == owners.end())
            owner = owners.insert(info.ownerProcessIdentifier,
                                  platform.workspace().runningApplication(info.ownerProcessIdentifier));
        SurfaceWindowSnapshot snapshot;
        snapshot.windowID = info.number;
        snapshot.pid = qint32(info.ownerProcessIdentifier);
        snapshot.bundleIdentifier = *owner ? normalizedSurfaceBundleIdentifier((*owner)->bundleIdentifier) : QString();
        if (!info.ownerName.isEmpty())
            snapshot.appName = info.ownerName;
        else if (*owner && !(*owner)->localizedName.isEmpty())
            snapshot.appName = (*owner)->localizedName;
        else
            snapshot.appName = QStringLiteral("Unknown");
        snapshot.frame = info.bounds;
        snapshot.layer = info.layer;
        out.append(std::move(snapshot));
    }
    return out;
}

SurfaceTargetLocker::SurfaceTargetLocker(std::shared_ptr<const SurfaceWindowEnumerating> windowEnumerator,
                                         SurfaceLockerHostIdentity hostIdentity)
    : windowEnumerator_(std::move(windowEnumerator)), hostIdentity_(std::move(hostIdentity)) {}

std::optional<SurfaceTargetLocker::Hit> SurfaceTargetLocker::bestWindowHit(const QList<SurfaceWindowSnapshot>& windows,
                                                                           CGPoint point, double radius) const {
    std::optional<Hit> best;
    for (const SurfaceWindowSnapshot& w : windows) {
        if (w.layer != 0 || w.windowID == 0 || w.pid <= 0 || w.pid == hostIdentity_.pid) continue;
        if (w.bundleIdentifier.isEmpty() || w.bundleIdentifier == hostIdentity_.bundleIdentifier) continue;
        if (w.frame.width() < minimumWindowSize.width || w.frame.height() < minimumWindowSize.height) continue;
        const CGRect& f = w.frame;
        const double dx = point.x < f.minX() ? f.minX() - point.x : point.x > f.maxX() ? point.x - f.maxX() : 0;
        const double dy = point.y < f.minY() ? f.minY() - point.y : point.y > f.maxY() ? point.y - f.maxY() : 0;
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (distance == 0) return Hit{w, 0};
        if (distance <= radius && (!best || distance < best->distance)) best = Hit{w, distance};
    }
    return best;
}

std::optional<CGPoint> SurfaceTargetLocker::clampedAnchor(CGPoint point, const CGRect& frame) {
    if (!(frame.width() > 2 && frame.height() > 2) || !std::isfinite(point.x) || !std::isfinite(point.y))
        return std::nullopt;
    const CGRect inner = frame.insetBy(1, 1);
    return CGPoint{std::min(inner.maxX(), std::max(inner.minX(), point.x)),
                   std::min(inner.maxY(), std::max(inner.minY(), point.y))};
}

SurfaceLockResult SurfaceTargetLocker::lock(const SurfaceAnchor& anchor, const QUuid& turnID) {
    latchedSurface_.reset();
    if (!std::isfinite(anchor.point.x) || !std::isfinite(anchor.point.y)) return SurfaceLockRejection::invalidAnchor;
    const auto windows = windowEnumerator_->onScreenWindows();
    if (!windows) return SurfaceLockRejection::windowEnumerationUnavailable;
    const double radius = anchor.decisionRadius && std::isfinite(*anchor.decisionRadius) && *anchor.decisionRadius > 0
                              ? *anchor.decisionRadius
                              : 0;
    const auto hit = bestWindowHit(*windows, anchor.point, radius);
    if (!hit) return SurfaceLockRejection::noWindowAtAnchor;
    const auto clamped = clampedAnchor(anchor.point, hit->window.frame);
    if (!clamped) return SurfaceLockRejection::anchorClampFailed;
    AXSurfaceInputTarget target{hit->window.pid, normalizedSurfaceBundleIdentifier(hit->window.bundleIdentifier),
                                hit->window.windowID, hit->window.frame, *clamped};
    if (!target.isValid()) return SurfaceLockRejection::invalidSurfaceLatch;
    ++generationCounter_;
    latchedSurface_ =
        LockedSurface{std::move(target), hit->window.appName, anchor, turnID, generationCounter_, hit->distance};
    return *latchedSurface_;
}

SurfaceRelockResult SurfaceTargetLocker::relock(const LockedSurface& surface) const {
    const auto windows = windowEnumerator_->onScreenWindows();
    if (!windows) return SurfaceRelockRejection::windowEnumerationUnavailable;
    const auto it = std::find_if(windows->begin(), windows->end(), [&](const SurfaceWindowSnapshot& w) {
        return w.layer == 0 && w.windowID == surface.target.windowID;
    });
    if (it == windows->end()) return SurfaceRelockRejection::windowDisappeared;
    if (it->pid != surface.target.pid) return SurfaceRelockRejection::processIdentityMismatch;
    if (it->bundleIdentifier != surface.target.bundleIdentifier)
        return SurfaceRelockRejection::bundleIdentifierMismatch;
    auto rebased = surface.target.rebased(it->frame);
    if (!rebased) return SurfaceRelockRejection::anchorRebaseFailed;
    LockedSurface current = surface;
    current.target = std::move(*rebased);
    return current;
}

} // namespace ostrel
