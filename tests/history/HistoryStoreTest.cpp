#include "history/HistoryStore.h"
#include "IndexedFiles.h"
#include "account/StateFileWriter.h"
#include "account/StorageMigrator.h"
#include "foundation/AppLogger.h"
#include "runtime/AppPaths.h"
#include "runtime/Calendar.h"
#include "runtime/Clock.h"
#include "runtime/FileUtilities.h"
#include "runtime/NotificationCenter.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/FullDisk.h"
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
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ostrel {
void PrintTo(const HistoryKeepFailure& f, std::ostream* os) {
    *os << "{" << f.folder.toStdString() << ", reason " << int(f.reason) << ", " << f.detail.toStdString() << "}";
}
} // namespace ostrel

namespace ostrel::test {
namespace {

class SwitchableDiskWriter : public StateFileWriter {
public:
    void writeAtomically(const QString& path, const QByteArray& bytes) override {
        {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            changed.wait(lock, [&] { return !held; });
        }
        if (full) throw FileWriteError::outOfSpace(path);
        disk.writeAtomically(path, bytes);
    }
    // While held, a write waits before it touches the disk.
    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release() {
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }
    void waitForWrites(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started >= n; });
    }
    int writes() {
        std::lock_guard lock(mutex);
        return started;
    }
    std::atomic<bool> full{false};
    DiskStateFileWriter disk;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int started = 0;
};

const QString kOld = QStringLiteral("11111111-0000-4000-8000-000000000001");
const QString kNew = QStringLiteral("22222222-0000-4000-8000-000000000002");
const QString kLegacy = QStringLiteral("33333333-0000-4000-8000-000000000003");
const QUuid kUser = QUuid::fromString(QStringLiteral("5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEFFFF"));

QJsonObject record(const QString& id, double timestamp) {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("type"), QStringLiteral("qa")},
        {QStringLiteral("text"), QStringLiteral("why")},
        {QStringLiteral("futureField"), QJsonObject{{QStringLiteral("kept"), true}}},
        {QStringLiteral("quickAnswerDelivery"),
         QJsonObject{{QStringLiteral("attemptID"), QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001")},
                     {QStringLiteral("stage"), QStringLiteral("completed")},
                     {QStringLiteral("providerTurnID"), QStringLiteral("t-1")}}}};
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
        return std::make_unique<HistoryStore>(ns, nullptr, &writer, clock.get(), defaults.get());
    }
    QString historyDir(const Namespace& ns = Namespace::user(kUser)) const {
        return root + QStringLiteral("/namespaces/") + *ns.directoryName() + QStringLiteral("/history");
    }
    QString indexPath() const { return historyDir() + QStringLiteral("/index.json"); }
    QList<QJsonObject> logRecords(const QString& event) const {
        AppLogger::shared().flush();
        QList<QJsonObject> out;
        const QDir logs(AppLogger::shared().logsDir());
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name))
            for (const QByteArray& line : readFile(logs.filePath(name)).split('\n')) {
                const QJsonObject r = QJsonDocument::fromJson(line).object();
                if (r.value(QStringLiteral("event")).toString() == event) out.append(r);
            }
        return out;
    }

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
    // Written in the record's own key order; read in any order.
    const QByteArray written = readFile(indexPath());
    EXPECT_TRUE(written.startsWith(R"([{"id":")" + kNew.toUtf8() + R"(","type":"qa","text":"why","timestamp":)"))
        << written.left(120).toStdString();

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

TEST_F(HistoryStoreTest, IndexThatIsNoJsonIsSetAsideBeforeTheFirstSave) {
    const QByteArray broken = R"([{"id": "11111111-0000-4000-8000-000000000001", )"; // cut short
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

// A folder, a FIFO or a link in the index's place holds no history of this store: it is set
// aside at load (never read through, never written through), and the store starts empty.
TEST_F(HistoryStoreTest, AFolderFIFOOrLinkInTheIndexsPlaceIsSetAsideAndTheStoreStartsEmpty) {
    const QString outside = dir.path() + QStringLiteral("/outside.json");
    const QByteArray outsideBytes = R"([{"id": "not this store's"}])";
    writeFile(outside, outsideBytes);
    const QByteArray native = QFile::encodeName(indexPath());
    const struct {
        const char* name;
        std::function<bool()> make;
    } cases[] = {
        {"a folder", [&] { return QDir().mkpath(indexPath()); }},
        {"a FIFO", [&] { return ::mkfifo(native.constData(), 0600) == 0; }},
        {"a link", [&] { return QFile::link(outside, indexPath()); }},
    };
    const QDir folder(historyDir());
    const auto everything = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(historyDir());
        for (const QString& name : folder.entryList({QStringLiteral("index.json*")}, everything))
            removeItemQuietly(folder.filePath(name));
        ASSERT_TRUE(c.make());
        auto store = makeStore();
        EXPECT_TRUE(store->items->isEmpty());
        EXPECT_EQ(folder.entryList({QStringLiteral("index.json.corrupt-*")}, everything).size(), 1);
        ASSERT_TRUE(store->saveIndex());
        EXPECT_TRUE(QFileInfo(indexPath()).isFile() && !QFileInfo(indexPath()).isSymLink());
        EXPECT_EQ(QJsonDocument::fromJson(readFile(indexPath())).array(), QJsonArray());
    }
    EXPECT_EQ(readFile(outside), outsideBytes) << "nothing was written through the link";
}

// A link put in the index's place after the store looked, while its write is under way, is
// replaced by the index, never written through.
TEST_F(HistoryStoreTest, ALinkSwappedInDuringTheWriteIsNotWrittenThrough) {
    writeFile(indexPath(), QJsonDocument(QJsonArray{record(kOld, 1)}).toJson());
    const QString outside = dir.path() + QStringLiteral("/outside.json");
    const QByteArray outsideBytes = "not this store's";
    writeFile(outside, outsideBytes);
    auto store = makeStore();
    const int before = writer.writes();

    writer.hold();
    store->updateText(QUuid::fromString(kOld), QStringLiteral("edited"), std::nullopt);
    writer.waitForWrites(before + 1); // checked, and waiting on the disk
    ASSERT_TRUE(QFile::remove(indexPath()));
    ASSERT_TRUE(QFile::link(outside, indexPath()));
    writer.release();
    ASSERT_TRUE(store->flushIndex());

    EXPECT_EQ(readFile(outside), outsideBytes);
    EXPECT_TRUE(QFileInfo(indexPath()).isFile() && !QFileInfo(indexPath()).isSymLink());
    const QJsonArray saved = QJsonDocument::fromJson(readFile(indexPath())).array();
    EXPECT_EQ(saved.at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("edited"));
}

// One bad value no longer hides the whole history: the other entries load, and the bad one is
// written back as it was, in its place.
TEST_F(HistoryStoreTest, UnreadableEntriesAreSkippedLoggedAndKeptInPlace) {
    QJsonObject wrongType = record(QStringLiteral("44444444-0000-4000-8000-000000000004"), 5);
    wrongType.insert(QStringLiteral("duration"), QStringLiteral("long"));
    const QJsonArray stored{record(kNew, 30), wrongType, record(kOld, 1), 7, QJsonArray{}};
    writeFile(indexPath(), QJsonDocument(stored).toJson(QJsonDocument::Compact));

    auto store = makeStore();
    EXPECT_EQ(idsOf(store->items), (QStringList{kNew, kOld}));
    ASSERT_EQ(store->keptEntries().size(), 3u);

    AppLogger::shared().flush();
    QStringList paths;
    for (const QJsonObject& r : logRecords(QStringLiteral("history_entry_unreadable")))
        paths.append(r.value(QStringLiteral("field")).toString());
    EXPECT_EQ(paths, (QStringList{QStringLiteral("1.duration"), QStringLiteral("3"), QStringLiteral("4")}));

    // A change and a deletion later, each kept entry is where it was: before kOld, or at the end.
    HistoryItem added = HistoryItem::make(HistoryItem::ItemType::qa, QStringLiteral("new"), clock->now());
    store->addItem(added);
    store->deleteItem(QUuid::fromString(kNew));
    ASSERT_TRUE(store->flushIndex());
    const QJsonArray saved = QJsonDocument::fromJson(readFile(indexPath())).array();
    ASSERT_EQ(saved.size(), 5);
    EXPECT_EQ(saved.at(0).toObject().value(QStringLiteral("id")).toString(), uuidUpper(added.id));
    EXPECT_EQ(saved.at(1).toObject(), wrongType);
    EXPECT_EQ(saved.at(2).toObject(), record(kOld, 1));
    EXPECT_EQ(saved.at(3), QJsonValue(7));
    EXPECT_EQ(saved.at(4), QJsonValue(QJsonArray{}));
    EXPECT_TRUE(QDir(historyDir()).entryList({QStringLiteral("index.json.corrupt-*")}, QDir::Files).isEmpty());

    // Clearing the history clears them too.
    test::await(store->clearAll());
    ASSERT_TRUE(store->flushIndex());
    EXPECT_EQ(QJsonDocument::fromJson(readFile(indexPath())).array(), QJsonArray());
}

TEST_F(HistoryStoreTest, IndexTextsThatLoadAndThatAreSetAside) {
    const QByteArray item = R"({"id":"11111111-0000-4000-8000-00000000000%1","type":"qa","timestamp":1,"text":"%2"})";
    auto withText = [&](int n, const char* text) { return QString::fromLatin1(item).arg(n).arg(text).toUtf8(); };
    struct Case {
        QByteArray index;
        int items;
        int kept;      // entries that are JSON but no item, written back
        bool setAside; // some of it is no JSON: set aside at the first save
    };
    const Case cases[] = {
        {"[]", 0, 0, false},
        {" \n[ \t]\n", 0, 0, false},
        {"[" + withText(1, R"(ends with a backslash \\)") + "," + withText(2, R"(a \"quote\", ] and } inside)") + "]",
         2, 0, false},
        {"[" + withText(1, R"(\\\"[)") + "]  ", 1, 0, false},
        {"[" + withText(1, "x") + ",]", 1, 0, true},
        {"[," + withText(1, "x") + "]", 1, 0, true},
        {"[" + withText(1, "x") + ",nope]", 1, 0, true},
        {"[" + withText(1, "x") + "] trailing", 0, 0, true},
        {"[" + withText(1, "x") + "", 0, 0, true},
        {"[" + withText(1, "unterminated").left(60) + "]", 0, 0, true},
        {"[[]]", 0, 1, false},
        {"[1," + withText(1, "x") + "]", 1, 1, false},
        {"{}", 0, 0, true},
        {"", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index.toStdString());
        QDir(historyDir()).removeRecursively();
        writeFile(indexPath(), c.index);
        auto store = makeStore(Namespace::user(kUser));
        ASSERT_TRUE(store->saveIndex());
        const QStringList aside = QDir(historyDir()).entryList({QStringLiteral("index.json.corrupt-*")}, QDir::Files);
        EXPECT_EQ(store->items->size(), c.items);
        EXPECT_EQ(store->keptEntries().size(), size_t(c.kept));
        EXPECT_EQ(aside.size(), c.setAside ? 1 : 0);
    }
    // The texts survive as written.
    writeFile(indexPath(), "[" + withText(1, R"(a \"quote\", ] and } inside)") + "]");
    EXPECT_EQ(makeStore()->items->first().text, QStringLiteral("a \"quote\", ] and } inside"));
}

TEST_F(HistoryStoreTest, FailedSaveKeepsTheOldFile) {
    writeFile(indexPath(), QJsonDocument(QJsonArray{record(kOld, 1)}).toJson());
    auto store = makeStore();
    store->items.set({});
    writer.full = true;
    EXPECT_FALSE(store->saveIndex());
    EXPECT_EQ(QJsonDocument::fromJson(readFile(indexPath())).array(), (QJsonArray{record(kOld, 1)}));
}

// Changes return at once; those made while a write runs become one more write; the store's end
// waits for it.
TEST_F(HistoryStoreTest, ChangesAreWrittenOffTheGuiThreadAndCoalesced) {
    writeFile(indexPath(), QJsonDocument(QJsonArray{record(kOld, 1)}).toJson());
    auto store = makeStore();
    const int before = writer.writes();

    writer.hold();
    store->updateText(QUuid::fromString(kOld), QStringLiteral("first"), std::nullopt);
    writer.waitForWrites(before + 1); // that write now waits on the disk
    for (int n = 0; n < 5; ++n)
        store->updateText(QUuid::fromString(kOld), QStringLiteral("edit %1").arg(n), std::nullopt);
    EXPECT_EQ(store->items->first().text, QStringLiteral("edit 4")); // the list is current at once
    writer.release();
    ASSERT_TRUE(store->flushIndex());
    EXPECT_EQ(writer.writes(), before + 2);

    store->updateText(QUuid::fromString(kOld), QStringLiteral("last"), std::nullopt);
    store.reset();
    const QJsonArray saved = QJsonDocument::fromJson(readFile(indexPath())).array();
    EXPECT_EQ(saved.at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("last"));
}

TEST_F(HistoryStoreTest, AFailedWriteIsLoggedAndTheNextChangeWritesAgain) {
    writeFile(indexPath(), QJsonDocument(QJsonArray{record(kOld, 1)}).toJson());
    auto store = makeStore();
    writer.full = true;
    HistoryItem added = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("kept"), clock->now());
    store->addItem(added);
    EXPECT_FALSE(store->flushIndex());
    EXPECT_EQ(QJsonDocument::fromJson(readFile(indexPath())).array(), (QJsonArray{record(kOld, 1)}));
    EXPECT_EQ(store->items->size(), 2); // nothing lost in memory
    const auto failures = logRecords(QStringLiteral("history_index_write_failed"));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.first().value(QStringLiteral("code")).toInt(), 640);

    writer.full = false;
    store->updateText(QUuid::fromString(kOld), QStringLiteral("edited"), std::nullopt);
    ASSERT_TRUE(store->flushIndex());
    const QJsonArray saved = QJsonDocument::fromJson(readFile(indexPath())).array();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("kept"));
    EXPECT_EQ(saved.at(1).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("edited"));
}

// What the stores told, in order.
struct NotKeptNotices {
    NotKeptNotices() {
        token = NotificationCenter::defaultCenter().addObserver(
            HistoryStore::notKeptNotification, nullptr, [this](const Notification& n) {
                told << n.userInfo.value(QStringLiteral("failure")).value<HistoryKeepFailure>();
            });
    }
    ~NotKeptNotices() { token.remove(); }
    QList<HistoryKeepFailure> told;
    NotificationToken token;
};

// Signed in, with a link in place of the history's folder: the store says at once that it keeps
// nothing, and why, once, however many turns come. Once the folder can be written the whole list
// is kept and the failure is gone; a failure after that is told anew.
TEST_F(HistoryStoreTest, AHistoryThatCannotBeKeptIsToldOnceUntilItIsKeptAgain) {
    NotKeptNotices notices;
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(historyDir()).absolutePath()));
    ASSERT_TRUE(QFile::link(elsewhere, historyDir()));
    auto store = makeStore();
    drainMain();
    const HistoryKeepFailure link{historyDir(), HistoryKeepFailure::Reason::linkInPlace, {}};
    EXPECT_EQ(store->keepFailure.get(), link);
    EXPECT_EQ(notices.told, QList<HistoryKeepFailure>{link});
    const auto turn = [&](const char* text) {
        store->addItem(HistoryItem::make(HistoryItem::ItemType::transcript, QString::fromUtf8(text), clock->now()));
        const bool written = store->flushIndex();
        drainMain();
        return written;
    };
    for (const char* text : {"one", "two", "three"}) EXPECT_FALSE(turn(text));
    EXPECT_EQ(store->keepFailure.get(), link);
    EXPECT_EQ(notices.told.size(), 1) << "told once, not at every turn";
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    ASSERT_TRUE(QFile::remove(historyDir()));
    EXPECT_TRUE(turn("four"));
    EXPECT_FALSE(store->keepFailure.get());
    EXPECT_EQ(QJsonDocument::fromJson(readFile(indexPath())).array().size(), 4);

    writer.full = true;
    EXPECT_FALSE(turn("five"));
    EXPECT_FALSE(turn("six"));
    const HistoryKeepFailure full{historyDir(), HistoryKeepFailure::Reason::diskFull, {}};
    EXPECT_EQ(store->keepFailure.get(), full);
    EXPECT_EQ(notices.told, (QList<HistoryKeepFailure>{link, full}));
}

// On a disk that is really full, or whose file size limit is reached, the index write fails as
// not kept, told once; after a restart the history holds what was written before.
TEST_F(HistoryStoreTest, OnAFullDiskTheTurnsAreNotKeptAndTheHistoryAfterHoldsWhatWasWritten) {
    FullDisk disk;
    if (!disk.unavailable().isEmpty()) GTEST_SKIP() << disk.unavailable().toStdString();
    NotKeptNotices notices;
    DiskStateFileWriter diskWriter;
    const auto open = [&] {
        return std::make_unique<HistoryStore>(Namespace::user(kUser),
                                              std::make_shared<SandboxedFileAccess>(disk.path() + "/user"), &diskWriter,
                                              clock.get(), defaults.get());
    };
    auto store = open();
    store->addItem(HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("kept"), clock->now()));
    ASSERT_TRUE(store->flushIndex());
    disk.fill();
    for (int i = 0; i < 3; ++i) {
        store->addItem(HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("lost"), clock->now()));
        EXPECT_FALSE(store->flushIndex());
        drainMain();
    }
    disk.release();
    const HistoryKeepFailure full{disk.path() + "/user/history", HistoryKeepFailure::Reason::diskFull, {}};
    EXPECT_EQ(store->keepFailure.get(), full);
    EXPECT_EQ(notices.told, QList<HistoryKeepFailure>{full});
    EXPECT_EQ(store->items->size(), 4) << "nothing lost while the program runs";
    store.reset();
    EXPECT_EQ(open()->items->size(), 1);
}

// A FIFO opened for writing once a reader has it open (closing it ends that reader's file); -1
// when nobody opened it within 10 s.
int openOnceRead(const QString& fifo) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || std::chrono::steady_clock::now() > deadline) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Two turns end while the write queue is held by a slow copy, the second with a copy that waits
// too. An index read at any moment, by a reader every 0.2 ms and once while the second copy waits,
// names only files already whole; the first turn is named as soon as its files are, while the
// second's copy still waits, and each turn costs one write.
TEST_F(HistoryStoreTest, AnIndexReadWhileTheFilesWaitNamesOnlyWrittenFiles) {
    auto store = makeStore();
    const QString held = dir.filePath(QStringLiteral("held")), slow = dir.filePath(QStringLiteral("slow"));
    for (const QString& fifo : {held, slow}) ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::atomic<bool> reading{true};
    std::mutex seenMutex;
    QStringList seen;
    std::thread reader([&] {
        while (reading) {
            const QStringList problems = unwrittenIndexedFiles(historyDir());
            if (!problems.isEmpty()) {
                std::lock_guard lock(seenMutex);
                seen << problems;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    store->writeItemFiles(QUuid::createUuid(), {{QStringLiteral("held.bin"), {}, held}});
    const auto turn = [&](const QString& text, std::optional<QString> shotSource) {
        HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, text, clock->now());
        item.audioFilePath = QStringLiteral("audio.wav");
        item.screenshotPaths = QList<QString>{QStringLiteral("screenshot_0.png")};
        store->writeItemFiles(item.id, {{QStringLiteral("audio.wav"), wavBytes(32000), std::nullopt},
                                        {QStringLiteral("screenshot_0.png"), "png", std::move(shotSource)}});
        store->addItem(item);
    };
    turn(QStringLiteral("one"), std::nullopt);
    turn(QStringLiteral("two"), slow);
    const int before = writer.writes();
    const int first = openOnceRead(held);
    ASSERT_GE(first, 0);
    ::close(first);
    // Only now does the second turn's copy open its pipe: the first turn's files are written.
    const int fd = openOnceRead(slow);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(unwrittenIndexedFiles(historyDir()).join(QStringLiteral(", ")).toStdString(), "");
    const QJsonArray meanwhile = QJsonDocument::fromJson(readFile(indexPath())).array();
    ::close(fd);
    ASSERT_TRUE(store->flushIndex());
    reading = false;
    reader.join();

    ASSERT_EQ(meanwhile.size(), 1);
    EXPECT_EQ(meanwhile.at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("one"));
    EXPECT_EQ(seen.join(QStringLiteral(", ")).toStdString(), "");
    EXPECT_EQ(QJsonDocument::fromJson(readFile(indexPath())).array().size(), 2);
    EXPECT_EQ(unwrittenIndexedFiles(historyDir()).join(QStringLiteral(", ")).toStdString(), "");
    EXPECT_EQ(writer.writes(), before + 2);
}

// A Quick Answer's checkpoint made while a burst of turns waits on the disk reaches the index as
// soon as the queue is free, not after every turn's files: the turns not yet written are left
// out, and those already in the index stay as they stand there.
TEST_F(HistoryStoreTest, ACheckpointReachesTheIndexWhileLaterTurnsFilesWait) {
    auto store = makeStore();
    HistoryItem question = HistoryItem::make(HistoryItem::ItemType::qa, QStringLiteral("why"), clock->now());
    QuickAnswerDeliveryRecord record = QuickAnswerDeliveryRecord::make("t1", {}, clock->now());
    question.quickAnswerDelivery = record;
    store->addItem(question);
    HistoryItem earlier = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("old"), clock->now());
    store->addItem(earlier);
    ASSERT_TRUE(store->flushIndex());

    const QString first = dir.filePath(QStringLiteral("first")), second = dir.filePath(QStringLiteral("second"));
    for (const QString& fifo : {first, second}) ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto turn = [&](const QString& text, const QString& source) {
        HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, text, clock->now());
        item.screenshotPaths = QList<QString>{QStringLiteral("screenshot_0.png")};
        store->writeItemFiles(item.id, {{QStringLiteral("screenshot_0.png"), {}, source}});
        store->addItem(item);
    };
    turn(QStringLiteral("one"), first);
    turn(QStringLiteral("two"), second);
    // The earlier turn is re-recorded too: until its new files are written it stays as it was.
    store->writeItemFiles(earlier.id, {{QStringLiteral("audio.wav"), wavBytes(3200), std::nullopt}});
    store->updateText(earlier.id, QStringLiteral("new"), std::nullopt);
    record.apply(QuickAnswerDeliveryRecord::Event::answering(), clock->now());
    ASSERT_TRUE(store->recordQuickAnswerDelivery(question.id, record, QStringLiteral("partial")));

    const int fd = openOnceRead(first);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const int waiting = openOnceRead(second); // the first turn's files and the index after them are written
    ASSERT_GE(waiting, 0);
    const QJsonArray meanwhile = QJsonDocument::fromJson(readFile(indexPath())).array();
    ::close(waiting);
    ASSERT_TRUE(store->flushIndex());

    QStringList texts;
    for (const QJsonValue& value : meanwhile) texts << value.toObject().value(QStringLiteral("text")).toString();
    EXPECT_EQ(texts, QStringList({"one", "old", "why"}));
    const QJsonObject stored = meanwhile.last().toObject();
    EXPECT_EQ(stored.value(QStringLiteral("answer")).toString(), QStringLiteral("partial"));
    EXPECT_EQ(stored.value(QStringLiteral("quickAnswerDelivery")).toObject().value(QStringLiteral("stage")).toString(),
              QStringLiteral("answering"));
    texts.clear();
    for (const QJsonValue& value : QJsonDocument::fromJson(readFile(indexPath())).array())
        texts << value.toObject().value(QStringLiteral("text")).toString();
    EXPECT_EQ(texts, QStringList({"two", "one", "new", "why"}));
}

// Each way of deleting items, while the write queue is held: the list drops them at once, the
// index on disk names only files that are there while the queue waits, and the folders go once
// the queue has written the index without them. An id used anew before that keeps its new files.
TEST_F(HistoryStoreTest, AnIndexReadWhileADeletionWaitsNamesOnlyFilesThatAreThere) {
    using Remove = std::function<void(HistoryStore&, const HistoryItem& old)>;
    struct Case {
        const char* name;
        Remove remove;
        bool oldStays, keptStays; // their folders, in the end
        bool reuse = false;       // files and an item for the old id, written after the deletion
    };
    const Case cases[] = {
        {"delete", [](HistoryStore& s, const HistoryItem& old) { s.deleteItem(old.id); }, false, true},
        {"delete, then the id anew", [](HistoryStore& s, const HistoryItem& old) { s.deleteItem(old.id); }, true, true,
         true},
        {"clear", [](HistoryStore& s, const HistoryItem&) { test::await(s.clearAll()); }, false, false},
        {"purge",
         [&](HistoryStore& s, const HistoryItem&) {
             defaults->setString("settings.historyRetention", "1 week");
             s.purgeExpiredItems();
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = makeStore();
        const auto add = [&](const QUuid& id, std::chrono::hours age, qsizetype audioBytes) {
            HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("t"),
                                                 clock->now().addSecs(-3600 * age.count()));
            item.id = id;
            item.audioFilePath = QStringLiteral("audio.wav");
            store->writeItemFiles(id, {{QStringLiteral("audio.wav"), wavBytes(audioBytes), std::nullopt}});
            store->addItem(item);
            return item;
        };
        const HistoryItem old = add(QUuid::createUuid(), std::chrono::hours(24 * 8), 3200);
        const HistoryItem kept = add(QUuid::createUuid(), std::chrono::hours(0), 3200);
        ASSERT_TRUE(store->flushIndex());
        const qsizetype before = store->items->size();

        const QString held = dir.filePath(QStringLiteral("held-%1").arg(&c - cases));
        ASSERT_EQ(::mkfifo(QFile::encodeName(held).constData(), 0600), 0);
        store->writeItemFiles(QUuid::createUuid(), {{QStringLiteral("held.bin"), {}, held}});
        c.remove(*store, old);
        EXPECT_EQ(store->items->size(), c.keptStays ? before - 1 : 0);
        if (c.reuse) add(old.id, std::chrono::hours(0), 6400);
        EXPECT_EQ(unwrittenIndexedFiles(historyDir()).join(QStringLiteral(", ")).toStdString(), "");
        const int fd = openOnceRead(held);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_TRUE(store->flushIndex());

        EXPECT_EQ(unwrittenIndexedFiles(historyDir()).join(QStringLiteral(", ")).toStdString(), "");
        EXPECT_EQ(QFileInfo::exists(store->itemFolder(old.id)), c.oldStays);
        EXPECT_EQ(QFileInfo::exists(store->itemFolder(kept.id)), c.keptStays);
        if (c.reuse) {
            EXPECT_EQ(readFile(QDir(store->itemFolder(old.id)).filePath(QStringLiteral("audio.wav"))), wavBytes(6400));
        }
        test::await(store->clearAll());
        defaults->removeObject("settings.historyRetention");
        ASSERT_TRUE(store->flushIndex());
    }
}

// A file that could not be written is named by no index, not even one written before the GUI
// thread has heard of the failure: the audio and a screenshot's copy go, with the screenshot's
// material record, and an image file's copy points at the file it was copied from.
TEST_F(HistoryStoreTest, AFileThatFailedIsNamedByNoIndex) {
    auto store = makeStore();
    const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
    writeFile(photo, "photo");
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, QStringLiteral("kept"), clock->now());
    const QString copy = QDir(store->itemFolder(item.id)).filePath(QStringLiteral("image_file_1.jpg"));
    item.audioFilePath = QStringLiteral("audio.wav");
    item.screenshotPaths = QList<QString>{QStringLiteral("screenshot_0.png")};
    item.imageFilePaths = QList<QString>{copy};
    SerializedDLMaterial shot{QStringLiteral("A"), 1, std::nullopt, SerializedDLMaterial::Kind::screenshot};
    shot.filePath = QStringLiteral("screenshot_0.png");
    SerializedDLMaterial image{QStringLiteral("B"), 2, std::nullopt, SerializedDLMaterial::Kind::imageFile};
    image.filePath = copy;
    item.serializedMaterials = QList<SerializedDLMaterial>{shot, image};
    // A folder in each file's place refuses the write.
    for (const char* name : {"audio.wav", "screenshot_0.png", "image_file_1.jpg"})
        ASSERT_TRUE(QDir().mkpath(QDir(store->itemFolder(item.id)).filePath(name)));
    store->writeItemFiles(item.id, {{QStringLiteral("audio.wav"), wavBytes(100), std::nullopt},
                                    {QStringLiteral("screenshot_0.png"), {}, photo},
                                    {QStringLiteral("image_file_1.jpg"), {}, photo}});
    store->addItem(item);
    ASSERT_TRUE(store->flushIndex()); // the GUI thread has not yet heard of the failures

    const auto check = [&](const QJsonObject& stored) {
        EXPECT_FALSE(stored.contains(QStringLiteral("audioFilePath")));
        EXPECT_FALSE(stored.contains(QStringLiteral("screenshotPaths")));
        EXPECT_EQ(stored.value(QStringLiteral("imageFilePaths")).toArray(), QJsonArray{photo});
        const QJsonArray materials = stored.value(QStringLiteral("serializedMaterials")).toArray();
        ASSERT_EQ(materials.size(), 1);
        EXPECT_EQ(materials.at(0).toObject().value(QStringLiteral("filePath")).toString(), photo);
    };
    check(QJsonDocument::fromJson(readFile(indexPath())).array().at(0).toObject());
    drainMain();
    ASSERT_TRUE(store->flushIndex());
    check(QJsonDocument::fromJson(readFile(indexPath())).array().at(0).toObject());
    check(store->items->first().toJson());
    EXPECT_EQ(store->items->first().materialsSummary(), QStringLiteral("1 image"));
}

class ClaimThroughStoreTest : public HistoryStoreTest {
protected:
    void SetUp() override {
        HistoryStoreTest::SetUp();
        const QString key = QStringLiteral("legacy");
        writeFile(root + QStringLiteral("/history/index-") + key + QStringLiteral(".json"),
                  QJsonDocument(legacyRecords()).toJson());
        entryID =
            QStringLiteral("legacy-") +
            QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
        migrator = std::make_unique<StorageMigrator>(root, *defaults, &writer, clock.get());
        await(migrator->migrateLegacyHistory());
    }
    void TearDown() override {
        migrator.reset();
        HistoryStoreTest::TearDown();
    }
    virtual QJsonArray legacyRecords() const { return {record(kLegacy, 50), record(kOld, 10)}; }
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

class BrokenClaimThroughStoreTest : public ClaimThroughStoreTest {
protected:
    QJsonArray legacyRecords() const override {
        QJsonObject noText = record(kLegacy, 50);
        noText.remove(QStringLiteral("text"));
        return {noText};
    }
};

TEST_F(BrokenClaimThroughStoreTest, AnInvalidRecoveredItemFailsTheClaimAndChangesNothing) {
    auto store = makeStore();
    store->addItem(HistoryItem::fromJson(record(kNew, 100)));
    ASSERT_TRUE(store->flushIndex());
    const QByteArray before = readFile(indexPath());

    EXPECT_THROW(await(migrator->claimRecoveryEntry(entryID, Namespace::user(kUser))), DecodingError);
    EXPECT_EQ(idsOf(store->items), QStringList{kNew});
    EXPECT_EQ(readFile(indexPath()), before);
    EXPECT_EQ(promptState(), RecoveryPromptState::pending);
}

QJsonObject qaRecord(const QString& id, double timestamp, const QJsonObject& delivery) {
    QJsonObject o = record(id, timestamp);
    o.insert(QStringLiteral("quickAnswerDelivery"), delivery);
    o.insert(QStringLiteral("quickAnswerStatus"), QStringLiteral("inProgress"));
    return o;
}

QJsonObject delivery(const QString& stage, const std::optional<QString>& owner, bool submitted, bool accepted) {
    QJsonObject d{
        {QStringLiteral("attemptID"), QStringLiteral("AAAAAAAA-0000-4000-8000-000000000009")},
        {QStringLiteral("turnID"), QStringLiteral("t1")},
        {QStringLiteral("startedAt"), 99.0},
        {QStringLiteral("updatedAt"), 99.0},
        {QStringLiteral("destination"), QJsonObject{{QStringLiteral("providerID"), QStringLiteral("ostrel_backend")},
                                                    {QStringLiteral("conversationID"), QStringLiteral("c1")}}},
        {QStringLiteral("stage"), stage},
        {QStringLiteral("lastActiveStage"), stage}};
    if (owner) d.insert(QStringLiteral("ownerRuntimeID"), *owner);
    if (submitted) d.insert(QStringLiteral("submittedAt"), 100.0);
    if (accepted) d.insert(QStringLiteral("acceptedAt"), 101.0);
    return d;
}

TEST_F(HistoryStoreTest, LoadMarksDeliveriesOfOtherRunsInterruptedAndSavesOnce) {
    const QString otherRun = QStringLiteral("BBBBBBBB-0000-4000-8000-00000000000B");
    const QString thisRun = uuidUpper(QuickAnswerDeliveryRecord::currentRuntimeID());
    struct Case {
        QJsonObject delivery;
        QString status; // the item's status after loading
        QString stage;
    };
    const Case cases[] = {
        {delivery("answering", otherRun, true, true), "interrupted", "interrupted"},
        {delivery("submitting", std::nullopt, true, false), "unconfirmed", "unconfirmed"},
        {delivery("answering", thisRun, true, true), "inProgress", "answering"},
        {delivery("completed", otherRun, true, true), "inProgress", "completed"}, // final: never touched
    };
    QJsonArray stored;
    for (int i = 0; i < 4; ++i)
        stored.append(qaRecord(QStringLiteral("CCCCCCCC-0000-4000-8000-00000000000") + QString::number(i), 10 - i,
                               cases[i].delivery));
    writeFile(indexPath(), QJsonDocument(stored).toJson());
    const QDateTime now = clock->now();

    auto store = makeStore();
    ASSERT_TRUE(store->flushIndex());
    const QJsonArray saved = QJsonDocument::fromJson(readFile(indexPath())).array();
    ASSERT_EQ(saved.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const HistoryItem& item = store->items->at(i);
        EXPECT_EQ(toString(*item.quickAnswerStatus), cases[i].status);
        EXPECT_EQ(toString(item.quickAnswerDelivery->stage), cases[i].stage);
        EXPECT_EQ(saved.at(i).toObject().value("quickAnswerStatus").toString(), cases[i].status);
        EXPECT_EQ(saved.at(i).toObject().value("quickAnswerDelivery").toObject().value("lastActiveStage"),
                  cases[i].delivery.value("lastActiveStage")); // the end leaves how far it got
    }
    EXPECT_EQ(store->items->at(0).quickAnswerDelivery->finishedAt, now);

    // Nothing left to repair: a second load does not write.
    const QDateTime written = QFileInfo(indexPath()).lastModified();
    writer.full = true;
    store->loadIndex();
    EXPECT_EQ(QFileInfo(indexPath()).lastModified(), written);
}

TEST_F(HistoryStoreTest, SchemaStepDropsRetiredPlaceholdersOnce) {
    // The FNV-1a step over the first n bytes of the UTF-8 text.
    EXPECT_TRUE(HistoryStore::hasRetiredTextPrefix(u"[No speech detected] and more"));
    EXPECT_TRUE(HistoryStore::hasRetiredTextPrefix(u"[BLANK_AUDIO]"));
    EXPECT_FALSE(HistoryStore::hasRetiredTextPrefix(u"[BLANK_AUDIO"));
    EXPECT_FALSE(HistoryStore::hasRetiredTextPrefix(u"[no speech detected]"));
    EXPECT_FALSE(HistoryStore::hasRetiredTextPrefix(u""));

    QJsonObject placeholder = record(kOld, 1);
    placeholder.insert("text", QStringLiteral("[Transcription failed]"));
    writeFile(indexPath(), QJsonDocument(QJsonArray{record(kNew, 2), placeholder}).toJson());
    auto store = makeStore();
    EXPECT_EQ(idsOf(store->items), QStringList{kNew});
    ASSERT_TRUE(store->flushIndex());
    EXPECT_EQ(RawHistoryItem::decodeList(readFile(indexPath()))->size(), 1);
    EXPECT_EQ(defaults->integerForKey(store->schemaVersionKey()), 1);
    EXPECT_EQ(store->schemaVersionKey(),
              QStringLiteral("com.ostrel.user-") + uuidUpper(kUser) + ".historySchemaVersion");

    // Once the step has run, a placeholder stays.
    writeFile(indexPath(), QJsonDocument(QJsonArray{placeholder}).toJson());
    EXPECT_EQ(idsOf(makeStore()->items), QStringList{kOld});

    // A fresh namespace gets its version without an index being written.
    auto fresh = makeStore(Namespace::preLoginInstall());
    EXPECT_EQ(defaults->integerForKey(fresh->schemaVersionKey()), 1);
    EXPECT_FALSE(QFileInfo::exists(fresh->indexPath()));
}

TEST_F(HistoryStoreTest, SignedOutNamespaceHasNoStore) {
    try {
        HistoryStore store(Namespace::signedOut(), nullptr, &writer, clock.get(), defaults.get());
        FAIL() << "made a store for the signed-out namespace";
    } catch (const SandboxedFileAccessError& e) {
        EXPECT_EQ(e.errorCase(), SandboxedFileAccessError::Case::namespaceHasNoDirectory);
    }
}

TEST_F(HistoryStoreTest, PurgeRemovesExpiredItemsAndRunsDaily) {
    const QString purgeKey = QStringLiteral("com.ostrel.user-") + uuidUpper(kUser) + ".lastHistoryPurgeAt";
    auto store = makeStore();
    auto itemAged = [&](std::chrono::seconds age) {
        return HistoryItem::make(HistoryItem::ItemType::transcript, "t", clock->now().addSecs(-age.count()));
    };
    const HistoryItem old = itemAged(std::chrono::hours(24 * 7) + std::chrono::seconds(1));
    const HistoryItem recent = itemAged(std::chrono::hours(24 * 6));
    store->items.set({recent, old});
    ASSERT_TRUE(store->saveIndex());
    QDir().mkpath(store->itemFolder(old.id));

    // No period: nothing happens and the time is not stored.
    for (const char* setting : {"", "Forever", "2 weeks"}) {
        if (*setting) defaults->setString("settings.historyRetention", setting);
        EXPECT_FALSE(store->purgeExpiredItems()) << setting;
        store->purgeExpiredItemsIfDue(86400);
    }
    EXPECT_EQ(store->items->size(), 2);
    EXPECT_FALSE(defaults->object(purgeKey));

    defaults->setString("settings.historyRetention", "1 week");
    store->addItem(itemAged(std::chrono::seconds(0))); // adding runs the purge when due
    EXPECT_EQ(store->items->size(), 2);
    ASSERT_TRUE(store->flushIndex());
    EXPECT_FALSE(QFileInfo::exists(store->itemFolder(old.id)));
    EXPECT_EQ(RawHistoryItem::decodeList(readFile(indexPath()))->size(), 2);
    EXPECT_TRUE(defaults->object(purgeKey));

    // Within a day of the last purge, adding does not purge.
    clock->advance(std::chrono::hours(23));
    store->addItem(itemAged(std::chrono::hours(24 * 8)));
    EXPECT_EQ(store->items->size(), 3);
    clock->advance(std::chrono::hours(1));
    store->addItem(itemAged(std::chrono::seconds(0)));
    EXPECT_EQ(store->items->size(), 3);

    // An item exactly at the cut-off stays.
    defaults->setString("settings.historyRetention", "24 hours");
    store->items.set({itemAged(std::chrono::hours(24))});
    EXPECT_TRUE(store->purgeExpiredItems());
    EXPECT_EQ(store->items->size(), 1);
}

TEST_F(HistoryStoreTest, TimelineRowsAreCappedAndNeverNegative) {
    auto store = makeStore();
    EXPECT_TRUE(store->timelineRows(5).isEmpty());
    for (int i = 0; i < 3; ++i) store->addItem(HistoryItem::make(HistoryItem::ItemType::prompt, "p", clock->now()));
    EXPECT_EQ(store->timelineRows(5).size(), 3);
    EXPECT_EQ(store->timelineRows(2).size(), 2);
    EXPECT_TRUE(store->timelineRows(-1).isEmpty());
}

TEST_F(HistoryStoreTest, CountersSumsAndSizes) {
    auto store = makeStore();
    HistoryItem transcript = HistoryItem::make(HistoryItem::ItemType::transcript, "t", clock->now().addDays(-8));
    HistoryItem qa = HistoryItem::make(HistoryItem::ItemType::qa, "q", clock->now().addDays(-2));
    qa.duration = 10;
    store->items.set({qa, transcript});
    EXPECT_EQ(store->totalDurationSeconds(), 40);
    EXPECT_EQ(store->estimatedTimeSavedSeconds(), 170);
    EXPECT_EQ(store->transcriptCount(), 1);
    EXPECT_EQ(store->quickAnswerCount(), 1);
    EXPECT_EQ(store->promptCount(), 0);
    const Calendar utc(QTimeZone::utc(), QLocale::c());
    EXPECT_EQ(store->recentItemCount(HistoryItem::ItemType::qa, utc), 1);
    EXPECT_EQ(store->recentItemCount(HistoryItem::ItemType::transcript, utc), 0);

    const std::pair<double, const char*> formats[] = {{5400, "1.5h"}, {3600, "1.0h"}, {3599, "60m"},
                                                      {90, "2m"},     {150, "2m"},    {0, "0m"}};
    for (const auto& [seconds, text] : formats) EXPECT_EQ(formatHoursOrMinutes(seconds), QString(text)) << seconds;

    EXPECT_EQ(HistoryStore::storageSizeBytes(dir.path() + "/missing"), 0);
    const QString folder = dir.path() + "/sized";
    writeFile(folder + "/a/file.bin", QByteArray(10000, 'x'));
    const qint64 one = HistoryStore::storageSizeBytes(folder);
    EXPECT_GE(one, 10000);
    writeFile(folder + "/.hidden", QByteArray(10000, 'x'));
    writeFile(folder + "/.cache/inner.bin", QByteArray(10000, 'x'));
    EXPECT_EQ(HistoryStore::storageSizeBytes(folder), one);
}

TEST_F(HistoryStoreTest, DeliveryCheckpointsArchiveEarlierAttempts) {
    auto store = makeStore();
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, "first question", clock->now());
    store->addItem(item);
    auto checkpoint = [this](const QString& attempt, QuickAnswerDeliveryRecord::Stage stage) {
        QuickAnswerDeliveryRecord r = QuickAnswerDeliveryRecord::make("t1", {}, clock->now());
        r.attemptID = QUuid::fromString(attempt);
        r.stage = stage;
        return r;
    };
    using Stage = QuickAnswerDeliveryRecord::Stage;
    const QString a1 = "AAAAAAAA-0000-4000-8000-000000000001", a2 = "AAAAAAAA-0000-4000-8000-000000000002";
    EXPECT_TRUE(store->recordQuickAnswerDelivery(item.id, checkpoint(a1, Stage::submitting), std::nullopt));
    EXPECT_TRUE(
        store->recordQuickAnswerDelivery(item.id, checkpoint(a1, Stage::waitingForApproval), QString("partial")));
    EXPECT_FALSE(store->items->first().quickAnswerDeliveryAttempts);
    EXPECT_EQ(store->items->first().quickAnswerStatus, QuickAnswerHistoryStatus::inProgress);

    store->updateText(item.id, "second question", std::nullopt);
    QuickAnswerDeliveryRecord failed = checkpoint(a2, Stage::unconfirmed);
    failed.failure = QuickAnswerFailureRecord{QString("lost"), {}, {}, {}, {}, {}, {}};
    EXPECT_TRUE(store->recordQuickAnswerDelivery(item.id, failed, std::nullopt));
    const HistoryItem& after = store->items->first();
    ASSERT_TRUE(after.quickAnswerDeliveryAttempts);
    ASSERT_EQ(after.quickAnswerDeliveryAttempts->size(), 1);
    EXPECT_EQ(after.quickAnswerDeliveryAttempts->first().delivery.stage, Stage::waitingForApproval);
    EXPECT_EQ(after.quickAnswerDeliveryAttempts->first().partialAnswer, QStringLiteral("partial"));
    EXPECT_EQ(after.quickAnswerDeliveryAttempts->first().question, QStringLiteral("second question"));
    EXPECT_EQ(after.quickAnswerStatus, QuickAnswerHistoryStatus::unconfirmed);
    EXPECT_EQ(after.quickAnswerFailure, failed.failure);
    EXPECT_EQ(after.answer, QStringLiteral("partial"));

    // An unknown id changes nothing and writes nothing.
    ASSERT_TRUE(store->flushIndex());
    const QByteArray before = readFile(indexPath());
    EXPECT_FALSE(store->recordQuickAnswerDelivery(QUuid::createUuid(), failed, std::nullopt));
    store->completeQuickAnswer(QUuid::createUuid(), "x");
    EXPECT_EQ(readFile(indexPath()), before);

    // The saved index reads back to the same list.
    EXPECT_EQ(idsOf(makeStore()->items), idsOf(store->items));
    EXPECT_EQ(makeStore()->items->first().quickAnswerDeliveryAttempts, after.quickAnswerDeliveryAttempts);
}

TEST_F(HistoryStoreTest, TurnOutcomesSetAndClearTheirFields) {
    auto store = makeStore();
    HistoryItem qa = HistoryItem::make(HistoryItem::ItemType::qa, "q", clock->now());
    HistoryItem transcript = HistoryItem::make(HistoryItem::ItemType::transcript, "", clock->now());
    store->addItem(qa);
    store->addItem(transcript);
    auto find = [&](const QUuid& id) {
        for (const HistoryItem& i : store->items.get())
            if (i.id == id) return i;
        return HistoryItem();
    };

    store->updateAnswer(qa.id, "streamed");
    store->markQuickAnswerFailed(qa.id, QuickAnswerFailureRecord(), std::nullopt);
    EXPECT_EQ(find(qa.id).answer, QStringLiteral("streamed"));
    EXPECT_EQ(find(qa.id).quickAnswerStatus, QuickAnswerHistoryStatus::failed);
    store->markQuickAnswerCancelled(qa.id, QString(" \n"));
    EXPECT_FALSE(find(qa.id).answer);
    EXPECT_FALSE(find(qa.id).quickAnswerFailure);
    store->markQuickAnswerCancelled(qa.id, QString("  half "));
    EXPECT_EQ(find(qa.id).answer, QStringLiteral("  half "));
    store->completeQuickAnswer(qa.id, "done");
    EXPECT_EQ(find(qa.id).quickAnswerStatus, QuickAnswerHistoryStatus::completed);

    TranscriptFailureRecord failure{"no_speech", {}, {}, {}, {}, {}, clock->now()};
    store->markTranscriptFailed(transcript.id, failure);
    EXPECT_EQ(find(transcript.id).transcriptFailure, failure);
    store->completeTranscript(transcript.id, "hello", QString("hello!"));
    EXPECT_FALSE(find(transcript.id).transcriptFailure);
    EXPECT_EQ(find(transcript.id).transcriptStatus, TranscriptHistoryStatus::completed);
    EXPECT_EQ(find(transcript.id).deliveryText, QStringLiteral("hello!"));
    store->updateText(transcript.id, "hi", std::nullopt);
    EXPECT_FALSE(find(transcript.id).deliveryText);

    DictalineReplaySnapshot noEvents{QJsonObject{{"context", QJsonObject{{"appName", "Mail"}}}}};
    const DictalineContextEnvelope envelope(noEvents, clock->now());
    EXPECT_FALSE(envelope.sessionID);
    EXPECT_EQ(envelope.toJson().value("materialDescriptors"), QJsonValue(QJsonArray()));
    EXPECT_EQ(envelope.toJson().value("context").toObject().value("appName").toString(), QStringLiteral("Mail"));
    DictalineReplaySnapshot withEvents{QJsonObject{{"materialEvents", QJsonArray{QJsonObject{{"sessionID", "S1"}}}}}};
    EXPECT_EQ(DictalineContextEnvelope(withEvents, clock->now()).sessionID, QStringLiteral("S1"));
}

TEST_F(HistoryStoreTest, PromptMaterialsAndRefineContextStayInTheItemFolder) {
    auto store = makeStore();
    const QUuid id = QUuid::createUuid();
    store->savePromptMaterials(id, {});
    EXPECT_FALSE(QFileInfo::exists(store->itemFolder(id)));
    EXPECT_TRUE(await(store->loadPromptMaterials(id)).isEmpty());

    const QString temporary = AppPaths::shared().makeTemporary();
    writeFile(temporary + "/shot.png", "png");
    writeFile(temporary + "/evil.png", "png");
    const auto card = [](const char* id, std::optional<QString> path) {
        PromptMaterial m;
        m.id = QString::fromUtf8(id);
        m.emoji = QStringLiteral("📷");
        m.name = QStringLiteral("shot.png");
        m.strategies = {T4Strategy::fullFile};
        if (path) m.fileURL = QUrl::fromLocalFile(*path);
        return m;
    };
    const QList<PromptMaterial> materials{
        card("m1", temporary + "/shot.png"),
        card("../../x", temporary + "/evil.png"),
        card("m3", QStringLiteral("/home/someone/Documents/notes.pdf")),
        card("m4", std::nullopt),
    };
    store->savePromptMaterials(id, materials);
    const QString folder = store->itemFolder(id);
    const QList<PromptMaterial> loaded = await(store->loadPromptMaterials(id)); // once the queue has written them
    EXPECT_EQ(readFile(folder + "/mat_m1_shot.png"), QByteArray("png"));
    ASSERT_EQ(loaded.size(), 4);
    EXPECT_EQ(loaded[0].filePath(), folder + "/mat_m1_shot.png");
    EXPECT_EQ(loaded[0].emoji, QStringLiteral("📷"));
    EXPECT_EQ(loaded[1].filePath(), temporary + "/evil.png"); // an id with "/" is never joined to a path
    EXPECT_EQ(loaded[2].filePath(), QStringLiteral("/home/someone/Documents/notes.pdf"));
    EXPECT_FALSE(loaded[3].fileURL);
    EXPECT_EQ(QDir(dir.path()).entryList({"x*"}), QStringList());

    writeFile(
        folder + "/materials.json",
        R"([{"id": "ok", "emoji": "", "name": "a", "strategy": "Full File", "strategies": []}, {"name": "no id"}])");
    EXPECT_TRUE(await(store->loadPromptMaterials(id)).isEmpty());

    T4LocalResourceCandidate candidate;
    candidate.id = QStringLiteral("res_001");
    candidate.sourceName = QStringLiteral("notes.pdf");
    candidate.evidence = {QStringLiteral("0.4s seen")};
    candidate.confidence = 0.5;
    const T4RefineContext context{"s-1", {"0.4s opened notes.pdf"}, {candidate}};
    store->saveRefineContext(context, id);
    EXPECT_EQ(await(store->loadRefineContext(id)), context);
    EXPECT_EQ(QJsonDocument::fromJson(readFile(folder + "/refine_context.json")).object().keys(),
              QStringList({"availableResources", "sessionId", "timeline"}));
    writer.full = true; // a full disk leaves the earlier file whole
    store->saveRefineContext(T4RefineContext{"s-2", {}, {}}, id);
    EXPECT_EQ(await(store->loadRefineContext(id)), context);
    writer.full = false;

    // A context that is not JSON, or lacks a key, reads as none and harms nothing else.
    for (const char* text : {"{", R"({"sessionId": "s", "timeline": []})", "[]"}) {
        SCOPED_TRACE(text);
        writeFile(folder + "/refine_context.json", text);
        EXPECT_FALSE(await(store->loadRefineContext(id)));
    }
    EXPECT_FALSE(await(store->loadRefineContext(QUuid::createUuid())));
}

} // namespace
} // namespace ostrel::test

namespace ostrel::test {
namespace {

// A prompt's materials and refine context are written on the history's queue, not while the GUI
// thread waits: the copies first, then the record naming those that were written (one that
// failed keeps its own path). A deleted item whose folder waits for removal gets nothing new.
TEST_F(HistoryStoreTest, PromptMaterialsAreWrittenOnTheQueueCopiesBeforeTheirRecord) {
    auto store = makeStore();
    const QString temporary = AppPaths::shared().makeTemporary();
    writeFile(temporary + "/shot.png", "png");
    writeFile(temporary + "/page.pdf", "pdf");
    const auto card = [](const char* id, const QString& path) {
        PromptMaterial m;
        m.id = QString::fromUtf8(id);
        m.name = QFileInfo(path).fileName();
        m.strategies = {T4Strategy::fullFile};
        m.fileURL = QUrl::fromLocalFile(path);
        return m;
    };
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::prompt, QStringLiteral("p"), clock->now());
    HistoryItem deleted = HistoryItem::make(HistoryItem::ItemType::prompt, QStringLiteral("d"), clock->now());
    store->addItem(item);
    store->addItem(deleted);
    ASSERT_TRUE(store->flushIndex());
    const QString folder = store->itemFolder(item.id);
    // A folder in the second copy's place refuses it.
    ASSERT_TRUE(QDir().mkpath(folder + "/mat_m2_page.pdf"));

    const QString held = dir.filePath(QStringLiteral("held"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(held).constData(), 0600), 0);
    store->writeItemFiles(QUuid::createUuid(), {{QStringLiteral("held.bin"), {}, held}});
    const T4RefineContext context{"s-1", {"0.4s opened page.pdf"}, {}};
    store->savePromptMaterials(item.id, {card("m1", temporary + "/shot.png"), card("m2", temporary + "/page.pdf")});
    store->saveRefineContext(context, item.id);
    store->deleteItem(deleted.id);
    store->savePromptMaterials(deleted.id, {card("m1", temporary + "/shot.png")});
    store->saveRefineContext(context, deleted.id);
    EXPECT_FALSE(QFileInfo::exists(folder + "/materials.json")); // not written while the GUI thread waits
    EXPECT_FALSE(QFileInfo::exists(folder + "/refine_context.json"));
    const int fd = openOnceRead(held);
    ASSERT_GE(fd, 0);
    ::close(fd);

    const QList<PromptMaterial> loaded = await(store->loadPromptMaterials(item.id)); // waits for the save
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0].filePath(), folder + "/mat_m1_shot.png");
    EXPECT_EQ(readFile(folder + "/mat_m1_shot.png"), QByteArray("png"));
    EXPECT_EQ(loaded[1].filePath(), temporary + "/page.pdf");
    EXPECT_EQ(await(store->loadRefineContext(item.id)), context);
    const auto failures = logRecords(QStringLiteral("state_file_write_failed"));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.first().value(QStringLiteral("name")).toString(), QStringLiteral("mat_m2_page.pdf"));
    ASSERT_TRUE(store->flushIndex());
    EXPECT_FALSE(QFileInfo::exists(store->itemFolder(deleted.id)));
}

// A copy whose name is taken in the item folder fails, whatever holds the name, and leaves it as
// it was: the record keeps the material's own path. Only a copy this save made is named.
TEST_F(HistoryStoreTest, APromptMaterialCopyNeverReplacesWhatHasItsName) {
    auto store = makeStore();
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::prompt, QStringLiteral("p"), clock->now());
    store->addItem(item);
    const QString folder = store->itemFolder(item.id);
    const QString temporary = AppPaths::shared().makeTemporary();
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    writeFile(outside, "theirs");
    writeFile(folder + "/mat_m1_shot.png", "earlier");
    ASSERT_TRUE(QFile::link(outside, folder + "/mat_m2_notes.txt"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nothing")), folder + "/mat_m3_gone.txt")); // dangling
    QList<PromptMaterial> materials;
    for (const auto& [id, name] :
         {std::pair{"m1", "shot.png"}, {"m2", "notes.txt"}, {"m3", "gone.txt"}, {"m4", "new.pdf"}}) {
        writeFile(temporary + "/" + name, QByteArray("fresh ") + name);
        PromptMaterial m;
        m.id = QString::fromLatin1(id);
        m.name = QString::fromLatin1(name);
        m.strategies = {T4Strategy::fullFile};
        m.fileURL = QUrl::fromLocalFile(temporary + "/" + name);
        materials << m;
    }

    store->savePromptMaterials(item.id, materials);
    QList<PromptMaterial> loaded = await(store->loadPromptMaterials(item.id));
    ASSERT_EQ(loaded.size(), 4);
    EXPECT_EQ(loaded[0].filePath(), temporary + "/shot.png");
    EXPECT_EQ(readFile(folder + "/mat_m1_shot.png"), QByteArray("earlier"));
    EXPECT_EQ(loaded[1].filePath(), temporary + "/notes.txt");
    EXPECT_TRUE(QFileInfo(folder + "/mat_m2_notes.txt").isSymLink());
    EXPECT_EQ(readFile(outside), QByteArray("theirs"));
    EXPECT_EQ(loaded[2].filePath(), temporary + "/gone.txt");
    EXPECT_TRUE(QFileInfo(folder + "/mat_m3_gone.txt").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("nothing"))));
    EXPECT_EQ(loaded[3].filePath(), folder + "/mat_m4_new.pdf");
    EXPECT_EQ(readFile(folder + "/mat_m4_new.pdf"), QByteArray("fresh new.pdf"));
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral(".*tmp*")}, QDir::Hidden | QDir::Files), QStringList());

    // Saved again from the same temporary file, the copy of the first save has the name now.
    writeFile(temporary + "/new.pdf", "changed");
    store->savePromptMaterials(item.id, {materials[3]});
    loaded = await(store->loadPromptMaterials(item.id));
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].filePath(), temporary + "/new.pdf");
    EXPECT_EQ(readFile(folder + "/mat_m4_new.pdf"), QByteArray("fresh new.pdf"));

    // Saved again unchanged (a prompt panel closing on its turn's materials), the record keeps
    // naming the copy, not the temporary file that may be emptied.
    writeFile(temporary + "/new.pdf", "fresh new.pdf");
    store->savePromptMaterials(item.id, {materials[3]});
    loaded = await(store->loadPromptMaterials(item.id));
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].filePath(), folder + "/mat_m4_new.pdf");
}

TEST_F(HistoryStoreTest, AnUnreadableDeliveryRecordCostsOnlyItselfAndIsWrittenBackUnchanged) {
    QJsonObject unknownProvider = delivery("answering", std::nullopt, true, true);
    unknownProvider.insert(QStringLiteral("destination"),
                           QJsonObject{{QStringLiteral("providerID"), QStringLiteral("gemini")},
                                       {QStringLiteral("conversationID"), QStringLiteral("c1")}});
    QJsonObject malformed = delivery("answering", std::nullopt, true, true);
    malformed.insert(QStringLiteral("stage"), 7);
    QJsonObject badAttempts = record(QStringLiteral("CCCCCCCC-0000-4000-8000-000000000003"), 7);
    badAttempts.insert(QStringLiteral("quickAnswerDeliveryAttempts"), QJsonArray{QJsonObject{}});
    const QJsonObject unreadableItem{{QStringLiteral("id"), QStringLiteral("not an id")}};
    const QJsonArray stored{qaRecord(QStringLiteral("CCCCCCCC-0000-4000-8000-000000000001"), 9, unknownProvider),
                            qaRecord(QStringLiteral("CCCCCCCC-0000-4000-8000-000000000002"), 8, malformed), badAttempts,
                            unreadableItem};
    writeFile(indexPath(), QJsonDocument(stored).toJson());

    auto store = makeStore();
    ASSERT_EQ(store->items->size(), 3);
    for (const HistoryItem& item : store->items.get()) {
        EXPECT_FALSE(item.quickAnswerDelivery) << "unreadable records are not reconciled or shown";
        EXPECT_EQ(item.text, QStringLiteral("why"));
    }
    EXPECT_FALSE(store->items->at(2).quickAnswerDeliveryAttempts);

    // A save for another reason writes every stored value back as it came.
    store->addItem(HistoryItem::make(HistoryItem::ItemType::qa, "new", clock->now()));
    ASSERT_TRUE(store->flushIndex());
    const QJsonArray saved = QJsonDocument::fromJson(readFile(indexPath())).array();
    ASSERT_EQ(saved.size(), 5);
    for (const QJsonValue& original : stored)
        EXPECT_TRUE(saved.contains(original)) << QJsonDocument(original.toObject()).toJson().toStdString();

    // A new attempt stored into such an item replaces the unreadable record.
    const QUuid id = store->items->at(1).id;
    QuickAnswerDeliveryRecord fresh = QuickAnswerDeliveryRecord::make("t2", {}, clock->now());
    ASSERT_TRUE(store->recordQuickAnswerDelivery(id, fresh, std::nullopt));
    ASSERT_TRUE(store->flushIndex());
    const auto reloaded = makeStore();
    const auto it = std::find_if(reloaded->items->cbegin(), reloaded->items->cend(),
                                 [&](const HistoryItem& item) { return item.id == id; });
    ASSERT_NE(it, reloaded->items->cend());
    ASSERT_TRUE(it->quickAnswerDelivery);
    EXPECT_EQ(it->quickAnswerDelivery->attemptID, fresh.attemptID);
}

} // namespace
} // namespace ostrel::test
