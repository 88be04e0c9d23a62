#pragma once
// Screenshots of a dictation turn that are still being captured. Each press of the screenshot
// hotkey takes a lease at the audio point it was requested at; the finished capture commits it
// (clamped to the release point once the hotkey is up) or cancels it, and the release can wait
// until nothing is pending (the drain). A plain value, kept by the recording manager on the GUI
// thread; leases of an earlier turn or a cancelled one are recognised and never touch it.
//
//   ledger.begin(sessionID);
//   auto lease = ledger.acquire(QUuid::createUuid(), point);
//   auto drain = ledger.beginRelease(finalPoint, audioGeneration);
//   auto commit = ledger.commit(*lease, capturedPoint);   // placed at or before the release

#include "dictation/DictalineAudioPoint.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace ostrel {

struct DictalineScreenshotLease {
    QUuid id;
    QString sessionID;
    quint64 generation = 0;
    DictalineAudioPoint intentPoint;
    friend bool operator==(const DictalineScreenshotLease&, const DictalineScreenshotLease&) = default;
};

struct DictalineScreenshotLeaseCommit {
    DictalineScreenshotLease lease;
    DictalineAudioPoint intentPoint;
    DictalineAudioPoint commitPoint;
    bool wasClampedToRelease = false; // asked for after the release point, placed at it
    friend bool operator==(const DictalineScreenshotLeaseCommit&, const DictalineScreenshotLeaseCommit&) = default;
};

struct DictalineScreenshotDrain {
    QString sessionID;
    quint64 generation = 0;
    quint64 audioGeneration = 0; // the annotation turn's, for the caller; the ledger never compares it
    DictalineAudioPoint finalAudioPoint;
    friend bool operator==(const DictalineScreenshotDrain&, const DictalineScreenshotDrain&) = default;
};

struct DictalineScreenshotLeaseLedger {
    enum class Phase { idle, accepting, releasing, settled, cancelled };

    Phase phase = Phase::idle;
    std::optional<QString> sessionID;
    quint64 generation = 0; // wraps around
    std::optional<DictalineAudioPoint> finalAudioPoint;
    QHash<QUuid, DictalineScreenshotLease> pendingByID;

    // A new turn: earlier leases are dropped without a word.
    void begin(const QString& sessionID);
    std::optional<DictalineScreenshotLease> acquire(const QUuid& id, DictalineAudioPoint intentPoint);
    // Moves every pending lease to `point` after the audio timeline restarted; the leases after
    // the change, in id order, or nothing when the turn is not the one named.
    QList<DictalineScreenshotLease> rebasePending(const QString& sessionID, quint64 generation,
                                                  DictalineAudioPoint point);
    std::optional<DictalineScreenshotDrain> beginRelease(DictalineAudioPoint finalAudioPoint, quint64 audioGeneration);
    std::optional<DictalineScreenshotLease> validated(const DictalineScreenshotLease& lease) const;
    // A capture placed before it was asked for, or asked for after the release, is refused and
    // its lease used up.
    std::optional<DictalineScreenshotLeaseCommit> commit(const DictalineScreenshotLease& lease,
                                                         DictalineAudioPoint commitPoint);
    bool cancel(const DictalineScreenshotLease& lease);
    bool isDrained(const DictalineScreenshotDrain& drain) const;
    // Gives up waiting: the leases still pending (abandoned), in id order.
    QList<DictalineScreenshotLease> settle(const DictalineScreenshotDrain& drain);
    // Absent `sessionID`: whatever the turn. The leases that were pending, in id order.
    QList<DictalineScreenshotLease> cancelAll(const std::optional<QString>& sessionID);

    friend bool operator==(const DictalineScreenshotLeaseLedger&, const DictalineScreenshotLeaseLedger&) = default;

private:
    QList<DictalineScreenshotLease> pendingInOrder() const;
    bool matchesDrain(const DictalineScreenshotDrain& drain) const;
    void settleWhenEmpty();
};

} // namespace ostrel
