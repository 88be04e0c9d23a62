#include "support/runtime/TestSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

namespace ostrel::test {

void drainMain() {
    for (int i = 0; i < 100; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!QCoreApplication::instance()->thread()->eventDispatcher()->processEvents(QEventLoop::AllEvents)) break;
    }
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (!pred()) {
        if (deadline.hasExpired()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace ostrel::test
