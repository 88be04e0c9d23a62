#pragma once
// Runs a desktop call of surface delivery on the main thread: at once when already there, else
// through a hop that hands the value back to the caller's thread.

#include "runtime/MainActor.h"

#include <QCoro/QCoroTask>
#include <type_traits>

namespace ostrel {

template <class F>
QCoro::Task<std::invoke_result_t<F&>> onMainActor(F fn) {
    if (isMainThread()) co_return fn();
    auto job = onMain(std::move(fn));
    co_return co_await job;
}

} // namespace ostrel
