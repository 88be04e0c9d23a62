#include "runtime/QuitRequest.h"

#include <QCoreApplication>

namespace ostrel {

QuitRequest& QuitRequest::instance() {
    // Never destroyed: it outlives every watcher, whatever the order of destruction at the exit.
    static QuitRequest& shared = *new QuitRequest;
    return shared;
}

void QuitRequest::request() {
    emit instance().requested();
    QCoreApplication::quit();
}

} // namespace ostrel
