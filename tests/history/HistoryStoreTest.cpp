#include "account/StateFileWriter.h"
#include "account/StorageMigrator.h"
#include "history/HistoryStore.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

class SwitchableDiskWriter : public StateFileWriter {
public:
    void writeAtomically(const QString& path, const QByteArray& bytes) override {
        if (full) throw FileWriteError::outOfSpace(path);
        disk.writeAtomically(path, bytes);
    }
    std::atomic<bool> full{false};
    DiskStateFileWriter disk;
};

const QString kOld = QStringLiteral("11111111-0000-4000-8000-000000000001");
const QString kNew = QStringLiteral("22222222-0000-4000-8000-000000000002");
const QString kLegacy = QStringLiteral("33333333-0000-4000-8000-000000000003");
const QUuid kUser = QUuid::fromString(QStringLiteral("5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEFFFF"));

QJsonObject record(const QString& id, double timestamp) {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("timestamp"), timestamp},
                       {QStringLiteral("type"), QStringLiteral("qa")},
                       {QStringLiteral("quickAnswerDelivery"), QJsonObject{{QStringLiteral("stage"), QStringLiteral("completed")}}}};
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList idsOf(const QList<HistoryItem>& items) {
    QStringList out;
    for (const HistoryItem& item : items) out.append(uuidUpper(item.id));
    return out;
}

class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setTestRoot(dir.path());
        root = AppPaths::shared().applicationSupport();
        clock = std::make_shared<ManualClock>();
        defaults = std::make_unique<UserDefaults>(dir.path() + QStringLiteral("/defaults.json"));
    }
    void TearDown() override {
        drainMain();
        ServiceRegistry::instance().reset();
    }

    std::unique_ptr<HistoryStore> makeStore(const Namespace& ns = Namespace::user(kUser)) {
        return std::make_unique<HistoryStore>(ns, nullptr, &writer, clock.get());
    }
    QString historyDir(const Namespace& ns = Namespace::user(kUser)) const {
        return root + QStringLiteral("/namespaces/") + *ns.directoryName() + QStringLiteral("/history");
    }
    QString indexPath() const { return historyDir() + QStringLiteral("/index.json"); }

    QTemporaryDir dir;
    QString root;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<UserDefaults> defaults;
    SwitchableDiskWriter writer;
};

TEST_F(HistoryStoreTest, LoadsAndSavesEveryStoredFieldUnchanged) {
    const QJsonArray stored{record(kNew, 724512345.123456), record(kOld, 1)};
    writeFile(indexPath(), QJsonDocument(stored).toJson());

    auto store = makeStore();
    EXPECT_EQ(store->historyBaseDir(), historyDir());
    EXPECT_EQ(idsOf(store->items), (QStringList{kNew, kOld}));
    ASSERT_TRUE(store->saveIndex());
    EXPECT_EQ(QJsonDocument::fromJson(readFile(indexPath())).array(), stored); // sub-millisecond time kept

    // A namespace without a history folder gets one and starts empty without writing.
    auto fresh = makeStore(Namespace::preLoginInstall());
    EXPECT_TRUE(QFileInfo(historyDir(Namespace::preLoginInstall())).isDir());
    EXPECT_TRUE(fresh->items->isEmpty());
    EXPECT_FALSE(QFileInfo::exists(historyDir(Namespace::preLoginInstall()) + QStringLiteral("/index.json")));

    // The account layer builds stores through the installed factory.
    HistoryStore::installFactory();
    auto made = NamespaceHistory::make(Namespace::user(kUser), nullptr);
    auto* asStore = dynamic_cast<HistoryStore*>(made.get());
    ASSERT_NE(asStore, nullptr);
    EXPECT_EQ(idsOf(asStore->items), (QStringList{kNew, kOld}));
}

TEST_F(HistoryStoreTest, UndecodableIndexIsSetAsideBeforeTheFirstSave) {
    const QByteArray broken = R"([{"id": "11111111-0000-4000-8000-000000000001"}])"; // no timestamp
    writeFile(indexPath(), broken);

    auto store = makeStore();
    EXPECT_TRUE(store->items->isEmpty());
    EXPECT_EQ(readFile(indexPath()), broken); // loading changes nothing

    ASSERT_TRUE(store->saveIndex());
    const QStringList aside = QDir(historyDir()).entryList({QStringLiteral("index.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(historyDir() + QLatin1Char('/') + aside.first()), broken);
    EXPECT_EQ(QJsonDocument::fromJson(readFile(indexPath())).array(), QJsonArray());
}

TEST_F(HistoryStoreTest, FailedSaveKeepsTheOldFile) {
    writeFile(indexPath(), QJsonDocument(QJsonArray{record(kOld, 1)}).toJson());
    auto store = makeStore();
    store->items.set({});
    writer.full = true;
    EXPECT_FALSE(store->saveIndex());
    EXPECT_EQ(QJsonDocument::fromJson(readFile(indexPath())).array(), (QJsonArray{record(kOld, 1)}));
}

class ClaimThroughStoreTest : public HistoryStoreTest {
protected:
    void SetUp() override {
        HistoryStoreTest::SetUp();
        const QString key = QStringLiteral("legacy");
        writeFile(root + QStringLiteral("/history/index-") + key + QStringLiteral(".json"),
                  QJsonDocument(QJsonArray{record(kLegacy, 50), record(kOld, 10)}).toJson());
        entryID = QStringLiteral("legacy-") +
                  QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
        migrator = std::make_unique<StorageMigrator>(root, *defaults, &writer, clock.get());
        await(migrator->migrateLegacyHistory());
    }
    void TearDown() override {
        migrator.reset();
        HistoryStoreTest::TearDown();
    }
    RecoveryPromptState promptState() {
        for (const RecoveryEntry& e : await(migrator->loadRecoveryEntries()))
            if (e.id == entryID) return e.promptState;
        ADD_FAILURE() << "no entry";
        return RecoveryPromptState::pending;
    }

    QString entryID;
    std::unique_ptr<StorageMigrator> migrator;
};

TEST_F(ClaimThroughStoreTest, ClaimMergesIntoTheLiveStoreSoItsNextSaveKeepsEverything) {
    writeFile(indexPath(), QJsonDocument(QJsonArray{record(kOld, 10)}).toJson());
    auto sameFolder = makeStore(); // an older store of the same folder just reloads
    auto store = makeStore();      // the newest one is the live one
    // An item the store holds but has not managed to write yet.
    writer.full = true;
    store->items.set({HistoryItem::fromJson(record(kNew, 100)), store->items->first()});
    EXPECT_FALSE(store->saveIndex());
    writer.full = false;
    QSignalSpy announced(store.get(), &ObservableObject::changed);

    await(migrator->claimRecoveryEntry(entryID, Namespace::user(kUser)));

    EXPECT_EQ(idsOf(store->items), (QStringList{kNew, kLegacy, kOld}));
    EXPECT_GE(announced.count(), 1);
    EXPECT_EQ(idsOf(sameFolder->items), (QStringList{kNew, kLegacy, kOld}));
    EXPECT_EQ(promptState(), RecoveryPromptState::claimed);
    // The caller's reload and the store's next save both keep the claimed and the existing items.
    store->loadIndex();
    ASSERT_TRUE(store->saveIndex());
    const auto onDisk = RawHistoryItem::decodeList(readFile(indexPath()));
    ASSERT_TRUE(onDisk);
    QStringList ids;
    for (const RawHistoryItem& item : *onDisk) ids.append(uuidUpper(item.id));
    EXPECT_EQ(ids, (QStringList{kNew, kLegacy, kOld}));
    EXPECT_EQ(onDisk->at(1).json, record(kLegacy, 50));
}

TEST_F(ClaimThroughStoreTest, FailedSaveLeavesStoreFileAndEntryAsTheyWere) {
    auto store = makeStore();
    store->items.set({HistoryItem::fromJson(record(kNew, 100))});
    ASSERT_TRUE(store->saveIndex());
    const QByteArray before = readFile(indexPath());
    writer.full = true;

    EXPECT_THROW(await(migrator->claimRecoveryEntry(entryID, Namespace::user(kUser))), FileWriteError);
    EXPECT_EQ(idsOf(store->items), QStringList{kNew});
    EXPECT_EQ(readFile(indexPath()), before);
    writer.full = false;
    EXPECT_EQ(promptState(), RecoveryPromptState::pending);
}

} // namespace
} // namespace ostrel::test
