#pragma once
// Runs a coroutine from a test and collects its outcome without blocking the event loop.
//
//   auto run = startTask([&] { return client.performRequest<Reply>(path, body); });
//   ASSERT_TRUE(run->waitFinished());
//   EXPECT_EQ(run->value->text, "hi");          // or run->rethrow() inside EXPECT_THROW

#include "support/runtime/TestSupport.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace ostrel::test {

template <class T>
struct TaskRun {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool finished = false;

    bool waitFinished(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return waitUntil([this] { return finished; }, limit);
    }
    // The coroutine's error, thrown again (nothing when it succeeded).
    void rethrow() const {
        if (error) std::rethrow_exception(error);
    }
    // The error as E, or null when it failed otherwise or not at all.
    template <class E>
    const E* errorAs() const {
        if (!error) return nullptr;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return &e; // the object `error` holds
        } catch (...) {
        }
        return nullptr;
    }
};

namespace detail {
template <class T>
QCoro::Task<void> driveTask(std::shared_ptr<TaskRun<T>> run, std::function<QCoro::Task<T>()> start) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await start();
            run->value = true;
        } else {
            run->value.emplace(co_await start());
        }
    } catch (...) {
        run->error = std::current_exception();
    }
    run->finished = true;
}
} // namespace detail

// Starts the coroutine at once, on the calling thread.
template <class F, class T = typename std::invoke_result_t<F&>::value_type>
std::shared_ptr<TaskRun<T>> startTask(F start) {
    auto run = std::make_shared<TaskRun<T>>();
    detail::driveTask<T>(run, std::function<QCoro::Task<T>()>(std::move(start)));
    return run;
}

} // namespace ostrel::test
