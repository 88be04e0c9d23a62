#pragma once
// Brings a latched window to the point where its text input holds the keyboard focus: checks
// the request against the policy and the pending snapshot, takes the process-wide delivery
// lock, activates and raises the exact window, resolves its input on a retry schedule and
// focuses it through the ladder. Terminals are only activated. The answer is a focus receipt
// or a fallback with its reason; nothing is inserted and nothing throws.

#include "delivery/AXSurfaceInputResolver.h"
#include "delivery/AXSystemSurfaceWindowActivator.h"
#include "delivery/SurfaceDeliveryAsyncMutex.h"
#include "delivery/SurfaceDeliveryModel.h"
#include "delivery/SurfaceDeliveryPolicy.h"
#include "delivery/SurfaceFocusActing.h"
#include "delivery/SurfaceFocusLadder.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace ostrel {

class SurfaceDeliveryRuntime {
public:
    static constexpr qint64 waitSliceMilliseconds = 25;

    SurfaceDeliveryRuntime(SurfaceDeliveryPolicy policy, std::shared_ptr<SurfaceWindowActivating> activator,
                           std::shared_ptr<AXSurfaceInputResolving> resolver,
                           SurfaceResolverRetrySchedule resolverRetrySchedule,
                           std::shared_ptr<SurfaceFocusLadder> focusLadder,
                           SurfaceDeliveryAsyncMutex& mutex = SurfaceDeliveryAsyncMutex::shared());

    // May run from several tasks at once; from activation to the end they run one at a time.
    QCoro::Task<SurfaceFocusOutcome> focusSurface(SurfaceDeliveryRequest request) const;

    // Whether another attempt may cure the abstention.
    static bool isRetryable(const AXSurfaceInputAbstentionReason& reason);

private:
    QCoro::Task<SurfaceFocusOutcome> focusStage(SurfaceDeliveryRequest request, AXSurfaceInputCapabilityProfile profile,
                                                ShouldCancel shouldCancel) const;
    QCoro::Task<SurfaceFocusOutcome> activateForPaste(SurfaceDeliveryRequest request, ShouldCancel shouldCancel) const;
    // True when the whole wait passed without cancellation; checks at least every 25 ms.
    static QCoro::Task<bool> sleepUnlessCancelled(qint64 milliseconds, ShouldCancel shouldCancel);

    SurfaceDeliveryPolicy policy_;
    std::shared_ptr<SurfaceWindowActivating> releaseFocusWindowActivator_;
    std::shared_ptr<AXSurfaceInputResolving> resolver_;
    SurfaceResolverRetrySchedule resolverRetrySchedule_;
    std::shared_ptr<SurfaceFocusLadder> focusLadder_;
    SurfaceDeliveryAsyncMutex& mutex_;
};

} // namespace ostrel
