#pragma once
// Helpers shared by every test program.

#include <QCoro/QCoroTask>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace ostrel::test {

// Whether this program is built with AddressSanitizer or ThreadSanitizer (GCC's or clang's
// flags): their allocators bypass glibc's figures, and some libraries are not built for them.
constexpr bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Runs posted events and deferred deletes until nothing is left to do.
void drainMain();

// A copy with storage of its own of a double's records, which another thread appends to under the
// double's lock: take it under that lock. A plain copy shares the storage, and Qt's next append
// tells whether it may write in place from a count read without ordering, so it can write into
// storage the test is still reading outside the lock.
template <typename Container>
Container ownCopy(const Container& records) {
    Container copy = records;
    copy.detach();
    return copy;
}

// Spins the event loop until pred() holds or the real-time limit passes; returns pred(). The
// limit is generous: a loaded machine can stall a process for seconds.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// Runs the event loop until `task` ends and returns its value or rethrows its exception
// (QCoro::waitFor never returns when the task throws). Throws std::runtime_error on time-out,
// whose limit is waitUntil's: only a hung task should reach it.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    struct Outcome {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
        bool done = false;
    };
    auto out = std::make_shared<Outcome>();
    [](QCoro::Task<T> t, std::shared_ptr<Outcome> o) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await t;
            else
                o->value.emplace(co_await t);
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(task), out);
    if (!waitUntil([&] { return out->done; }, limit)) throw std::runtime_error("test::await timed out");
    if (out->error) std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

} // namespace ostrel::test
