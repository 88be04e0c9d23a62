#include "runtime/MainActor.h"

#include <QCoreApplication>
#include <QThread>

namespace ostrel {

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

} // namespace ostrel
