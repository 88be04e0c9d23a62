#pragma once
// Where `shared()` singletons live. Production code resolves a service on first use;
// tests install their own instance (or a fake) before that first use, and reset between tests.
//
// A service that is dropped (replaced, removed or reset) goes only once the background work of
// the pools and the process-long serial queues has ended (GlobalQueues::waitForIdle, up to
// `backgroundWorkLimit` for one drop or one reset): a job that looked a service up may still be
// using it. The registry is not locked meanwhile, so that work can still look services up.
//
// The program's end (end()) first ends the work of the shared queues, then drops every service;
// from then on no service is made again.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace ostrel {

class ServiceRegistry {
public:
    static constexpr std::chrono::milliseconds backgroundWorkLimit{10000};

    static ServiceRegistry& instance();

    // Installs `service` as the instance of T, replacing any earlier one.
    template <typename T>
    void install(std::shared_ptr<T> service) {
        const std::type_index key(typeid(T));
        if (has(key)) settleBackgroundWork(deadline());
        std::shared_ptr<void> old;
        {
            std::lock_guard lock(mutex_);
            std::shared_ptr<void>& slot = services_[key];
            old = std::move(slot);
            slot = std::move(service);
            noteCreated(key);
        }
    }

    // Installs `service` as the instance of T unless one is there already; true when it was.
    // For a service made outside the registry's lock (a slow one, made off the GUI thread).
    template <typename T>
    bool installIfAbsent(std::shared_ptr<T> service) {
        std::lock_guard lock(mutex_);
        std::shared_ptr<void>& slot = services_[std::type_index(typeid(T))];
        if (slot) return false;
        slot = std::move(service);
        noteCreated(std::type_index(typeid(T)));
        return true;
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
        // Nothing is made again once the services have ended: what asks for one is cancelled.
        if (ended_) throwEnded();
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
        if (!has(std::type_index(typeid(T)))) return;
        settleBackgroundWork(deadline());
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
    // destruction outside the lock, each once the background work (also what the one before set
    // going as it went) has ended. The program calls it while its application object still
    // exists; tests call it between tests. The application object's end calls it too, for what
    // is still installed then.
    void reset();

    // The program's end: the work of the shared queues ends while every service is still there
    // (GlobalQueues::end, up to `backgroundWorkLimit`), then every service is dropped, the newest
    // first (one that a service's end makes again goes too); when a job is still running after
    // the limit, none is destroyed. From then on resolve() makes nothing: asked for a service that
    // is not installed, it throws CancellationError (what asks ends as cancelled work does), and
    // AppLogger::shared() hands out a log that writes nothing. One-way and idempotent; the
    // application object's end calls it too.
    void end();
    bool hasEnded() const { return ended_.load(std::memory_order_acquire); }

private:
    ServiceRegistry() = default;
    void noteCreated(std::type_index key);
    bool has(std::type_index key);
    static std::chrono::steady_clock::time_point deadline();
    static void settleBackgroundWork(std::chrono::steady_clock::time_point deadline);
    [[noreturn]] static void throwEnded();

    std::recursive_mutex mutex_; // factories may resolve their own dependencies
    std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
    std::vector<std::type_index> order_; // oldest first
    std::atomic<bool> ending_{false};
    std::atomic<bool> ended_{false}; // the services are emptied: none is made again
};

} // namespace ostrel
