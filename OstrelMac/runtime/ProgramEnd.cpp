#include "runtime/ProgramEnd.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

void ProgramEnd::begin() {
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (registry.hasEnded()) return;
    registry.resolve<ProgramEnd>().begun_ = true;
}

bool ProgramEnd::hasBegun() {
    ServiceRegistry& registry = ServiceRegistry::instance();
    // Asked without making one: a program that never began its end has none.
    if (const ProgramEnd* end = registry.get<ProgramEnd>()) return end->begun_;
    return registry.hasEnded();
}

} // namespace ostrel
