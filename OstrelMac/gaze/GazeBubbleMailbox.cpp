#include "gaze/GazeBubbleMailbox.h"

#include <algorithm>

namespace ostrel {

bool GazeBubbleMailbox::post(const Slot& slot) {
    std::lock_guard lock(lock_);
    if (slot_) ++c_.coalescedCount;
    slot_ = slot;
    ++c_.latestSeq;
    if (c_.drainScheduled) return false;
    c_.drainScheduled = true;
    ++c_.scheduledDrainCount;
    return true;
}

std::optional<GazeBubbleMailbox::Slot> GazeBubbleMailbox::take() {
    std::lock_guard lock(lock_);
    c_.drainScheduled = false;
    if (c_.latestSeq == c_.appliedSeq || !slot_) {
        ++c_.emptyDrainCount;
        return std::nullopt;
    }
    c_.appliedSeq = c_.latestSeq;
    ++c_.appliedTotal;
    return std::exchange(slot_, std::nullopt);
}

std::optional<GazeBubbleRollup> GazeBubbleMailbox::recordApplied(const Slot& slot, quint64 nowUptime) {
    std::lock_guard lock(lock_);
    ++rollupApplied_;
    const double latencyMs =
        double(nowUptime > slot.receivedAtUptime ? nowUptime - slot.receivedAtUptime : 0) / 1'000'000.0;
    rollupLatencyMsSum_ += latencyMs;
    rollupLatencyMsMax_ = std::max(rollupLatencyMsMax_, latencyMs);
    if (rollupLastEmitUptime_ == 0) {
        rollupLastEmitUptime_ = nowUptime;
        return std::nullopt;
    }
    if (nowUptime < rollupLastEmitUptime_ || nowUptime - rollupLastEmitUptime_ < 1'000'000'000) return std::nullopt;
    const GazeBubbleRollup rollup{rollupApplied_, c_.coalescedCount - rollupCoalescedBase_,
                                  rollupLatencyMsSum_ / rollupApplied_, rollupLatencyMsMax_, nowUptime};
    rollupApplied_ = 0;
    rollupLatencyMsSum_ = 0;
    rollupLatencyMsMax_ = 0;
    rollupCoalescedBase_ = c_.coalescedCount;
    rollupLastEmitUptime_ = nowUptime;
    return rollup;
}

GazeBubbleMailbox::Counters GazeBubbleMailbox::counters() const {
    std::lock_guard lock(lock_);
    return c_;
}

} // namespace ostrel
