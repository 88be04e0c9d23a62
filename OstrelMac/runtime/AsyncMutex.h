#pragma once
// A first-come-first-served mutex for coroutines: where an actor in the original design forbids
// interleaving, the critical section holds the guard across its suspensions.
//
//   auto guard = co_await mutex.lock();   // released when `guard` goes
//
// Unlocking hands the mutex straight to the longest waiter (no barging) and resumes it on its
// own thread. Thread-safe, though meant for the main thread. The mutex must outlive its guards
// and waiters.

#include "runtime/Executor.h"

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class AsyncMutex {
public:
    class [[nodiscard]] Guard {
    public:
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        // Releases early; idempotent.
        void unlock();

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* m) : mutex_(m) {}
        AsyncMutex* mutex_;
    };

    class LockAwaiter {
    public:
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> h);
        Guard await_resume() {
            Guard guard(mutex_); // ours now, even when the wait ends in an error
            if (resumer_) resumer_->checkHome();
            return guard;
        }

    private:
        friend class AsyncMutex;
        explicit LockAwaiter(AsyncMutex* m) : mutex_(m) {}
        AsyncMutex* mutex_;
        std::unique_ptr<detail::Resumer> resumer_; // allocated on suspension: the awaiter may be moved before
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    LockAwaiter lock() { return LockAwaiter(this); }
    // The guard when the mutex is free now, without waiting.
    std::optional<Guard> tryLock();
    bool isLocked() const;

private:
    void unlock();

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<detail::Resumer*> waiters_;
};

} // namespace ostrel
