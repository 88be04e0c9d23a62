// A serial queue let go after the application object, as a shared service may be at a program's
// end: a wait on it fails at once (exit 3 when it ran, it never may), and its pending timer goes
// on its own thread. Run with QT_FATAL_WARNINGS=1, a timer deleted from another thread aborts.
// A finished queue refuses work as well (exit 4 when it ran).

#include "runtime/Error.h"
#include "runtime/SerialQueue.h"

#include <QCoreApplication>

#include <chrono>
#include <memory>

int main(int argc, char** argv) {
    using namespace ostrel;
    std::unique_ptr<SerialQueue> finished, later;
    {
        QCoreApplication app(argc, argv);
        finished = std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.finished"));
        (void)finished->asyncAfter(std::chrono::hours(1), [] {});
        finished->sync([] {});
        finished->finish();
        try {
            finished->sync([] {});
            return 4;
        } catch (const CancellationError&) {
        }
        later = std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.later"));
        (void)later->asyncAfter(std::chrono::hours(1), [] {});
        later->sync([] {}); // the timer is armed on the queue's thread
    }
    try {
        later->sync([] {});
        return 3;
    } catch (const CancellationError&) {
    }
    later.reset();
    finished.reset();
    return 0;
}
