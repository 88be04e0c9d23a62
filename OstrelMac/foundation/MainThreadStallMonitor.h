#pragma once
// Finds GUI-thread freezes. A background queue pings the GUI thread every 500 ms; a ping left
// unanswered for 1.5 s writes a stall record (at most one every 3 s while the freeze lasts),
// and a ping answered 1.5 s late or later writes a recovery record with the stall's length.
// A ping is timed from when it was handed to the GUI thread, and a ping the GUI thread has
// answered is no stall: a monitor that is held itself reports nothing. All times are the
// monotonic clock's. Nothing runs on the GUI thread while it is blocked.

#include "foundation/AppLogger.h"
#include "runtime/Clock.h"
#include "runtime/SerialQueue.h"

#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

class MainThreadStallMonitor {
public:
    struct Configuration {
        std::chrono::milliseconds interval{500};
        std::chrono::milliseconds stallThreshold{1500};
        std::chrono::milliseconds reportCooldown{3000};
    };

    // `clock` and `logger` default to the shared ones; both must outlive the monitor.
    MainThreadStallMonitor();
    explicit MainThreadStallMonitor(Configuration configuration, Clock* clock = nullptr, AppLogger* logger = nullptr);
    // Destroy on the GUI thread (the shared monitor lives for the whole process).
    ~MainThreadStallMonitor();
    MainThreadStallMonitor(const MainThreadStallMonitor&) = delete;
    MainThreadStallMonitor& operator=(const MainThreadStallMonitor&) = delete;

    static MainThreadStallMonitor& shared();

    // Starts the ping timer on the monitor's queue and returns at once; later calls do nothing.
    void start();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace ostrel
