#include "delivery/DictalineInternalPasteboardChangeTracker.h"

#include "runtime/ServiceRegistry.h"

#include <mutex>

namespace ostrel {

DictalineInternalPasteboardChangeTracker& DictalineInternalPasteboardChangeTracker::shared() {
    return ServiceRegistry::instance().resolve<DictalineInternalPasteboardChangeTracker>();
}

void DictalineInternalPasteboardChangeTracker::noteInternalWrite(qint64 changeCount) {
    std::lock_guard lock(mutex_);
    if (changeCounts_.contains(changeCount)) return;
    changeCounts_.insert(changeCount);
    orderedChangeCounts_.append(changeCount);
    while (orderedChangeCounts_.size() > capacity) changeCounts_.remove(orderedChangeCounts_.takeFirst());
}

bool DictalineInternalPasteboardChangeTracker::contains(qint64 changeCount) const {
    std::lock_guard lock(mutex_);
    return changeCounts_.contains(changeCount);
}

} // namespace ostrel
