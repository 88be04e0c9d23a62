// Every test of the platform layer and above runs against a fresh simulated desktop, reachable as
// ServiceRegistry::instance().get<SimDesktop>() for tests that script it.

#include "support/runtime/TestEnvironment.h"

#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"

namespace {

const bool registered = [] {
    ostrel::test::addPerTestSetUp([] {
        auto desktop = std::make_shared<ostrel::SimDesktop>();
        // Installed before the platform it backs, so the registry drops it after the platform.
        ostrel::ServiceRegistry::instance().install<ostrel::SimDesktop>(desktop);
        desktop->install();
    });
    return true;
}();

} // namespace
