// The one place the Linux set of desktop services is put together (the program's entry installs it).

#include "platform/Platform.h"

#include "platform/Automation.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/LinuxDesktopServices.h"
#include "platform/linux/LinuxDevices.h"
#include "platform/linux/LinuxFileServices.h"
#include "platform/linux/LinuxSystemSettings.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11Desktop.h"

#include <xcb/xcb.h>

namespace ostrel {

std::shared_ptr<Platform> Platform::makeLinux() {
    auto platform = std::make_shared<Platform>();
    // Null outside an X11 session (or Xwayland): those services then answer "not available".
    std::shared_ptr<X11Desktop> x11 = X11Desktop::connect();
    platform->setWorkspace(std::make_shared<LinuxWorkspace>(QString(), nullptr, x11));
    // Other programs' elements over the accessibility bus; without it, "not available".
    if (auto atspi = AtspiAccessibility::connect(x11))
        platform->setAccessibility(atspi);
    else
        platform->setAccessibility(std::make_shared<LinuxAccessibility>());
    platform->setWindowServer(std::make_shared<LinuxWindowServer>(x11));
    platform->setInputEvents(std::make_shared<LinuxInputEvents>(x11));
    platform->setPasteboard(std::make_shared<QtPasteboard>());
    // The script program is OSTREL_SCRIPT_RUNNER when set; without one installed every run
    // answers "not available".
    QString scriptRunner = qEnvironmentVariable("OSTREL_SCRIPT_RUNNER");
    if (scriptRunner.isEmpty()) scriptRunner = QStringLiteral("/usr/bin/osascript");
    platform->setAutomation(std::make_shared<ProcessAutomation>(scriptRunner));
    platform->setDevices(std::make_shared<LinuxDevices>(x11 != nullptr));
    platform->setSystemSettings(std::make_shared<LinuxSystemSettings>());
    platform->setFileServices(std::make_shared<LinuxFileServices>());
    return platform;
}

std::optional<QString> Platform::linuxDisplayProblem() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith(QStringLiteral("xcb"))) return std::nullopt;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return QStringLiteral("DISPLAY is not set");
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) return QStringLiteral("no X server answers at DISPLAY=%1").arg(QString::fromLocal8Bit(display));
    return std::nullopt;
}

} // namespace ostrel
