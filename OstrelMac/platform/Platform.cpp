#include "platform/Platform.h"

#include "platform/SystemSettings.h"
#include "platform/Workspace.h"
#include "runtime/ServiceRegistry.h"

#include <QtGlobal>

namespace ostrel {

Platform& Platform::shared() {
    Platform* platform = ServiceRegistry::instance().get<Platform>();
    if (!platform)
        qFatal("Platform::shared(): no platform is installed (the program installs Platform::makeLinux() "
               "at launch; tests install the simulated desktop)");
    return *platform;
}

void Platform::missing(const char* name) { qFatal("Platform: no %s service was set on the installed platform", name); }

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

} // namespace ostrel
