#include "runtime/AsyncMutex.h"

namespace ostrel {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
}

void AsyncMutex::Guard::unlock() {
    if (auto* m = std::exchange(mutex_, nullptr)) m->unlock();
}

bool AsyncMutex::LockAwaiter::await_suspend(std::coroutine_handle<> h) {
    resumer_ = std::make_unique<detail::Resumer>();
    resumer_->begin(h);
    auto* r = resumer_.get();
    {
        std::lock_guard lock(mutex_->mutex_);
        if (!mutex_->locked_) {
            mutex_->locked_ = true;
            return false;
        }
        mutex_->waiters_.push_back(r);
    }
    return r->commit();
}

std::optional<AsyncMutex::Guard> AsyncMutex::tryLock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
}

bool AsyncMutex::isLocked() const {
    std::lock_guard lock(mutex_);
    return locked_;
}

void AsyncMutex::unlock() {
    detail::Resumer* next = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        next = waiters_.front(); // ownership passes on: locked_ stays true
        waiters_.pop_front();
    }
    next->fire();
}

} // namespace ostrel
