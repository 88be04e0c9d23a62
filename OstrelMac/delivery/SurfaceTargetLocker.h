#pragma once
// Latches the window under a gaze or mouse anchor for one turn, as an exact accessibility target
// with a generation, and finds that window again later, moving the anchor with it. Frames and
// points are global, top-left, y down, as the window list gives them.

#include "delivery/AXSurfaceInputModel.h"
#include "runtime/json/EnumText.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <variant>

namespace ostrel {

enum class SurfaceAnchorSource { gaze, mouse };
constexpr auto enumText(SurfaceAnchorSource) {
    using enum SurfaceAnchorSource;
    return std::to_array<EnumCase<SurfaceAnchorSource>>({{gaze, "gaze"}, {mouse, "mouse"}});
}

struct SurfaceDisplayIdentity {
    std::optional<quint32> displayID;
    CGRect frame;

    // The screen whose frame is exactly this one gives the identifier; none matches: no identifier.
    static SurfaceDisplayIdentity forDisplayFrame(const CGRect& displayFrame);
    friend bool operator==(const SurfaceDisplayIdentity&, const SurfaceDisplayIdentity&) = default;
};

struct SurfaceAnchor {
    CGPoint point;
    QDateTime sampledAt;
    SurfaceDisplayIdentity display;
    std::optional<double> decisionRadius; // a window this near the point may still be chosen
    SurfaceAnchorSource source = SurfaceAnchorSource::gaze;
    friend bool operator==(const SurfaceAnchor&, const SurfaceAnchor&) = default;
};

struct SurfaceWindowSnapshot {
    quint32 windowID = 0;
    qint32 pid = 0;
    QString bundleIdentifier; // normalised; empty when the owner has none
    QString appName;
    CGRect frame;
    qint64 layer = 0;
    friend bool operator==(const SurfaceWindowSnapshot&, const SurfaceWindowSnapshot&) = default;
};

struct SurfaceLockerHostIdentity {
    qint32 pid = 0;
    QString bundleIdentifier;
    static SurfaceLockerHostIdentity current();
};

struct LockedSurface {
    AXSurfaceInputTarget target; // anchor clamped into the window
    QString appName;
    SurfaceAnchor anchor; // as given, unclamped
    QUuid turnID;
    quint64 generation = 0;
    double hitDistance = 0;
    friend bool operator==(const LockedSurface&, const LockedSurface&) = default;
};

enum class SurfaceLockRejection {
    invalidAnchor,
    windowEnumerationUnavailable,
    noWindowAtAnchor,
    anchorClampFailed,
    invalidSurfaceLatch
};
enum class SurfaceRelockRejection {
    windowEnumerationUnavailable,
    windowDisappeared,
    processIdentityMismatch,
    bundleIdentifierMismatch,
    anchorRebaseFailed
};
constexpr auto enumText(SurfaceLockRejection) {
    using enum SurfaceLockRejection;
    return std::to_array<EnumCase<SurfaceLockRejection>>(
        {{invalidAnchor, "invalidAnchor"},
         {windowEnumerationUnavailable, "windowEnumerationUnavailable"},
         {noWindowAtAnchor, "noWindowAtAnchor"},
         {anchorClampFailed, "anchorClampFailed"},
         {invalidSurfaceLatch, "invalidSurfaceLatch"}});
}
constexpr auto enumText(SurfaceRelockRejection) {
    using enum SurfaceRelockRejection;
    return std::to_array<EnumCase<SurfaceRelockRejection>>(
        {{windowEnumerationUnavailable, "windowEnumerationUnavailable"},
         {windowDisappeared, "windowDisappeared"},
         {processIdentityMismatch, "processIdentityMismatch"},
         {bundleIdentifierMismatch, "bundleIdentifierMismatch"},
         {anchorRebaseFailed, "anchorRebaseFailed"}});
}

using SurfaceLockResult = std::variant<LockedSurface, SurfaceLockRejection>;
using SurfaceRelockResult = std::variant<LockedSurface, SurfaceRelockRejection>;

class SurfaceWindowEnumerating {
public:
    virtual ~SurfaceWindowEnumerating() = default;
    // Front to back; nullopt when the list cannot be read (an empty list is an answer).
    virtual std::optional<QList<SurfaceWindowSnapshot>> onScreenWindows() const = 0;
};

// The window server's on-screen list, without desktop elements; stateless.
class CGWindowListSurfaceWindowEnumerator final : public SurfaceWindowEnumerating {
public:
    std::optional<QList<SurfaceWindowSnapshot>> onScreenWindows() const override;
};

class SurfaceTargetLocker {
public:
    explicit SurfaceTargetLocker(std::shared_ptr<const SurfaceWindowEnumerating> windowEnumerator =
                                     std::make_shared<CGWindowListSurfaceWindowEnumerator>(),
                                 SurfaceLockerHostIdentity hostIdentity = SurfaceLockerHostIdentity::current());

    // One owner thread: a lock changes the counter and the latched surface.
    SurfaceLockResult lock(const SurfaceAnchor& anchor, const QUuid& turnID);
    // Reads neither; may run beside lock().
    SurfaceRelockResult relock(const LockedSurface& surface) const;

    const std::optional<LockedSurface>& latchedSurface() const { return latchedSurface_; }
    void clearLatchedSurface() { latchedSurface_.reset(); }
    quint64 generationCounter() const { return generationCounter_; }
    static constexpr CGSize minimumWindowSize{80, 60};

private:
    struct Hit {
        SurfaceWindowSnapshot window;
        double distance = 0;
    };
    std::optional<Hit> bestWindowHit(const QList<SurfaceWindowSnapshot>& windows, CGPoint point,
                                     double decisionRadius) const;
    static std::optional<CGPoint> clampedAnchor(CGPoint point, const CGRect& frame);

    std::shared_ptr<const SurfaceWindowEnumerating> windowEnumerator_;
    SurfaceLockerHostIdentity hostIdentity_;
    quint64 generationCounter_ = 0;
    std::optional<LockedSurface> latchedSurface_;
};

} // namespace ostrel
