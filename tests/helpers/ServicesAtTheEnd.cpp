// The program's end, in a child of its own (it is one-way): a job of the shared queues still
// running when the services end is waited for before they go, and from then on the queues take
// no work and nothing is made again. Run with QT_FATAL_WARNINGS=1: a queue thread that entered a
// loop without the application object would abort.
//
//   services_at_the_end <root folder>
//
// Exit 0 when all of it held, else the number of the first step that did not.

#include "foundation/AppLogger.h"
#include "platform/ImageBufferPool.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/GlobalQueues.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// A service that knows whether it has gone.
struct Used {
    std::atomic<bool> gone = false;
    ~Used() { gone = true; }
};

// Made later than Asking, so dropped first; Asking's end asks for it again.
struct Asked {
    static inline std::atomic<int> alive = 0;
    Asked() { ++alive; }
    ~Asked() { --alive; }
};
struct Asking {
    ~Asking() {
        (void)ServiceRegistry::instance().resolve<Asked>([] { return std::make_shared<Asked>(); });
    }
};

template <typename F>
bool cancelled(F f) {
    try {
        f();
    } catch (const CancellationError&) {
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: services_at_the_end <root folder>\n");
        return 2;
    }
    std::unique_ptr<SerialQueue> after;
    {
        QCoreApplication app(argc, argv);
        AppPaths::setTestRoot(QString::fromLocal8Bit(argv[1]));
        ServiceRegistry& registry = ServiceRegistry::instance();
        auto used = std::make_shared<Used>();
        Used* const seen = used.get();
        registry.install<Used>(std::move(used));
        registry.install<Asking>(std::make_shared<Asking>());
        registry.install<Asked>(std::make_shared<Asked>());

        // Still running when the end comes, and using the service.
        std::atomic<bool> started = false, ranWithTheService = false;
        GlobalQueues::background().async([&] {
            started = true;
            std::this_thread::sleep_for(300ms);
            ranWithTheService = registry.get<Used>() == seen && !seen->gone;
        });
        while (!started) std::this_thread::yield();
        // A pooled picture that outlives the services (as a static's cache does at exit).
        QImage kept = ImageBufferPool(1).image(64, 64, QImage::Format_RGB32);
        if (kept.isNull()) return 12;
        GlobalQueues::serial(QStringLiteral("com.ostrel.test.end")).sync([] {});
        registry.end();
        if (!ranWithTheService) return 3;
        if (Asked::alive != 0) return 11; // made again during the drop, and dropped too

        std::atomic<bool> ran = false;
        GlobalQueues::utility().async([&] { ran = true; });
        if (!cancelled([] { GlobalQueues::serial(QStringLiteral("com.ostrel.test.end")).sync([] {}); })) return 4;
        if (!cancelled([] { GlobalQueues::serial(QStringLiteral("com.ostrel.test.later")).sync([] {}); })) return 5;
        std::this_thread::sleep_for(100ms);
        if (ran) return 6;

        if (!cancelled([] { (void)Clock::shared(); })) return 7;
        kept = QImage(); // its block goes without a clock, and nothing throws
        AppLogger& late = AppLogger::shared();
        late.log(AppLogger::Level::info, AppLogger::Event::appLaunched);
        late.flush();
        if (&AppLogger::shared() != &late || registry.get<AppLogger>()) return 8;
        if (QDir(QString::fromLocal8Bit(argv[1])).exists(QStringLiteral("data/Ostrel/logs"))) return 9;
    }
    // Made after the application object: no thread of it enters a loop, and it takes nothing.
    after = std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.test.after"));
    if (!cancelled([&] { after->sync([] {}); })) return 10;
    after.reset();
    return 0;
}
