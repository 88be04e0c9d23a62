#include "account/CurrentNamespace.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

CurrentNamespace& CurrentNamespace::shared() { return ServiceRegistry::instance().resolve<CurrentNamespace>(); }

void CurrentNamespace::set(std::optional<Namespace> ns) {
    const std::lock_guard lock(mutex_);
    current_ = std::move(ns);
}

std::optional<Namespace> CurrentNamespace::get() const {
    const std::lock_guard lock(mutex_);
    return current_;
}

bool CurrentNamespace::whileCurrent(const Namespace& ns, const std::function<void()>& fn) const {
    const std::lock_guard lock(mutex_);
    if (current_ != ns) return false;
    fn();
    return true;
}

} // namespace ostrel
