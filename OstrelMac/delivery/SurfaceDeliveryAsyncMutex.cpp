#include "delivery/SurfaceDeliveryAsyncMutex.h"

namespace ostrel {

SurfaceDeliveryAsyncMutex& SurfaceDeliveryAsyncMutex::shared() {
    // Never destroyed: deliveries may still hold it while the process ends.
    static auto* mutex = new SurfaceDeliveryAsyncMutex;
    return *mutex;
}

} // namespace ostrel
