// Deleting history: one item with its memory, or everything; a memory change that fails is made
// by the next operation on the memory.

#include "history/HistoryStore.h"

#include "account/StateFileWriter.h"
#include "history/MemoryTestSupport.h"
#include "history/RecentMemoryStore.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

const QUuid kUser = QUuid::fromString(QStringLiteral("5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEFFFF"));
const QUuid kFirst = QUuid::fromString(QStringLiteral("11111111-0000-4000-8000-000000000001"));
const QUuid kSecond = QUuid::fromString(QStringLiteral("22222222-0000-4000-8000-000000000002"));
const QUuid kUnknown = QUuid::fromString(QStringLiteral("33333333-0000-4000-8000-000000000003"));

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class HistoryDeletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setTestRoot(dir.path());
        const QString historyDir = AppPaths::shared().applicationSupport() + QStringLiteral("/namespaces/user-") +
                                   uuidUpper(kUser) + QStringLiteral("/history");
        QJsonArray index;
        for (const QUuid& id : {kFirst, kSecond}) {
            HistoryItem item =
                HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("text"), clock.now());
            item.id = id;
            index.append(item.toJson());
            writeFile(historyDir + QLatin1Char('/') + uuidUpper(id) + QStringLiteral("/shot.png"),
                      QByteArray(9000, 'x'));
        }
        writeFile(historyDir + QStringLiteral("/index.json"), QJsonDocument(index).toJson());
        writeFile(historyDir + QStringLiteral("/stray.txt"), "keep me");
        store = std::make_unique<HistoryStore>(Namespace::user(kUser), nullptr, &writer, &clock);
        memory.emplace(Namespace::user(kUser), AppPaths::shared(), &clock);
        for (const QUuid& id : {kFirst, kSecond, kUnknown})
            memory->upsert(makePacket(QStringLiteral("mem_qa_") + uuidLower(id), uuidUpper(id)));
    }
    void TearDown() override {
        store.reset();
        drainMain();
        ServiceRegistry::instance().reset();
    }
    QString folderOf(const QUuid& id) const { return store->historyBaseDir() + QLatin1Char('/') + uuidUpper(id); }
    QJsonArray savedIndex() const {
        store->flushIndex();
        QFile f(store->indexPath());
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).array()
                                           : QJsonArray{QStringLiteral("unreadable")};
    }
    QStringList deletedIDs() const {
        QStringList ids;
        for (const DeletedMemoryRecord& r : memory->fetchDeleted(10, 0)) ids << r.packet.historyItemID;
        return ids;
    }
    void failMemoryWrites(const char* event) {
        rawDatabase(memory->dbURL())
            .execute(QStringLiteral(
                         "CREATE TRIGGER refuse BEFORE %1 ON recent_memory BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                         .arg(QString::fromLatin1(event)));
    }
    void allowMemoryWrites() { rawDatabase(memory->dbURL()).execute("DROP TRIGGER refuse;"); }

    QTemporaryDir dir;
    ManualClock clock{utcDate("2025-03-10T00:00:00Z")};
    DiskStateFileWriter writer;
    std::unique_ptr<HistoryStore> store;
    std::optional<RecentMemoryStore> memory;
};

TEST_F(HistoryDeletionTest, DeletingAnItemRemovesItsFolderAndSoftDeletesItsMemory) {
    store->deleteItem(kFirst);
    memory->drainWrites(); // the memory's change runs on its writer
    ASSERT_EQ(store->items->size(), 1);
    EXPECT_EQ(savedIndex().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(folderOf(kFirst)));
    EXPECT_TRUE(QFileInfo::exists(folderOf(kSecond)));
    EXPECT_EQ(deletedIDs(), QStringList{uuidUpper(kFirst)});
    const QList<DeletedMemoryRecord> deleted = memory->fetchDeleted(10, 0);
    EXPECT_EQ(deleted[0].deletedAtEpoch, clock.now().toSecsSinceEpoch());
    memory->restore({deleted[0].packet.memoryID});
    EXPECT_EQ(memory->countActive(), 3);

    // An id no item has: the list stays, the index is still saved, its memory still goes.
    QFile::remove(store->indexPath());
    store->deleteItem(kUnknown);
    memory->drainWrites();
    EXPECT_EQ(store->items->size(), 1);
    EXPECT_EQ(savedIndex().size(), 1);
    EXPECT_EQ(deletedIDs(), QStringList{uuidUpper(kUnknown)});
}

TEST_F(HistoryDeletionTest, ClearingRemovesEveryItemAndTheWholeMemory) {
    memory->markDeletedByHistoryItem(uuidUpper(kUnknown), clock.now());
    test::await(store->clearAll());
    EXPECT_TRUE(store->items->isEmpty());
    EXPECT_EQ(savedIndex(), QJsonArray());
    EXPECT_FALSE(QFileInfo::exists(folderOf(kFirst)));
    EXPECT_FALSE(QFileInfo::exists(folderOf(kSecond)));
    EXPECT_TRUE(QFileInfo::exists(store->historyBaseDir() + QStringLiteral("/stray.txt")));
    EXPECT_EQ(memory->countActive(true), 0);
    EXPECT_TRUE(memory->fetchDeleted(10, 0).isEmpty());
}

TEST_F(HistoryDeletionTest, AFailedMemoryChangeIsMadeAtTheNextOpen) {
    failMemoryWrites("UPDATE");
    store->deleteItem(kFirst);
    memory->drainWrites(); // the memory's change runs on its writer
    EXPECT_TRUE(QFileInfo::exists(memory->pendingDeletionsPath()));
    EXPECT_THROW(memory->countActive(), RecentMemoryStoreError) << "nothing reads past a deletion still owed";
    allowMemoryWrites();
    EXPECT_EQ(deletedIDs(), QStringList{uuidUpper(kFirst)});

    failMemoryWrites("DELETE");
    test::await(store->clearAll());
    allowMemoryWrites();
    memory->upsert(makePacket(QStringLiteral("after"), QStringLiteral("AFTER")));
    EXPECT_EQ(memory->countActive(true), 1);
    EXPECT_TRUE(memory->fetchDeleted(10, 0).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(memory->pendingDeletionsPath()));
}

TEST_F(HistoryDeletionTest, FootprintCountsEachImageOnce) {
    const qint64 folder = memory->memoryFolderBytes();
    EXPECT_GT(folder, 0);
    auto withImage = [](const QString& memoryID, const QUuid& item, const QString& ref) {
        MemoryPacket p = makePacket(memoryID, uuidUpper(item));
        MemoryPacket::Evidence::Item evidence;
        evidence.imageRef = ref;
        p.evidence.items = {evidence, evidence};
        return p;
    };
    const qint64 image = allocatedFileSize(folderOf(kFirst) + QStringLiteral("/shot.png"));
    EXPECT_GE(image, 9000);
    const QList<MemoryPacket> packets{withImage(QStringLiteral("a"), kFirst, QStringLiteral("shot.png")),
                                      withImage(QStringLiteral("b"), kFirst, QStringLiteral("./shot.png")),
                                      withImage(QStringLiteral("c"), kSecond, QStringLiteral("missing.png")),
                                      makePacket(QStringLiteral("d"), QStringLiteral("not-a-uuid"))};
    EXPECT_EQ(store->memoryStorageFootprint(packets), memory->memoryFolderBytes() + image);
}

} // namespace
} // namespace ostrel::test
