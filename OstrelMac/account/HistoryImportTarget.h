#pragma once
// A live history store seen from the account layer, for merging recovered history into it.
//
// A store keeps its list in memory and rewrites the whole "index.json" after every change, so a
// file written past it would be undone by its next save. The recovery claim therefore merges
// through the store of the target folder when one is alive, and writes the file itself only
// when none is. Stores register themselves for their lifetime; all of it is GUI-thread only.

#include "account/RawHistoryItem.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

namespace ostrel {

class HistoryImportTarget {
public:
    virtual ~HistoryImportTarget() = default;

    // The folder holding the store's "index.json".
    virtual QString historyDirectory() const = 0;
    // The ids of the items now in the list.
    virtual QSet<QUuid> itemIDs() const = 0;
    // Appends every item whose id is not in the list yet (in the given order), sorts the list
    // newest first keeping the order of equal timestamps, and saves the index. When the save
    // fails the list is put back as it was and the write error is thrown.
    virtual void importItems(const QList<RawHistoryItem>& items) = 0;
    // Reads "index.json" again.
    virtual void reloadIndex() = 0;

    // Registration, from the store's constructor and destructor.
    static void registerLive(HistoryImportTarget* target);
    static void unregisterLive(HistoryImportTarget* target);
    // The live targets whose folder is `historyDirectory` (compared after a textual clean),
    // most recently registered first.
    static QList<HistoryImportTarget*> liveTargets(const QString& historyDirectory);
};

} // namespace ostrel
