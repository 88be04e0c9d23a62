// A child process for the log's tests: several threads log without pause, and the program ends
// through exit() while they go on, so the log ends (with the service registry) under a stream of
// records that never stops.
//
//   app_logger_endless_exit <logs folder> <threads>
//
// The writers stop only once the log's destructor has returned. They may log into the ended log
// until then: its storage is freed after they have stopped.

#include "foundation/AppLogger.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

using namespace ostrel;

namespace {

// Made before the registry, so they outlive the log it holds.
SystemClock wallClock;
std::atomic<bool> stop{false};
std::vector<std::thread> writers;

void endTheLog(AppLogger* logger) {
    logger->~AppLogger();
    stop = true;
    for (std::thread& writer : writers) writer.join();
    ::operator delete(logger);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: app_logger_endless_exit <logs folder> <threads>\n");
        return 2;
    }
    QCoreApplication app(argc, argv); // exit() never destroys it
    const QString logsDir = QString::fromLocal8Bit(argv[1]);
    const int threads = std::atoi(argv[2]);
    AppLogger* logger = new AppLogger(logsDir, &wallClock);
    ServiceRegistry::instance().install<AppLogger>(std::shared_ptr<AppLogger>(logger, endTheLog));

    std::atomic<int> started = 0;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([logger, t, &started] {
            ++started;
            for (qint64 n = 0; !stop; ++n)
                logger->log(AppLogger::Level::info, AppLogger::Event::appLaunched,
                            {{QStringLiteral("thread"), t}, {QStringLiteral("n"), n}});
        });
    while (started < threads) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a backlog builds up
    std::exit(3);
}
