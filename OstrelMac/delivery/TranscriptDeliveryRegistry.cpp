#include "delivery/TranscriptDeliveryRegistry.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

TranscriptDeliveryRegistry& TranscriptDeliveryRegistry::shared() {
    return ServiceRegistry::instance().resolve<TranscriptDeliveryRegistry>();
}

} // namespace ostrel
