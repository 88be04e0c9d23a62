#pragma once
// A stream of values from producers on any thread to consumers awaiting on their own thread.
//
//   AsyncChannel<Buffer> levels;                 // copies share one channel
//   levels.send(buffer);                         // any thread, the audio thread included
//   while (auto b = co_await levels.next(token)) { ... }   // nullopt once finished or cancelled
//
// finish(error) makes the next awaiting or later next() throw that error once; after the error
// (or a plain finish) every next() yields nullopt. Values sent before finish() are still
// delivered first. Waiting consumers are served first come, first served, each value to one.

#include "runtime/Executor.h"
#include "runtime/Task.h"

#include <algorithm>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrel {

template <typename T>
class AsyncChannel {
public:
    struct Buffering {
        // Keeps every value until it is taken.
        static Buffering unbounded() { return {}; }
        // Keeps the newest n values; older ones are discarded as new ones arrive. With n == 0 a
        // value reaches only a consumer that is already waiting.
        static Buffering newest(std::size_t n) { return Buffering{n}; }
        std::optional<std::size_t> limit;
    };

    explicit AsyncChannel(Buffering buffering = Buffering::unbounded()) : state_(std::make_shared<State>()) {
        state_->limit = buffering.limit;
    }

    // Thread-safe. Returns false (and drops the value) once the channel is finished.
    bool send(T value) const {
        std::shared_ptr<Waiter> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->finished) return false;
            if (state_->waiters.empty()) {
                state_->buffer.push_back(std::move(value));
                if (state_->limit)
                    while (state_->buffer.size() > *state_->limit) state_->buffer.pop_front();
                return true;
            }
            waiter = std::move(state_->waiters.front());
            state_->waiters.pop_front();
            waiter->value.emplace(std::move(value));
        }
        waiter->resumer.fire();
        return true;
    }

    // Thread-safe and idempotent (the first call wins): no more values are accepted.
    void finish() const { finish(nullptr); }
    void finish(std::exception_ptr error) const {
        std::deque<std::shared_ptr<Waiter>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->finished) return;
            state_->finished = true;
            state_->error = std::move(error);
            waiters.swap(state_->waiters);
            // Waiters exist only while the buffer is empty: the first one gets the error.
            if (!waiters.empty()) waiters.front()->error = std::exchange(state_->error, nullptr);
        }
        for (auto& w : waiters) w->resumer.fire();
    }

    bool isFinished() const {
        std::lock_guard lock(state_->mutex);
        return state_->finished;
    }

    class NextAwaiter;

    // The next value; nullopt when the channel is finished and drained. Rethrows a finish error.
    // With a token, a cancellation ends the wait with nullopt (the channel stays open).
    // The awaiting coroutine resumes on its own thread's event loop.
    NextAwaiter next() const { return NextAwaiter(state_, std::nullopt); }
    NextAwaiter next(CancellationToken token) const { return NextAwaiter(state_, std::move(token)); }

private:
    struct Waiter {
        detail::Resumer resumer;
        std::optional<T> value;
        std::exception_ptr error;
    };

    struct State {
        std::mutex mutex;
        std::deque<T> buffer;
        std::deque<std::shared_ptr<Waiter>> waiters;
        std::optional<std::size_t> limit;
        bool finished = false;
        std::exception_ptr error; // until handed to one consumer

        // Takes what is available now into `w`; false when the caller must wait.
        bool takeLocked(Waiter& w) {
            if (!buffer.empty()) {
                w.value.emplace(std::move(buffer.front()));
                buffer.pop_front();
                return true;
            }
            if (finished) {
                w.error = std::exchange(error, nullptr);
                return true;
            }
            return false;
        }
    };

public:
    class NextAwaiter {
    public:
        bool await_ready() const noexcept { return false; }

        bool await_suspend(std::coroutine_handle<> h) {
            waiter_ = std::make_shared<Waiter>();
            waiter_->resumer.begin(h);
            auto w = waiter_;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->takeLocked(*w)) return false;
                state_->waiters.push_back(w);
            }
            if (token_) {
                std::weak_ptr<State> weakState = state_;
                registration_ = token_->onCancel([weakState, w] {
                    auto st = weakState.lock();
                    if (!st) return;
                    {
                        std::lock_guard lock(st->mutex);
                        auto it = std::find(st->waiters.begin(), st->waiters.end(), w);
                        if (it == st->waiters.end()) return; // already served
                        st->waiters.erase(it);
                    }
                    w->resumer.fire();
                });
            }
            return w->resumer.commit();
        }

        std::optional<T> await_resume() {
            registration_ = {};
            waiter_->resumer.checkHome();
            if (waiter_->error) std::rethrow_exception(waiter_->error);
            return std::move(waiter_->value);
        }

    private:
        friend class AsyncChannel;
        NextAwaiter(std::shared_ptr<State> state, std::optional<CancellationToken> token)
            : state_(std::move(state)), token_(std::move(token)) {}
        std::shared_ptr<State> state_;
        std::optional<CancellationToken> token_;
        std::shared_ptr<Waiter> waiter_;
        CancellationToken::Registration registration_;
    };

private:
    std::shared_ptr<State> state_;
};

} // namespace ostrel
