#pragma once
// The main actor is the Qt GUI thread: user interface, observable models and coordinators live
// there. `co_await mainActor();` moves a coroutine onto it (at once when already there); it is
// resumeOn(Executor::main()), so without a running application it throws CancellationError.
// A coroutine that hops ends where it started: it hops back, or it is started on the main thread
// in the first place (runOn(Executor::main(), makeTask)), so no caller on another thread awaits
// a task that ends on the main thread.

#include "runtime/Clock.h"
#include "runtime/Executor.h"

#include <QtGlobal>

#include <functional>

namespace ostrel {

// True on the thread that runs the QCoreApplication's event loop.
bool isMainThread();

// Main-actor types call this on entry; it checks in debug builds only.
inline void assertMainThread() {
    Q_ASSERT_X(isMainThread(), "assertMainThread", "main-actor code off the main thread");
}

// The program's end, once its event loop has returned: runs the main thread's events until `done`
// holds or `limit` has passed on `clock`, for work that unwinds only through the loop (a switch, a
// digest). True when done. Never while the loop runs: the main thread does not wait then.
bool runEventsUntil(const std::function<bool()>& done, Clock::Duration limit, Clock& clock);
// The same for a wait that blocks (queues to drain, files to reach the disk): `wait` runs on a
// thread of its own while the main thread serves its events, so nothing on screen and no stall
// monitor waits with it. Past `limit` the main thread waits for it without its events. True when
// it returned within `limit`.
bool runEventsWhile(std::function<void()> wait, Clock::Duration limit, Clock& clock);

inline detail::ResumeOnAwaiter mainActor() { return resumeOn(Executor::main()); }

// Calls makeTask on the main thread and runs the coroutine it returns there (started at once when
// already on it); the returned task ends on the caller's thread with that coroutine's outcome.
template <typename MakeTask>
auto onMain(MakeTask makeTask) -> QCoro::Task<detail::RunValue<MakeTask>> {
    auto job = runOn(Executor::main(), std::move(makeTask));
    return awaitJob(std::move(job));
}

} // namespace ostrel
