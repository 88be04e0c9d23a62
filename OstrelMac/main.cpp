#include "app/ApplicationAssembly.h"
#include "foundation/AppLogRouting.h"
#include "runtime/ServiceRegistry.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    char byte = 1;
    // Only async-signal-safe work here; the loop side quits.
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

void installQuitOnSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    installQuitOnSignals(app);
    ostrel::assembleApplication();

    const int status = app.exec();
    // Shared services own threads and Qt objects: end them, newest first, while the application
    // object still exists rather than in static destruction after it; the log stops taking the
    // lower layers' messages first.
    ostrel::stopRoutingDiagnostics();
    ostrel::ServiceRegistry::instance().reset();
    return status;
}
