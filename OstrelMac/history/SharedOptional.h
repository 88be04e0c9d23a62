#pragma once
// An optional value kept on the heap and shared between copies until one of them is changed
// (copy on write), used like std::optional. Large, mostly absent records of a history item live
// in one of these, so an item costs a pointer for each instead of the record's full size, and
// copying a list of items copies pointers.
//
// Copies may be read on several threads at once; a copy is changed only on the thread that owns
// it (a non-const access first takes a private copy when the value is shared).

#include <concepts>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace ostrel {

template <class T>
class SharedOptional {
public:
    using value_type = T;

    SharedOptional() = default;
    SharedOptional(std::nullopt_t) {}
    SharedOptional(const T& value) : value_(std::make_shared<T>(value)) {}
    SharedOptional(T&& value) : value_(std::make_shared<T>(std::move(value))) {}
    SharedOptional(const std::optional<T>& value) {
        if (value) value_ = std::make_shared<T>(*value);
    }
    SharedOptional(std::optional<T>&& value) {
        if (value) value_ = std::make_shared<T>(std::move(*value));
    }

    SharedOptional& operator=(std::nullopt_t) {
        value_.reset();
        return *this;
    }

    bool has_value() const { return bool(value_); }
    explicit operator bool() const { return bool(value_); }

    const T& operator*() const { return *value_; }
    T& operator*() { return *detached(); }
    const T* operator->() const { return value_.get(); }
    T* operator->() { return detached(); }

    const T& value() const {
        if (!value_) throw std::bad_optional_access();
        return *value_;
    }
    T& value() {
        if (!value_) throw std::bad_optional_access();
        return *detached();
    }
    template <class U>
    T value_or(U&& fallback) const {
        return value_ ? *value_ : T(std::forward<U>(fallback));
    }

    void reset() { value_.reset(); }
    template <class... Args>
    T& emplace(Args&&... args) {
        value_ = std::make_shared<T>(std::forward<Args>(args)...);
        return *value_;
    }

    // A copy as a plain optional, for callers that take one.
    std::optional<T> toOptional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }
    operator std::optional<T>() const { return toOptional(); }

    friend bool operator==(const SharedOptional& a, std::nullopt_t) { return !a.value_; }
    friend bool operator==(const SharedOptional& a, const SharedOptional& b) requires std::equality_comparable<T> {
        if (!a || !b) return !a && !b;
        return a.value_ == b.value_ || *a == *b;
    }
    friend bool operator==(const SharedOptional& a, const std::optional<T>& b) requires std::equality_comparable<T> {
        if (!a || !b) return !a && !b;
        return *a == *b;
    }
    friend bool operator==(const SharedOptional& a, const T& b) requires std::equality_comparable<T> {
        return a && *a == b;
    }

private:
    T* detached() {
        if (value_ && value_.use_count() > 1) value_ = std::make_shared<T>(*value_);
        return value_.get();
    }

    std::shared_ptr<T> value_;
};

} // namespace ostrel
