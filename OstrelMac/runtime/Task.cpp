#include "runtime/Task.h"

#include "runtime/FailureLog.h"

namespace ostrel {

struct CancellationToken::State {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks; // ordered: registration order
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled.exchange(true)) return;
        callbacks.swap(state_->callbacks);
    }
    for (auto& [id, fn] : callbacks) invokeGuarded(fn, "cancellation callback");
}

bool CancellationToken::isCancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

void CancellationToken::checkCancelled() const {
    if (isCancelled()) throw CancellationError();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> fn) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load()) {
            const auto id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(fn));
            return Registration(state_, id);
        }
    }
    invokeGuarded(fn, "cancellation callback");
    return {};
}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancellationToken::Registration::~Registration() { release(); }

void CancellationToken::Registration::release() {
    if (!id_) return;
    std::function<void()> removed; // destroyed outside the lock
    if (auto st = state_.lock()) {
        std::lock_guard lock(st->mutex);
        if (auto it = st->callbacks.find(id_); it != st->callbacks.end()) {
            removed = std::move(it->second);
            st->callbacks.erase(it);
        }
    }
    id_ = 0;
    state_.reset();
}

namespace detail {

void TaskStateBase::complete() {
    std::vector<std::shared_ptr<Resumer>> toResume;
    {
        std::lock_guard lock(mutex);
        finished.store(true, std::memory_order_release);
        toResume.swap(waiters);
    }
    for (auto& r : toResume) r->fire();
}

bool TaskFinishAwaiter::await_suspend(std::coroutine_handle<> h) {
    resumer_ = std::make_shared<Resumer>();
    resumer_->begin(h);
    auto r = resumer_;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->finished.load(std::memory_order_acquire)) return false;
        state_->waiters.push_back(r);
    }
    return r->commit();
}

void postTaskStart(const std::shared_ptr<Executor>& executor, std::function<void()> start,
                   std::shared_ptr<TaskStateBase> st) {
    postGuarded(executor, std::move(start), [st] {
        setCancelled(st->error);
        st->complete();
    });
}

} // namespace detail

} // namespace ostrel
