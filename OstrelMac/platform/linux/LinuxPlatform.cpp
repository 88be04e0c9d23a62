// The one place the Linux set of desktop services is put together (the program's entry installs it).

#include "platform/Platform.h"

#include "platform/AccessibilityAutomation.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/LinuxDesktopServices.h"
#include "platform/linux/LinuxDevices.h"
#include "platform/linux/LinuxFileServices.h"
#include "platform/linux/LinuxSystemSettings.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11Desktop.h"
#include "runtime/GlobalQueues.h"

#include <xcb/xcb.h>

namespace ostrel {

std::shared_ptr<Platform> Platform::makeLinux() {
    auto platform = std::make_shared<Platform>();
    // Null outside an X11 session (or Xwayland): those services then answer "not available".
    std::shared_ptr<X11Desktop> x11 = X11Desktop::connect();
    // Window images show covered parts once the windows have repainted off-screen: turned on now,
    // off the GUI thread, so that a press's image finds them repainted and waits for nothing.
    if (x11 && x11->hasComposite())
        GlobalQueues::utility().async([desktop = std::weak_ptr<X11Desktop>(x11)] {
            if (const auto live = desktop.lock()) live->startRedirecting();
        });
    auto workspace = std::make_shared<LinuxWorkspace>(QString(), nullptr, x11);
    platform->setWorkspace(workspace);
    // Other programs' elements over the accessibility bus; without it, "not available".
    std::shared_ptr<Accessibility> accessibility = AtspiAccessibility::connect(x11);
    if (!accessibility) accessibility = std::make_shared<LinuxAccessibility>();
    platform->setAccessibility(accessibility);
    platform->setWindowServer(std::make_shared<LinuxWindowServer>(x11));
    platform->setInputEvents(std::make_shared<LinuxInputEvents>(x11));
    platform->setPasteboard(std::make_shared<QtPasteboard>());
    // Scripts go to the program OSTREL_SCRIPT_RUNNER names (without one installed they answer
    // "not available"); the browser's tab and selection and the file manager's selection are
    // read from their elements instead.
    QString scriptRunner = qEnvironmentVariable("OSTREL_SCRIPT_RUNNER");
    if (scriptRunner.isEmpty()) scriptRunner = QStringLiteral("/usr/bin/osascript");
    platform->setAutomation(std::make_shared<AccessibilityAutomation>(std::make_shared<ProcessAutomation>(scriptRunner),
                                                                      accessibility, workspace));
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
