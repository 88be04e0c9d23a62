#pragma once
// A first-come-first-served mutex for coroutines: where an actor in the original design forbids
// interleaving, the critical section holds the guard across its suspensions.
//
//   auto guard = co_await mutex.lock();   // released when `guard` goes
//
// Unlocking hands the mutex straight to the longest waiter (no barging) and resumes it on its
// own thread. Thread-safe, though meant for the main thread. Guards and waiters share the
// mutex's state, so the mutex may go first (an owner destroyed while an operation holding its
// lock is still suspended): that operation's guard still unlocks safely when it unwinds.

#include "runtime/Executor.h"

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

class AsyncMutex {
    struct State {
        void unlock();

        mutable std::mutex mutex;
        bool locked = false;
        std::deque<detail::Resumer*> waiters;
    };

public:
    class [[nodiscard]] Guard {
    public:
        Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        // Releases early; idempotent.
        void unlock();

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    class LockAwaiter {
    public:
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> h);
        Guard await_resume() {
            Guard guard(state_); // ours now, even when the wait ends in an error
            if (resumer_) resumer_->checkHome();
            return guard;
        }

    private:
        friend class AsyncMutex;
        explicit LockAwaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
        std::unique_ptr<detail::Resumer> resumer_; // allocated on suspension: the awaiter may be moved before
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    LockAwaiter lock() { return LockAwaiter(state_); }
    // The guard when the mutex is free now, without waiting.
    std::optional<Guard> tryLock();
    bool isLocked() const;

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace ostrel
