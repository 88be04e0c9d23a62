#include "ui/memory/MemoryRevealRequest.h"

#include "runtime/ServiceRegistry.h"
#include "ui/mainwindow/SidebarPage.h"

namespace ostrel {

MemoryRevealRequest& MemoryRevealRequest::shared() {
    return ServiceRegistry::instance().resolve<MemoryRevealRequest>();
}

MainWindowOpening* MainWindowOpening::installed() { return ServiceRegistry::instance().get<MainWindowOpening>(); }

} // namespace ostrel
