#pragma once
// Ends a coroutine whose context object died while it was suspended: the one check after a
// co_await in work that can outlive the object it works for.
//
//   const ContextGuard alive(this);          // a QObject, or a weak_ptr / shared_ptr's object
//   auto lookup = client->session();         // a named local (GCC 12)
//   auto session = co_await alive(lookup);   // CancellationError when `this` died meanwhile
//
// The rule: a guarded await whose context died while it waited throws CancellationError, whatever
// the inner awaitable gave (its value is dropped, its error replaced). The coroutine never returns
// normally past that point, so a caller awaiting it sees the cancellation too. Check a QObject on
// its own thread (guarded awaits resume there). Keep a guarded await outside a catch-all that
// would swallow the cancellation.

#include "runtime/Error.h"

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace ostrel {

class ContextGuard {
    template <typename Inner>
    class Awaiter;

public:
    explicit ContextGuard(const QObject* object) : object_(object), isObject_(true) {}
    template <typename T>
    explicit ContextGuard(const std::weak_ptr<T>& weak) : weak_(weak) {}
    template <typename T>
    explicit ContextGuard(const std::shared_ptr<T>& shared) : weak_(shared) {}

    bool isAlive() const { return isObject_ ? !object_.isNull() : !weak_.expired(); }
    // Throws CancellationError when the context is gone.
    void check() const {
        if (!isAlive()) throw CancellationError();
    }

    // An awaiter for `awaitable` (a task, job, sleep…) that checks the context on resumption.
    // A named awaitable is used in place; an awaitable with operator co_await gives its awaiter.
    template <typename A>
    auto operator()(A&& awaitable) const {
        if constexpr (requires { std::forward<A>(awaitable).operator co_await(); }) {
            using Inner = decltype(std::forward<A>(awaitable).operator co_await());
            return Awaiter<Inner>(this, std::forward<A>(awaitable).operator co_await());
        } else {
            return Awaiter<A&>(this, awaitable);
        }
    }

private:
    template <typename Inner>
    class Awaiter {
    public:
        template <typename I>
        Awaiter(const ContextGuard* guard, I&& inner) : guard_(guard), inner_(std::forward<I>(inner)) {}

        bool await_ready() { return inner_.await_ready(); }
        template <typename Handle>
        auto await_suspend(Handle h) {
            return inner_.await_suspend(h);
        }
        decltype(auto) await_resume() {
            if (guard_->isAlive()) return inner_.await_resume();
            discard();
            throw CancellationError();
        }

    private:
        // The inner awaiter still finishes (a lock is handed back, a result taken); what it gives
        // no longer matters: the context's end decides the outcome.
        void discard() {
            try {
                (void)inner_.await_resume();
            } catch (...) {
                // Replaced by the cancellation.
            }
        }

        const ContextGuard* guard_;
        Inner inner_;
    };

    QPointer<const QObject> object_;
    bool isObject_ = false;
    std::weak_ptr<const void> weak_;
};

} // namespace ostrel
