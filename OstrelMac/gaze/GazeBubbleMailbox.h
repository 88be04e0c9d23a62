#pragma once
// One locked slot holding the newest gaze sample for the bubble: posters from any thread replace
// it, at most one GUI-thread drain is asked for at a time, so a burst of samples costs one
// redraw. It also measures the receive-to-apply latency for a once-a-second log record.

#include <QtGlobal>
#include <mutex>
#include <optional>

namespace ostrel {

struct GazeBubbleRollup {
    int applied = 0;
    int coalesced = 0;
    double meanMs = 0;
    double maxMs = 0;
    quint64 atUptime = 0;

    friend bool operator==(const GazeBubbleRollup&, const GazeBubbleRollup&) = default;
};

class GazeBubbleMailbox {
public:
    struct Slot {
        double screenNormX = 0; // 0 left edge, 1 right edge of the gaze display
        double screenNormY = 0; // 0 top edge, 1 bottom edge
        std::optional<double> accuracyPx;
        quint64 receivedAtUptime = 0; // nanoseconds

        friend bool operator==(const Slot&, const Slot&) = default;
    };

    // Stores the slot; true when the caller must ask for a drain.
    bool post(const Slot& slot);
    // The newest slot, once; starts a new drain period.
    std::optional<Slot> take();
    // One latency measurement at `nowUptime`; a roll-up when one is due.
    std::optional<GazeBubbleRollup> recordApplied(const Slot& slot, quint64 nowUptime);

    struct Counters {
        quint64 latestSeq = 0;
        quint64 appliedSeq = 0;
        int appliedTotal = 0;
        int coalescedCount = 0;
        bool drainScheduled = false;
        int scheduledDrainCount = 0;
        int emptyDrainCount = 0;
    };
    Counters counters() const;

private:
    mutable std::mutex lock_;
    std::optional<Slot> slot_;
    Counters c_;
    int rollupApplied_ = 0;
    int rollupCoalescedBase_ = 0;
    double rollupLatencyMsSum_ = 0;
    double rollupLatencyMsMax_ = 0;
    quint64 rollupLastEmitUptime_ = 0;
};

} // namespace ostrel
