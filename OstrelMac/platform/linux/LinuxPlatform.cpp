// The one place the Linux set of desktop services is put together (the program's entry installs it).

#include "platform/Platform.h"

#include "platform/Automation.h"
#include "platform/linux/LinuxDesktopServices.h"
#include "platform/linux/LinuxDevices.h"
#include "platform/linux/LinuxFileServices.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/QtPasteboard.h"

namespace ostrel {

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
