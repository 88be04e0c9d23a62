#pragma once
// One pasteboard delivery at a time: a delivery borrows the user's pasteboard under a lease and
// records the change count of each of its own writes, so that it can tell later whether the
// pasteboard still holds its write (and may be given back) or someone else changed it.

#include <QUuid>
#include <mutex>

#include <memory>
#include <optional>

namespace ostrel {

class PasteboardDeliverySessionCoordinator {
public:
    struct Lease {
        QUuid id;
        friend bool operator==(const Lease&, const Lease&) = default;
    };

    static PasteboardDeliverySessionCoordinator& shared();

    // Guards the active session. Callers hold it around each operation below, around a whole
    // guarded write and around a whole restore; it is taken before any ownership lock.
    mutable std::recursive_mutex lock;

    // None while a session exists whose last own write is still what the pasteboard shows
    // (its restore is pending); otherwise a new lease that replaces any older session.
    std::optional<Lease> beginSession(qint64 changeCount);
    void noteChangeCount(qint64 changeCount, const Lease& lease);
    // As noteChangeCount; false when a newer session replaced this one.
    bool confirmStableCapture(const Lease& lease, qint64 changeCount);
    void endSession(const Lease& lease);
    // Whether the lease is the active one and its last recorded count is `changeCount`.
    bool isActive(const Lease& lease, qint64 changeCount) const;

private:
    struct ActiveSession {
        Lease lease;
        qint64 latestChangeCount = 0;
    };
    std::optional<ActiveSession> activeSession_;
};

// Shared between a delivery's restore context and the code that writes for it.
struct PasteboardRestoreOwnership {
    std::mutex lock;
    qint64 latestObservedChangeCount = 0;
    bool hasInternalChange = false; // this delivery wrote to the pasteboard
};

} // namespace ostrel
