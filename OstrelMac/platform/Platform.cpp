#include "platform/Platform.h"

#include "platform/SystemSettings.h"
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

SystemSettings& Platform::systemSettings() const {
    std::lock_guard lock(systemSettingsMutex_);
    if (!systemSettings_) systemSettings_ = std::make_shared<WorkspaceSystemSettings>(workspace_);
    return *systemSettings_;
}

void Platform::setSystemSettings(std::shared_ptr<SystemSettings> settings) {
    std::lock_guard lock(systemSettingsMutex_);
    systemSettings_ = std::move(settings);
}

std::shared_ptr<Platform> Platform::makeLinux() {
    auto platform = std::make_shared<Platform>();
    platform->setWorkspace(std::make_shared<LinuxWorkspace>());
    return platform;
}

} // namespace ostrel
