#include "ui/NotchIslandController.h"

#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

namespace ostrel {

NotchIslandController& NotchIslandController::shared() {
    return ServiceRegistry::instance().resolve<NotchIslandController>();
}

void NotchIslandController::present(std::optional<Presentation> presentation) {
    assertMainThread();
    if (presentation) ++presentationGeneration_;
    current_ = std::move(presentation);
    emit changed();
}

} // namespace ostrel
