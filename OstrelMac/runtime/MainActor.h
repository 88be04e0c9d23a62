#pragma once
// The main actor is the Qt GUI thread: user interface, observable models and coordinators live
// there. `co_await mainActor();` moves a coroutine onto it (at once when already there).

#include <QtGlobal>

#include <coroutine>

namespace ostrel {

// True on the thread that runs the QCoreApplication's event loop.
bool isMainThread();

// Main-actor types call this on entry; it checks in debug builds only.
inline void assertMainThread() { Q_ASSERT_X(isMainThread(), "assertMainThread", "main-actor code off the main thread"); }

class MainActorHop {
public:
    bool await_ready() const noexcept { return isMainThread(); }
    // Resumes through the main loop; with no application running the coroutine stays suspended.
    void await_suspend(std::coroutine_handle<> h) const;
    void await_resume() const noexcept {}
};

inline MainActorHop mainActor() { return {}; }

} // namespace ostrel
