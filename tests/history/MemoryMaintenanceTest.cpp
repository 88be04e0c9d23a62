// The memory upkeep: vectors of old deletions, old images, and a memory refilled from history.

#include "history/MemoryMaintenance.h"

#include "account/StateFileWriter.h"
#include "history/HistoryStore.h"
#include "history/MemoryEmbeddingTestSupport.h"
#include "history/MemoryLink.h"
#include "history/MemoryMediaTTL.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

class MemoryMaintenanceTest : public MemoryPipelineTest {
protected:
    void TearDown() override { drainMain(); }
    DiskStateFileWriter writer;
};

TEST_F(MemoryMaintenanceTest, StoreStepsRemoveOldDeletionsVectorsAndOldImages) {
    const QDateTime now = clock().now();
    const VectorMetadata meta{QStringLiteral("embed-1"), 2, true, now, QStringLiteral("hash")};
    const float v[] = {1, 0};
    for (const char* id : {"old", "recent"}) {
        store.upsert(makePacket(QString::fromLatin1(id), QStringLiteral("h-") + QString::fromLatin1(id)));
        index.upsert(QString::fromLatin1(id), v, meta);
    }
    store.markDeleted({QStringLiteral("old")}, now.addDays(-31));
    store.markDeleted({QStringLiteral("recent")}, now.addDays(-29));

    UserDefaults& defaults = UserDefaults::standard();
    defaults.set(MemoryMediaTTL::lastRunKey, QVariant());
    const QString item = MemoryMediaTTL(ns, defaults).historyRoot() + QLatin1Char('/') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QDir().mkpath(item);
    for (const char* name : {"/old.png", "/audio.wav"}) {
        QFile f(item + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(now.addDays(-100), QFileDevice::FileModificationTime));
    }

    MemoryMaintenance::runStoreSteps(ns, now, defaults);
    EXPECT_FALSE(index.metadata(QStringLiteral("old")));
    EXPECT_TRUE(index.metadata(QStringLiteral("recent")));
    EXPECT_FALSE(QFileInfo::exists(item + QStringLiteral("/old.png")));
    EXPECT_TRUE(QFileInfo::exists(item + QStringLiteral("/audio.wav")));
    EXPECT_TRUE(defaults.object(MemoryMediaTTL::lastRunKey));

    // A namespace without a folder has no upkeep, and says so by not failing.
    EXPECT_NO_THROW(MemoryMaintenance::runStoreSteps(Namespace::signedOut(), now, defaults));
}

TEST_F(MemoryMaintenanceTest, AFreshMemoryDatabaseIsRefilledFromTheHistory) {
    UserDefaults::standard().setBool(MemoryLink::enabledKey, true);
    HistoryStore history(ns, nullptr, &writer, &clock());
    HistoryItem item =
        HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("remember the milk"), clock().now());
    history.addItem(item);
    // The damaged database was set aside: the memory starts empty.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(store.dbURL() + suffix);
    EXPECT_EQ(await(MemoryMaintenance::backfillFromHistory(history)), 1);
    EXPECT_EQ(store.countActive(), 1);
    EXPECT_EQ(await(MemoryMaintenance::backfillFromHistory(history)), 0);
}

} // namespace
} // namespace ostrel::test
