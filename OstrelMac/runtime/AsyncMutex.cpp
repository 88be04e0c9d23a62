#include "runtime/AsyncMutex.h"

namespace ostrel {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
    }
    return *this;
}

void AsyncMutex::Guard::unlock() {
    if (auto state = std::exchange(state_, nullptr)) state->unlock();
}

bool AsyncMutex::LockAwaiter::await_suspend(std::coroutine_handle<> h) {
    resumer_ = std::make_unique<detail::Resumer>();
    resumer_->begin(h);
    auto* r = resumer_.get();
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->locked) {
            state_->locked = true;
            return false;
        }
        state_->waiters.push_back(r);
    }
    return r->commit();
}

std::optional<AsyncMutex::Guard> AsyncMutex::tryLock() {
    std::lock_guard lock(state_->mutex);
    if (state_->locked) return std::nullopt;
    state_->locked = true;
    return Guard(state_);
}

bool AsyncMutex::isLocked() const {
    std::lock_guard lock(state_->mutex);
    return state_->locked;
}

void AsyncMutex::State::unlock() {
    detail::Resumer* next = nullptr;
    {
        std::lock_guard lock(mutex);
        if (waiters.empty()) {
            locked = false;
            return;
        }
        next = waiters.front(); // ownership passes on: locked stays true
        waiters.pop_front();
    }
    next->fire();
}

} // namespace ostrel
