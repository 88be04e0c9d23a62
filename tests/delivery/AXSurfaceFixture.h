#pragma once
// A small simulated desktop for the input resolver's tests: an editor with one 1200 x 800 window
// holding a text field, on the manual clock.

#include "delivery/AXSurfaceInputModel.h"
#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <gtest/gtest.h>

#include <ostream>

namespace ostrel {

inline void PrintTo(const AXSurfaceInputTreeReadFailure& failure, std::ostream* os) {
    *os << failure.description().toStdString();
}

} // namespace ostrel

namespace ostrel::test {

inline SimDesktop& sim() { return *ServiceRegistry::instance().get<SimDesktop>(); }
inline ManualClock& manualClock() { return dynamic_cast<ManualClock&>(Clock::shared()); }
inline void advance(double seconds) { manualClock().advance(Clock::fromSeconds(seconds)); }
inline double uptime() { return Clock::shared().uptimeSeconds(); }

class AXSurfaceWorld : public testing::Test {
protected:
    void SetUp() override {
        pid = sim().launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
        windowNumber = sim().addWindow(pid, kWindowFrame, QStringLiteral("Draft"));
        window = sim().windowElement(windowNumber);
        field = sim().addTextField(window, kFieldFrame, QStringLiteral("hello"));
    }

    AXSurfaceInputTarget target(CGPoint anchor = {610, 412}) const {
        return {qint32(pid), QStringLiteral("com.example.editor"), windowNumber, kWindowFrame, anchor};
    }
    AXElement handle(SimElementId id) const { return sim().handle(id); }

    static inline const CGRect kWindowFrame{100, 100, 1200, 800};
    static inline const CGRect kFieldFrame{500, 400, 200, 24};

    qint64 pid = 0;
    quint32 windowNumber = 0;
    SimElementId window = 0;
    SimElementId field = 0;
};

} // namespace ostrel::test
