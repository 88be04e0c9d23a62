#include "runtime/BlockingSleep.h"

#include "runtime/MainActor.h"

#include <QEventLoop>
#include <future>
#include <thread>

namespace ostrel {

void sleepBlocking(Clock::Duration d, Clock& clock) {
    if (d <= Clock::Duration::zero()) return;
    auto* manual = dynamic_cast<ManualClock*>(&clock);
    if (isMainThread()) {
        if (manual) {
            manual->advance(d);
        } else {
            QEventLoop loop;
            clock.after(d, &loop, [&loop] { loop.quit(); });
            loop.exec();
        }
        return;
    }
    if (!manual) {
        std::this_thread::sleep_for(d);
        return;
    }
    // The manual clock's timers fire on the thread that advances it.
    auto done = std::make_shared<std::promise<void>>();
    auto passed = done->get_future();
    clock.after(d, nullptr, [done] { done->set_value(); });
    passed.wait();
}

} // namespace ostrel
