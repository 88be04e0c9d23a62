#include "dictation/DictalineScreenshotLeaseLedger.h"

#include "runtime/Text.h"

#include <algorithm>

namespace ostrel {

QList<DictalineScreenshotLease> DictalineScreenshotLeaseLedger::pendingInOrder() const {
    QList<DictalineScreenshotLease> leases = pendingByID.values();
    std::sort(leases.begin(), leases.end(), [](const DictalineScreenshotLease& a, const DictalineScreenshotLease& b) {
        return uuidUpper(a.id) < uuidUpper(b.id);
    });
    return leases;
}

void DictalineScreenshotLeaseLedger::settleWhenEmpty() {
    if (phase == Phase::releasing && pendingByID.isEmpty()) phase = Phase::settled;
}

void DictalineScreenshotLeaseLedger::begin(const QString& id) {
    phase = Phase::accepting;
    sessionID = id;
    generation += 1;
    finalAudioPoint.reset();
    pendingByID.clear();
}

std::optional<DictalineScreenshotLease> DictalineScreenshotLeaseLedger::acquire(const QUuid& id,
                                                                                DictalineAudioPoint intentPoint) {
    if (phase != Phase::accepting || !sessionID || intentPoint.frame < 0 || pendingByID.contains(id))
        return std::nullopt;
    const DictalineScreenshotLease lease{id, *sessionID, generation, intentPoint};
    pendingByID.insert(id, lease);
    return lease;
}

QList<DictalineScreenshotLease> DictalineScreenshotLeaseLedger::rebasePending(const QString& id, quint64 gen,
                                                                              DictalineAudioPoint point) {
    if (phase != Phase::accepting || sessionID != id || generation != gen || point.frame < 0) return {};
    for (DictalineScreenshotLease& lease : pendingByID) lease.intentPoint = point;
    return pendingInOrder();
}

std::optional<DictalineScreenshotDrain> DictalineScreenshotLeaseLedger::beginRelease(DictalineAudioPoint point,
                                                                                     quint64 audioGeneration) {
    if (phase != Phase::accepting || !sessionID || point.frame < 0) return std::nullopt;
    finalAudioPoint = point;
    phase = pendingByID.isEmpty() ? Phase::settled : Phase::releasing;
    return DictalineScreenshotDrain{*sessionID, generation, audioGeneration, point};
}

std::optional<DictalineScreenshotLease>
DictalineScreenshotLeaseLedger::validated(const DictalineScreenshotLease& lease) const {
    if (!sessionID || *sessionID != lease.sessionID || generation != lease.generation) return std::nullopt;
    const auto it = pendingByID.constFind(lease.id);
    if (it == pendingByID.constEnd() || *it != lease) return std::nullopt;
    return *it;
}

std::optional<DictalineScreenshotLeaseCommit>
DictalineScreenshotLeaseLedger::commit(const DictalineScreenshotLease& lease, DictalineAudioPoint commitPoint) {
    const std::optional<DictalineScreenshotLease> valid = validated(lease);
    if (!valid) return std::nullopt;
    const Phase entry = phase;
    const qint64 intent = valid->intentPoint.frame;
    DictalineAudioPoint placed = commitPoint;
    bool clamped = false;
    if (entry == Phase::accepting) {
        if (intent > commitPoint.frame) {
            pendingByID.remove(lease.id);
            return std::nullopt;
        }
    } else if (entry == Phase::releasing) {
        if (!finalAudioPoint || finalAudioPoint->frame < intent || intent > commitPoint.frame) {
            pendingByID.remove(lease.id);
            settleWhenEmpty();
            return std::nullopt;
        }
        placed = std::min(commitPoint, *finalAudioPoint);
        clamped = finalAudioPoint->frame < commitPoint.frame;
    } else {
        return std::nullopt;
    }
    pendingByID.remove(lease.id);
    settleWhenEmpty();
    return DictalineScreenshotLeaseCommit{*valid, valid->intentPoint, placed, clamped};
}

bool DictalineScreenshotLeaseLedger::cancel(const DictalineScreenshotLease& lease) {
    if (!validated(lease)) return false;
    pendingByID.remove(lease.id);
    settleWhenEmpty();
    return true;
}

bool DictalineScreenshotLeaseLedger::matchesDrain(const DictalineScreenshotDrain& drain) const {
    return sessionID && *sessionID == drain.sessionID && generation == drain.generation && finalAudioPoint &&
           *finalAudioPoint == drain.finalAudioPoint && (phase == Phase::releasing || phase == Phase::settled);
}

bool DictalineScreenshotLeaseLedger::isDrained(const DictalineScreenshotDrain& drain) const {
    return matchesDrain(drain) && pendingByID.isEmpty();
}

QList<DictalineScreenshotLease> DictalineScreenshotLeaseLedger::settle(const DictalineScreenshotDrain& drain) {
    if (!matchesDrain(drain)) return {};
    QList<DictalineScreenshotLease> abandoned = pendingInOrder();
    pendingByID.clear();
    phase = Phase::settled;
    return abandoned;
}

QList<DictalineScreenshotLease> DictalineScreenshotLeaseLedger::cancelAll(const std::optional<QString>& id) {
    if (id && (!sessionID || *sessionID != *id)) return {};
    QList<DictalineScreenshotLease> dropped = pendingInOrder();
    pendingByID.clear();
    generation += 1;
    finalAudioPoint.reset();
    phase = Phase::cancelled;
    return dropped;
}

} // namespace ostrel
