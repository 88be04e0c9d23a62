#include "runtime/ServiceRegistry.h"

#include "runtime/GlobalQueues.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>

namespace ostrel {

namespace {

std::atomic<bool> registryGone{false};
struct RegistryGoneMark {
    ~RegistryGoneMark() { registryGone = true; }
};

} // namespace

ServiceRegistry& ServiceRegistry::instance() {
    static ServiceRegistry registry;
    // Made after the registry, so it goes just before it: an application object that is a static
    // of its own and outlives the registry finds it gone and leaves it alone.
    static RegistryGoneMark mark;
    return registry;
}

void ServiceRegistry::noteCreated(std::type_index key) {
    std::erase(order_, key);
    order_.push_back(key);
}

bool ServiceRegistry::has(std::type_index key) {
    std::lock_guard lock(mutex_);
    auto it = services_.find(key);
    return it != services_.end() && it->second;
}

std::chrono::steady_clock::time_point ServiceRegistry::deadline() {
    return std::chrono::steady_clock::now() + backgroundWorkLimit;
}

void ServiceRegistry::settleBackgroundWork(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    GlobalQueues::waitForIdle(std::max(left, std::chrono::milliseconds(0)));
}

void ServiceRegistry::reset() {
    const auto until = deadline();
    // While every service is still there: what the jobs look up is found.
    settleBackgroundWork(until);
    std::unordered_map<std::type_index, std::shared_ptr<void>> old;
    std::vector<std::type_index> order;
    {
        std::lock_guard lock(mutex_);
        old.swap(services_);
        order.swap(order_);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        auto found = old.find(*it);
        if (found == old.end()) continue;
        std::shared_ptr<void> service = std::move(found->second);
        old.erase(found);
        // What the service dropped before set going may still use this one.
        settleBackgroundWork(until);
        service.reset();
    }
}

namespace {

// Services own threads and Qt objects, and use function-local statics: a program that leaves
// them installed has them end as its application object goes (its destructor runs the post
// routines first, while everything still exists), not in static destruction after it.
void resetAtApplicationEnd() {
    if (!registryGone) ServiceRegistry::instance().reset();
}
void resetWhenTheApplicationEnds() { qAddPostRoutine(resetAtApplicationEnd); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(resetWhenTheApplicationEnds)

} // namespace ostrel
