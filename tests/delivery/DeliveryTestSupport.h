#pragma once
// A simulated desktop with applications that own one window and one text field, for the text
// injector's tests.

#include "platform/sim/SimDesktop.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QCoro/QCoroTask>

namespace ostrel::test {

inline SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }
inline ManualClock& manualClock() { return dynamic_cast<ManualClock&>(Clock::shared()); }

struct SimTarget {
    qint64 pid = 0;
    quint32 window = 0;
    SimElementId field = 0;
};

// Launched in front, its field focused.
inline SimTarget launchWithField(const QString& bundleID, const QString& text = {},
                                 const QString& role = QStringLiteral("AXTextArea")) {
    SimDesktop& d = desktop();
    SimTarget t;
    t.pid = d.launch(bundleID, bundleID.section(QLatin1Char('.'), -1));
    t.window = d.addWindow(t.pid, CGRect(100, 100, 800, 600));
    t.field = d.addTextField(d.windowElement(t.window), CGRect(120, 500, 760, 150), text, role);
    d.focus(t.field);
    return t;
}

// Effects that mention `part`.
inline int effectCount(const QString& part) { return int(desktop().effects().filter(part).size()); }

// Runs `fn` on the GUI thread once the clock reaches `seconds` from now (while a delivery
// waits on it).
inline void at(double seconds, std::function<void()> fn) {
    Clock::shared().after(Clock::fromSeconds(seconds), nullptr, std::move(fn));
}

// What a delivery (or one of its steps) answers once the manual clock has moved past its waits,
// a millisecond at a time: the clock then stands where its last wait ended.
template <typename T>
T finish(QCoro::Task<T> task, std::chrono::seconds limit = std::chrono::seconds(120)) {
    ManualClock& clock = manualClock();
    const auto end = clock.uptime() + limit;
    while (!task.isReady() && clock.uptime() < end) clock.advance(std::chrono::milliseconds(1));
    return await(std::move(task));
}

} // namespace ostrel::test
