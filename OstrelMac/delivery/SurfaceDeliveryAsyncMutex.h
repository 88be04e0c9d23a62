#pragma once
// The one process-wide lock that lets a single surface delivery at a time activate windows,
// read accessibility trees and post focus clicks. First come, first served; waiting is not
// cancellable, so a waiter keeps its place and notices a cancelled turn once it owns the lock.

#include "runtime/AsyncMutex.h"

namespace ostrel {

class SurfaceDeliveryAsyncMutex {
public:
    using Guard = AsyncMutex::Guard;

    // Made on first use, kept for the life of the process.
    static SurfaceDeliveryAsyncMutex& shared();

    // `auto guard = co_await mutex.lock();` owns it until the guard is released or goes.
    AsyncMutex::LockAwaiter lock() { return mutex_.lock(); }
    bool isLocked() const { return mutex_.isLocked(); }

private:
    AsyncMutex mutex_;
};

} // namespace ostrel
