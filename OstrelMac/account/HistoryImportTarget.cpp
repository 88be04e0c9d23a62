#include "account/HistoryImportTarget.h"

#include "runtime/AppPaths.h"
#include "runtime/MainActor.h"

namespace ostrel {

namespace {
// GUI thread only, so no lock.
QList<HistoryImportTarget*>& liveList() {
    static QList<HistoryImportTarget*> list;
    return list;
}
} // namespace

void HistoryImportTarget::registerLive(HistoryImportTarget* target) {
    assertMainThread();
    if (target && !liveList().contains(target)) liveList().append(target);
}

void HistoryImportTarget::unregisterLive(HistoryImportTarget* target) {
    assertMainThread();
    liveList().removeAll(target);
}

QList<HistoryImportTarget*> HistoryImportTarget::liveTargets(const QString& historyDirectory) {
    assertMainThread();
    const QString wanted = AppPaths::clean(historyDirectory);
    QList<HistoryImportTarget*> out;
    for (auto it = liveList().crbegin(); it != liveList().crend(); ++it)
        if (AppPaths::clean((*it)->historyDirectory()) == wanted) out.append(*it);
    return out;
}

} // namespace ostrel
