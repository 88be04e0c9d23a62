// A child process for the log's tests: logs from several threads into the shared log of a root
// folder, then ends through exit() while the records are still queued. The write queue is held
// until the exit handlers run, so the log drains while the static objects are being destroyed.
//
//   app_logger_exit <root folder> <stack|static|none> <threads> <records per thread>
//
// The second argument is where the application object is: on main's stack (exit() never destroys
// it), a static made first (as the fuzz targets have it), or none at all (the queue never runs
// then: whatever the log is handed waits for its end).

#include "foundation/AppLogger.h"
#include "runtime/AppPaths.h"
#include "runtime/SerialQueue.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace ostrel;

namespace {

std::promise<void> release;

void releaseTheQueue() { release.set_value(); }

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: app_logger_exit <root folder> <stack|static|none> <threads> <records>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QByteArray application = argv[2];
    const int threads = std::atoi(argv[3]);
    const int records = std::atoi(argv[4]);

    if (application == "static") {
        static QCoreApplication app(argc, argv);
    }
    std::unique_ptr<QCoreApplication> onStack;
    if (application == "stack") onStack = std::make_unique<QCoreApplication>(argc, argv);
    AppPaths::setTestRoot(root);
    AppLogger& logger = AppLogger::shared();

    // One record first, so whatever the write path sets up on first use exists now.
    logger.log(AppLogger::Level::info, AppLogger::Event::appLaunched, {{QStringLiteral("text"), QStringLiteral("x")}});
    if (application != "none") {
        logger.flush();
        // Registered last, so it runs first of the exit handlers.
        std::shared_future<void> released = release.get_future().share();
        logger.writeQueue().async([released] { released.wait(); });
        std::atexit(releaseTheQueue);
    }

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&logger, t, records] {
            for (int i = 0; i < records; ++i)
                logger.log(AppLogger::Level::info, AppLogger::Event::appLaunched,
                           {{QStringLiteral("thread"), t},
                            {QStringLiteral("n"), i},
                            {QStringLiteral("Transcript"), QStringLiteral("never written")},
                            {QStringLiteral("prompt"), QStringLiteral("never written")}});
        });
    for (std::thread& writer : writers) writer.join();
    std::exit(3);
}
