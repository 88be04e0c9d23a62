// The program's end waits for what is written off the GUI thread without sitting in the wait.

#include "account/Namespace.h"
#include "account/SandboxedFileAccess.h"
#include "app/OstrelMacApp.h"
#include "history/HistoryStore.h"
#include "runtime/Clock.h"
#include "runtime/Executor.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/HeldDisk.h"
#include "support/runtime/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// A history whose every sync is held until the GUI thread lets it go: the end's writes return
// with the index whole on disk, and the GUI thread served, meanwhile, the event that let it go.
TEST(EndWrites, AHistoryOnABusyDiskIsWrittenWhileTheGUIThreadServesItsEvents) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ManualClock clock;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    const QString folder = dir.filePath(QStringLiteral("ns"));
    HistoryStore store(Namespace::preLoginInstall(), std::make_shared<SandboxedFileAccess>(folder), nullptr, &clock,
                       &defaults);
    HeldDisk disk(folder);
    const HistoryItem item =
        HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("said before the quit"), clock.now());
    store.addItem(item);
    ASSERT_TRUE(waitUntil([&] { return disk.holding() > 0; }));
    bool served = false;
    Executor::main()->post([&] {
        served = true;
        disk.release();
    });

    OstrelMacApp::finishWrites();
    EXPECT_TRUE(served);
    QFile index(store.indexPath());
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QJsonArray stored = QJsonDocument::fromJson(index.readAll()).array();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().toObject().value(u"id").toString(), uuidUpper(item.id));
    EXPECT_EQ(disk.syncedOnGuiThread().join(u' ').toStdString(), "");
}

} // namespace
} // namespace ostrel::test
