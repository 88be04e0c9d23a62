#include "runtime/ServiceRegistry.h"

#include "runtime/Error.h"
#include "runtime/GlobalQueues.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>

namespace ostrel {

namespace {

using Services = std::unordered_map<std::type_index, std::shared_ptr<void>>;

// Newest first, each after `beforeEach`, outside the registry's lock: an ending service may use it.
void dropNewestFirst(Services& old, const std::vector<std::type_index>& order,
                     const std::function<void()>& beforeEach) {
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        auto found = old.find(*it);
        if (found == old.end()) continue;
        std::shared_ptr<void> service = std::move(found->second);
        old.erase(found);
        if (beforeEach) beforeEach();
        service.reset();
    }
}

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

void ServiceRegistry::throwEnded() { throw CancellationError(); }

void ServiceRegistry::end() {
    if (ending_.exchange(true, std::memory_order_acq_rel)) return;
    // Every job of the shared queues ends, or is waited for, while what it uses is still there;
    // from here on they take no more.
    if (!GlobalQueues::end(backgroundWorkLimit)) {
        // A job outlived the wait and may still use any of them: they are left to the process's
        // end, never destroyed under it.
        static auto* const kept = new Services;
        std::lock_guard lock(mutex_);
        ended_.store(true, std::memory_order_release);
        kept->merge(services_);
        services_.clear();
        order_.clear();
        return;
    }
    // Newest first. A service's end may ask for one dropped before it: that one is made again
    // and goes in the next round, until a round finds none; the last round makes nothing.
    constexpr int rounds = 4;
    for (int round = 1;; ++round) {
        Services old;
        std::vector<std::type_index> order;
        {
            std::lock_guard lock(mutex_);
            if (services_.empty() || round == rounds) ended_.store(true, std::memory_order_release);
            if (services_.empty()) return;
            old.swap(services_);
            order.swap(order_);
        }
        dropNewestFirst(old, order, {});
    }
}

void ServiceRegistry::reset() {
    const auto until = deadline();
    // While every service is still there: what the jobs look up is found.
    settleBackgroundWork(until);
    Services old;
    std::vector<std::type_index> order;
    {
        std::lock_guard lock(mutex_);
        old.swap(services_);
        order.swap(order_);
    }
    // What the service dropped before set going may still use the next.
    dropNewestFirst(old, order, [until] { settleBackgroundWork(until); });
}

namespace {

// Services own threads and Qt objects, and use function-local statics: a program that leaves
// them installed has them end as its application object goes (its destructor runs the post
// routines first, while everything still exists), not in static destruction after it.
void endAtApplicationEnd() {
    if (!registryGone) ServiceRegistry::instance().end();
}
void endWhenTheApplicationEnds() { qAddPostRoutine(endAtApplicationEnd); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(endWhenTheApplicationEnds)

} // namespace ostrel
