// The parts of the simulated desktop that surface delivery leans on: raising one exact window
// through the accessibility interface, and windows that will not raise.

#include "platform/sim/SimDesktop.h"

namespace ostrel {

void SimDesktop::setWindowIgnoresRaise(quint32 number, bool ignores) {
    std::lock_guard lock(mutex_);
    if (ignores)
        raiseIgnoringWindows_.insert(number);
    else
        raiseIgnoringWindows_.erase(number);
}

void SimDesktop::raiseByAccessibilityLocked(quint32 number) {
    if (raiseIgnoringWindows_.count(number)) {
        log(QStringLiteral("raise ignored %1").arg(number));
        return;
    }
    const Window* window = windowLocked(number);
    if (!window) return;
    raiseWindowLocked(number);
    auto app = apps_.find(window->pid);
    if (app != apps_.end() && app->second.focused && windowOfLocked(*app->second.focused) != number)
        app->second.focused.reset();
}

} // namespace ostrel
