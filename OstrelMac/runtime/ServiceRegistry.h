#pragma once
// Where `shared()` singletons live. Production code resolves a service on first use;
// tests install their own instance (or a fake) before that first use, and reset between tests.

#include <QMutex>
#include <QMutexLocker>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace ostrel {

class ServiceRegistry {
public:
    static ServiceRegistry& instance();

    // Installs `service` as the instance of T, replacing any earlier one.
    template <typename T>
    void install(std::shared_ptr<T> service) {
        QMutexLocker<QRecursiveMutex> lock(&mutex_);
        services_[std::type_index(typeid(T))] = std::move(service);
    }

    // The installed T, or nullptr.
    template <typename T>
    T* get() {
        QMutexLocker<QRecursiveMutex> lock(&mutex_);
        auto it = services_.find(std::type_index(typeid(T)));
        return it == services_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // The installed T, created by `factory` (once, under the registry lock) when absent.
    template <typename T>
    T& resolve(const std::function<std::shared_ptr<T>()>& factory) {
        QMutexLocker<QRecursiveMutex> lock(&mutex_);
        const std::type_index key(typeid(T));
        if (auto it = services_.find(key); it != services_.end() && it->second)
            return *static_cast<T*>(it->second.get());
        // The factory may resolve other services, which can rehash the map: insert afterwards.
        std::shared_ptr<void> created = factory();
        auto& slot = services_[key];
        if (!slot) slot = std::move(created);
        return *static_cast<T*>(slot.get());
    }

    template <typename T>
    T& resolve() {
        return resolve<T>([] { return std::make_shared<T>(); });
    }

    template <typename T>
    void remove() {
        std::shared_ptr<void> old;
        {
            QMutexLocker<QRecursiveMutex> lock(&mutex_);
            auto it = services_.find(std::type_index(typeid(T)));
            if (it == services_.end()) return;
            old = std::move(it->second);
            services_.erase(it);
        }
    }

    // Drops every service (tests). Destruction happens outside the lock.
    void reset();

private:
    ServiceRegistry() = default;
    QRecursiveMutex mutex_; // factories may resolve their own dependencies
    std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
};

} // namespace ostrel
