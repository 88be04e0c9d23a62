#include "runtime/ServiceRegistry.h"

namespace ostrel {

ServiceRegistry& ServiceRegistry::instance() {
    static ServiceRegistry registry;
    return registry;
}

void ServiceRegistry::reset() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> old;
    {
        QMutexLocker<QRecursiveMutex> lock(&mutex_);
        old.swap(services_);
    }
}

} // namespace ostrel
