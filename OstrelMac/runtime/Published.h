#pragma once
// A published value of a model, used on the GUI thread only.
//
// set() stores the value and, when it really changed (operator==; types without one always
// count as changed), emits the owner's changed() and then calls every subscriber with the new
// value. Subscribers are called after the store, so get() inside a subscriber already reads the
// new value. A subscription is not called with the current value when it is made; read get()
// for that.
//
// A Published is neither copyable nor movable: subscriptions refer to it.

#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/ObservableObject.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <concepts>
#include <functional>
#include <utility>

namespace ostrel {

namespace detail {
class PublishedNotifier : public QObject {
    Q_OBJECT
signals:
    void valueChanged();
};
} // namespace detail

template <class T>
class Published {
public:
    explicit Published(ObservableObject* owner, T initial = T()) : owner_(owner), value_(std::move(initial)) {}
    Published() : owner_(nullptr), value_() {}
    explicit Published(T initial) : Published(nullptr, std::move(initial)) {}

    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    const T* operator->() const { return &value_; }

    // Returns true when the value changed (and was announced).
    bool set(T value) {
        assertMainThread();
        if constexpr (std::equality_comparable<T>) {
            if (value == value_) return false;
        }
        value_ = std::move(value);
        if (owner_) emit owner_->changed();
        emit notifier_.valueChanged();
        return true;
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Calls fn(newValue) after every real change while `context` lives. The context must live on
    // the GUI thread; the call is direct.
    template <class F>
    QMetaObject::Connection subscribe(QObject* context, F&& fn) {
        return QObject::connect(
            &notifier_, &detail::PublishedNotifier::valueChanged, context,
            [this, f = std::function<void(const T&)>(std::forward<F>(fn))] {
                // A throwing subscriber must not unwind through Qt's signal code.
                invokeGuarded([&] { f(value_); }, "Published subscriber");
            },
            Qt::DirectConnection);
    }

private:
    static void assertMainThread() {
        Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    }

    ObservableObject* owner_;
    T value_;
    detail::PublishedNotifier notifier_;
};

} // namespace ostrel
