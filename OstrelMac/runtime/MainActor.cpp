#include "runtime/MainActor.h"

#include "runtime/Executor.h"

#include <QCoreApplication>
#include <QThread>

namespace ostrel {

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void MainActorHop::await_suspend(std::coroutine_handle<> h) const {
    if (auto main = Executor::main()) main->post([h] { h.resume(); });
}

} // namespace ostrel
