#include "runtime/MainActor.h"

#include "runtime/FailureLog.h"
#include "runtime/SerialQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <memory>

namespace ostrel {

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

bool runEventsUntil(const std::function<bool()>& done, Clock::Duration limit, Clock& clock) {
    assertMainThread();
    if (done()) return true;
    bool overdue = false;
    const TimerHandle timer = clock.after(limit, nullptr, [&overdue] { overdue = true; });
    while (!done() && !overdue) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    timer.cancel();
    return done();
}

bool runEventsWhile(std::function<void()> wait, Clock::Duration limit, Clock& clock) {
    assertMainThread();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    bool inTime = false;
    {
        SerialQueue waiter(QStringLiteral("com.ostrel.end-wait"));
        waiter.async([wait = std::move(wait), returned, main = Executor::main()] {
            try {
                wait();
            } catch (...) {
                logFailure("end wait");
            }
            returned->store(true, std::memory_order_release);
            if (main) main->post([] {}); // wakes the loop
        });
        inTime = runEventsUntil([&] { return returned->load(std::memory_order_acquire); }, limit, clock);
    } // past the limit, the queue's end waits for the job
    return inTime;
}

} // namespace ostrel
