#include "history/MemoryMaintenance.h"

#include "account/ActiveContext.h"
#include "history/HistoryStore.h"
#include "history/MemoryMediaTTL.h"
#include "history/RecentMemoryStore.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Task.h"
#include "runtime/UserDefaults.h"

#include <QPointer>

namespace ostrel {

QCoro::Task<int> MemoryMaintenance::backfillFromHistory(HistoryStore& history) {
    try {
        auto backfill = history.backfillMemories();
        co_return co_await backfill;
    } catch (...) {
        logFailure("memory maintenance: history backfill");
    }
    co_return 0;
}

void MemoryMaintenance::runStoreSteps(const Namespace& ns, const QDateTime& now, UserDefaults& defaults) {
    try {
        RecentMemoryStore(ns).purgeDeletedVectors(deletedVectorGraceDays, now);
    } catch (...) {
        logFailure("memory maintenance: deleted vectors");
    }
    try {
        RecentMemoryStore(ns).backfillVisualText();
    } catch (...) {
        logFailure("memory maintenance: visual text");
    }
    try {
        MemoryMediaTTL(ns, defaults).sweepIfDue(now, false);
    } catch (...) {
        logFailure("memory maintenance: media sweep"); // a namespace without a folder has none
    }
}

void MemoryMaintenance::schedule(QObject* owner, Published<std::shared_ptr<ActiveContext>>& contexts) {
    auto lastGeneration = std::make_shared<std::optional<quint64>>();
    QPointer<QObject> guard(owner);
    Published<std::shared_ptr<ActiveContext>>* published = &contexts; // lives as long as its owner
    contexts.subscribe(owner, [lastGeneration, guard, published](const std::shared_ptr<ActiveContext>& context) {
        if (!context || !context->ns() || !dynamic_cast<HistoryStore*>(context->history().get())) return;
        if (*lastGeneration == context->generation()) return;
        *lastGeneration = context->generation();
        const std::shared_ptr<Executor> main = Executor::main();
        if (!main) return;
        // After the switch has finished; a context already replaced again is skipped.
        main->post([guard, published, weak = std::weak_ptr<ActiveContext>(context)] {
            const std::shared_ptr<ActiveContext> current = weak.lock();
            if (!guard || !current || published->get() != current) return;
            auto* history = dynamic_cast<HistoryStore*>(current->history().get());
            if (!history) return;
            const Namespace ns = *current->ns();
            const QDateTime now = Clock::shared().now();
            // The store steps follow the backfill, which reads and writes off the GUI thread.
            spawn([history = QPointer<HistoryStore>(history), ns, now]() -> QCoro::Task<void> {
                if (history) {
                    auto backfill = backfillFromHistory(*history);
                    co_await backfill;
                }
                GlobalQueues::background().async([ns, now] { runStoreSteps(ns, now, UserDefaults::standard()); });
            });
        });
    });
}

} // namespace ostrel
