#include "runtime/ServiceRegistry.h"

namespace ostrel {

ServiceRegistry& ServiceRegistry::instance() {
    static ServiceRegistry registry;
    return registry;
}

void ServiceRegistry::noteCreated(std::type_index key) {
    std::erase(order_, key);
    order_.push_back(key);
}

void ServiceRegistry::reset() {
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
        service.reset();
    }
}

} // namespace ostrel
