#pragma once
// The memory's upkeep for the account in use, run once for each context that has a history:
// first the history items without a memory are mirrored into it (the list taken on the main
// thread, where the history store lives, the reads and writes off it; this also refills a memory
// database that had to be started afresh), then, at background priority, the search vectors of
// memories deleted more than 30 days ago are removed, visual text is back-filled and old images
// are swept from the item folders when the sweep is due. A failing step is ignored and the next
// one still runs.

#include "account/Namespace.h"
#include "runtime/Published.h"
#include "runtime/Task.h"

#include <QDateTime>
#include <QObject>
#include <memory>

namespace ostrel {

class ActiveContext;
class HistoryStore;
class UserDefaults;

class MemoryMaintenance {
public:
    static constexpr int deletedVectorGraceDays = 30;

    // The history backfills of one store, begun on the main thread; the number of items mirrored.
    static QCoro::Task<int> backfillFromHistory(HistoryStore& history);
    // The database and file steps for one namespace, on the calling thread.
    static void runStoreSteps(const Namespace& ns, const QDateTime& now, UserDefaults& defaults);

    // Runs the upkeep for each new context of `contexts` that has a history store, once per
    // context, for as long as `owner` lives.
    static void schedule(QObject* owner, Published<std::shared_ptr<ActiveContext>>& contexts);
};

} // namespace ostrel
