#pragma once
// Gaze-directed surface delivery put together: latches the window under the anchor when the
// hotkey is released, and later re-finds it and hands one request to the runtime, which
// activates it and focuses its input. The turn's text goes in afterwards, elsewhere.

#include "delivery/FocusSnapshot.h"
#include "delivery/GazeTurnToken.h"
#include "delivery/SurfaceDeliveryModel.h"
#include "delivery/SurfaceDeliveryRuntime.h"
#include "delivery/SurfaceFocusClickEnvironment.h"
#include "delivery/SurfaceTargetLocker.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <variant>

namespace ostrel {

struct PendingSurfaceDelivery {
    LockedSurface locked;
    FocusSnapshot pendingSnapshot; // stands for the latched window
    bool isDeliveryEnabled = false;
    friend bool operator==(const PendingSurfaceDelivery&, const PendingSurfaceDelivery&) = default;
};

using SurfaceDeliveryLockResult = std::variant<PendingSurfaceDelivery, SurfaceLockRejection>;

class SurfaceDeliveryModule {
public:
    using RuntimeForTurn = std::function<std::shared_ptr<const SurfaceDeliveryRuntime>()>;

    SurfaceDeliveryModule(std::shared_ptr<SurfaceTargetLocker> locker, RuntimeForTurn runtimeForTurn,
                          std::shared_ptr<SurfaceLockGenerationClock> generationClock);

    // The whole delivery path with its fixed limits and delays.
    static std::shared_ptr<SurfaceDeliveryModule> make(std::shared_ptr<SurfaceTargetLocker> locker);
    // The same around another input resolver (the accessibility resolver above).
    static std::shared_ptr<SurfaceDeliveryModule> make(std::shared_ptr<SurfaceTargetLocker> locker,
                                                       std::shared_ptr<AXSurfaceInputResolving> resolver,
                                                       std::shared_ptr<SurfaceSemanticFocusActing> semanticActor);

    // On the main thread, at the release of the hotkey.
    SurfaceDeliveryLockResult lock(const SurfaceAnchor& anchor, const GazeTurnToken& turnToken, bool isDeliveryEnabled);
    // Several may run at once; the runtime serialises them.
    QCoro::Task<SurfaceFocusOutcome> deliver(PendingSurfaceDelivery pending,
                                             std::shared_ptr<GazeTurnToken> turnToken) const;

    static FocusSnapshot pendingSnapshot(const LockedSurface& surface);
    const std::shared_ptr<SurfaceLockGenerationClock>& generationClock() const { return generationClock_; }

private:
    std::shared_ptr<SurfaceTargetLocker> locker_;
    RuntimeForTurn runtimeForTurn_;
    std::shared_ptr<SurfaceLockGenerationClock> generationClock_;
};

} // namespace ostrel
