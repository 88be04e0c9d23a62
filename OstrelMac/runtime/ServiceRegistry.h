#pragma once
// Where `shared()` singletons live. Production code resolves a service on first use;
// tests install their own instance (or a fake) before that first use, and reset between tests.

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace ostrel {

class ServiceRegistry {
public:
    static ServiceRegistry& instance();

    // Installs `service` as the instance of T, replacing any earlier one.
    template <typename T>
    void install(std::shared_ptr<T> service) {
        std::lock_guard lock(mutex_);
        const std::type_index key(typeid(T));
        services_[key] = std::move(service);
        noteCreated(key);
    }

    // The installed T, or nullptr.
    template <typename T>
    T* get() {
        std::lock_guard lock(mutex_);
        auto it = services_.find(std::type_index(typeid(T)));
        return it == services_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // The installed T, created by `factory` (once, under the registry lock) when absent.
    template <typename T>
    T& resolve(const std::function<std::shared_ptr<T>()>& factory) {
        return *resolveShared<T>(factory);
    }

    // The same, sharing ownership: for work that may still run after the registry dropped T
    // (a queued write finishing while the services are reset).
    template <typename T>
    std::shared_ptr<T> resolveShared(const std::function<std::shared_ptr<T>()>& factory) {
        std::lock_guard lock(mutex_);
        const std::type_index key(typeid(T));
        if (auto it = services_.find(key); it != services_.end() && it->second)
            return std::static_pointer_cast<T>(it->second);
        // The factory may resolve other services, which can rehash the map: insert afterwards.
        std::shared_ptr<void> created = factory();
        auto& slot = services_[key];
        if (!slot) {
            slot = std::move(created);
            noteCreated(key);
        }
        return std::static_pointer_cast<T>(slot);
    }

    template <typename T>
    T& resolve() {
        return resolve<T>([] { return std::make_shared<T>(); });
    }

    template <typename T>
    void remove() {
        std::shared_ptr<void> old;
        {
            std::lock_guard lock(mutex_);
            auto it = services_.find(std::type_index(typeid(T)));
            if (it == services_.end()) return;
            old = std::move(it->second);
            services_.erase(it);
        }
    }

    // Drops every service, the newest first (a service goes before those it was built from), with
    // destruction outside the lock. The program calls it while its application object still
    // exists; tests call it between tests.
    void reset();

private:
    ServiceRegistry() = default;
    void noteCreated(std::type_index key);

    std::recursive_mutex mutex_; // factories may resolve their own dependencies
    std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
    std::vector<std::type_index> order_; // oldest first
};

} // namespace ostrel
