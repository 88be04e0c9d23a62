#include "platform/Platform.h"

#include "platform/Workspace.h"
#include "platform/linux/LinuxWorkspace.h"
#include "runtime/ServiceRegistry.h"

namespace ostrel {

Platform& Platform::shared() {
    return ServiceRegistry::instance().resolve<Platform>([] { return makeLinux(); });
}

void Platform::install(std::shared_ptr<Platform> platform) {
    ServiceRegistry::instance().install<Platform>(std::move(platform));
}

std::shared_ptr<Platform> Platform::makeLinux() {
    auto platform = std::make_shared<Platform>();
    platform->setWorkspace(std::make_shared<LinuxWorkspace>());
    return platform;
}

} // namespace ostrel
