#include "runtime/MainActor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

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

} // namespace ostrel
