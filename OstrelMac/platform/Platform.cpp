#include "platform/Platform.h"

#include "platform/SystemSettings.h"
#include "platform/Workspace.h"
#include "platform/Automation.h"
#include "platform/linux/LinuxDesktopServices.h"
#include "platform/linux/LinuxDevices.h"
#include "platform/linux/LinuxFileServices.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/QtPasteboard.h"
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

void Platform::missing(const char* name) {
    qFatal("Platform: no %s service was set on the installed platform", name);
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
    platform->setAccessibility(std::make_shared<LinuxAccessibility>());
    platform->setWindowServer(std::make_shared<LinuxWindowServer>());
    platform->setInputEvents(std::make_shared<LinuxInputEvents>());
    platform->setPasteboard(std::make_shared<QtPasteboard>());
    // There is no script runner on Linux: every run answers "not available".
    platform->setAutomation(std::make_shared<ProcessAutomation>(QStringLiteral("/usr/bin/osascript")));
    platform->setDevices(std::make_shared<LinuxDevices>());
    platform->setFileServices(std::make_shared<LinuxFileServices>());
    return platform;
}

} // namespace ostrel
