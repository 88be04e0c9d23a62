// A child process for the history tests: saves the index of a namespace folder over and over,
// alternating between two whole lists of items, until it is killed. Prints "ready" after the
// first save.
//
//   history_index_writer <namespace folder> <items per list>

#include "account/SandboxedFileAccess.h"
#include "account/StateFileWriter.h"
#include "history/HistoryStore.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"

#include <QCoreApplication>
#include <cstdio>

using namespace ostrel;

namespace {

QList<HistoryItem> itemsNamed(const QString& name, int count, const QDateTime& start) {
    QList<HistoryItem> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, name, start.addSecs(-i));
        item.deliveryText = QStringLiteral("%1 item %2 with some delivered text").arg(name).arg(i);
        items.append(std::move(item));
    }
    return items;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: history_index_writer <namespace folder> <items per list>\n");
        return 2;
    }
    ManualClock clock;
    DiskStateFileWriter writer;
    UserDefaults defaults(args[1] + QStringLiteral("/writer-defaults.json"));
    HistoryStore store(Namespace::preLoginInstall(), std::make_shared<SandboxedFileAccess>(args[1]), &writer, &clock,
                       &defaults);
    const int count = args[2].toInt();
    const QList<QList<HistoryItem>> lists{itemsNamed(QStringLiteral("A"), count, clock.now()),
                                          itemsNamed(QStringLiteral("B"), count, clock.now())};
    for (qsizetype round = 0;; ++round) {
        store.items.set(lists[round % 2]);
        if (!store.saveIndex()) return 1;
        if (round == 0) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}
