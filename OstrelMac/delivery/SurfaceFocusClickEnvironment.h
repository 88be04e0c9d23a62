#pragma once
// What the focus ladder's click levels need of the desktop: drift of the latched window, the
// pointer, synthetic left clicks to one process or through the shared pointer, the button
// state, and the displays involved. Also the clock of surface-lock generations, behind the
// test for a superseded lock. Points are global, top-left, y down, as every platform service
// gives them: there is no second coordinate space to convert from.

#include "delivery/AXSurfaceInputModel.h"
#include "delivery/SurfaceTargetLocker.h"
#include "runtime/json/EnumText.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace ostrel {

enum class SurfaceFocusDriftReason {
    windowEnumerationUnavailable,
    windowDisappeared,
    processIdentityMismatch,
    windowFrameMoved,
    lockGenerationSuperseded,
};
constexpr auto enumText(SurfaceFocusDriftReason) {
    using enum SurfaceFocusDriftReason;
    return std::to_array<EnumCase<SurfaceFocusDriftReason>>(
        {{windowEnumerationUnavailable, "window_enumeration_unavailable"},
         {windowDisappeared, "window_disappeared"},
         {processIdentityMismatch, "process_identity_mismatch"},
         {windowFrameMoved, "window_frame_moved"},
         {lockGenerationSuperseded, "lock_generation_superseded"}});
}

enum class SurfaceFocusClickDispatch { posted, eventCreationFailed, refused };
constexpr auto enumText(SurfaceFocusClickDispatch) {
    using enum SurfaceFocusClickDispatch;
    return std::to_array<EnumCase<SurfaceFocusClickDispatch>>(
        {{posted, "posted"}, {eventCreationFailed, "event_creation_failed"}, {refused, "refused"}});
}

struct SurfaceFocusLadderDisplays {
    std::optional<quint32> targetDisplayID;   // the screen holding the click point
    std::optional<quint32> keyFocusDisplayID; // the main screen
    friend bool operator==(const SurfaceFocusLadderDisplays&, const SurfaceFocusLadderDisplays&) = default;
};

// The window's current frame when nothing drifted.
using SurfaceFocusDriftCheck = std::variant<CGRect, SurfaceFocusDriftReason>;

class SurfaceLockGenerationClock {
public:
    void record(quint64 generation) {
        std::lock_guard lock(lock_);
        newest_ = std::max(newest_, generation);
    }
    bool isSuperseded(quint64 generation) const {
        std::lock_guard lock(lock_);
        return newest_ > generation;
    }
    quint64 newest() const {
        std::lock_guard lock(lock_);
        return newest_;
    }

private:
    mutable std::mutex lock_;
    quint64 newest_ = 0;
};

// All but pointerWasTakenOver() are called on the main thread.
class SurfaceFocusClickEnvironment {
public:
    virtual ~SurfaceFocusClickEnvironment() = default;
    virtual SurfaceFocusDriftCheck checkDrift(const AXSurfaceInputTarget& target, quint64 lockGeneration) = 0;
    virtual std::optional<CGPoint> pointerLocation() = 0;
    virtual SurfaceFocusClickDispatch postProcessTargetedClick(qint32 pid, CGPoint point) = 0;
    virtual SurfaceFocusClickDispatch postSharedPointerClick(CGPoint point) = 0;
    virtual bool isLeftButtonHeld() = 0;
    virtual bool warpPointer(CGPoint point) = 0;
    virtual SurfaceFocusLadderDisplays ladderDisplays(CGPoint clickPoint) = 0;
    // The user holds the left button or moved the pointer more than 4 points from `point`.
    // Hops to the main thread itself.
    virtual QCoro::Task<bool> pointerWasTakenOver(CGPoint point) = 0;
};

class WindowServerSurfaceFocusClickEnvironment final : public SurfaceFocusClickEnvironment {
public:
    struct Dependencies {
        std::shared_ptr<const SurfaceWindowEnumerating> windowEnumerator;
        std::shared_ptr<SurfaceLockGenerationClock> generationClock;
    };
    static constexpr double takeOverDistance = 4.0;

    explicit WindowServerSurfaceFocusClickEnvironment(std::shared_ptr<const Dependencies> dependencies)
        : dependencies_(std::move(dependencies)) {}

    SurfaceFocusDriftCheck checkDrift(const AXSurfaceInputTarget& target, quint64 lockGeneration) override;
    std::optional<CGPoint> pointerLocation() override;
    SurfaceFocusClickDispatch postProcessTargetedClick(qint32 pid, CGPoint point) override;
    SurfaceFocusClickDispatch postSharedPointerClick(CGPoint point) override;
    bool isLeftButtonHeld() override;
    bool warpPointer(CGPoint point) override;
    SurfaceFocusLadderDisplays ladderDisplays(CGPoint clickPoint) override;
    QCoro::Task<bool> pointerWasTakenOver(CGPoint point) override;

    // The screen under the point, else the first screen; no screens: no identifier, zero frame.
    static SurfaceDisplayIdentity displayIdentity(CGPoint point);

private:
    std::shared_ptr<const Dependencies> dependencies_;
};

} // namespace ostrel
