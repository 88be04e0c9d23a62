// A dictation turn's item is in the history's index file on disk before the next turn's text goes
// in, so a kill loses at most the turn going in: the order with every sync of the disk held, an
// index that cannot be written, and a child program killed as its second turn's text goes in.
//
// The child is this test program run again with only its disabled child test selected; it prints
// "first <id>" once the first turn is handed over and "going in <text>" as each text goes in.

#include "TranscriptTurnTestSupport.h"

#include "account/StateFileWriter.h"
#include "runtime/Text.h"
#include "support/runtime/HeldDisk.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

namespace ostrel::test {
namespace {

constexpr const char* kChildFolderVariable = "OSTREL_TEST_TURNS_ON_DISK_FOLDER";

// The ids the index file on disk names, as a reader finds it now.
QSet<QString> indexedIDs(const QString& path) {
    QSet<QString> ids;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return ids;
    for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).array())
        ids.insert(entry.toObject().value(u"id").toString());
    return ids;
}

// An index writer on a full disk until it is told otherwise.
class FullDiskIndexWriter final : public StateFileWriter {
public:
    void writeAtomically(const QString& path, const QByteArray& bytes) override {
        if (full) throw FileWriteError::outOfSpace(path);
        disk_.writeAtomically(path, bytes);
    }
    std::atomic<bool> full{true};

private:
    DiskStateFileWriter disk_;
};

// An index writer whose writes wait until released, as behind a busy disk.
class HeldIndexWriter final : public StateFileWriter {
public:
    ~HeldIndexWriter() override { release(); }
    void writeAtomically(const QString& path, const QByteArray& bytes) override {
        {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            // Bounded, so that a test that never releases ends with its failure.
            changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !held_; });
            --waiting_;
        }
        disk_.writeAtomically(path, bytes);
    }
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = true;
    int waiting_ = 0;
    DiskStateFileWriter disk_;
};

// Lets a store's writes end before the writer they go through, however the test ends.
class WritesEndFirst {
public:
    explicit WritesEndFirst(std::shared_ptr<HistoryStore>& store) : store_(store) {}
    ~WritesEndFirst() {
        if (store_) store_->flushIndex();
    }

private:
    std::shared_ptr<HistoryStore>& store_;
};

class TurnsOnDiskTest : public TranscriptTurnFixture {
protected:
    void SetUp() override {
        TranscriptTurnFixture::SetUp();
        defaults->setBool(MemoryLink::enabledKey, false); // a turn's memory has tests of its own
        injector->goingIn = [this](const QString& text) {
            goneIn << text;
            indexedAtText << indexedIDs(store->indexPath());
        };
    }
    void useStoreIn(const QString& folder, StateFileWriter* writer) {
        store =
            std::make_shared<HistoryStore>(Namespace::preLoginInstall(), std::make_shared<SandboxedFileAccess>(folder),
                                           writer, clock.get(), defaults.get());
        manager->testHistoryStoreOverride = store;
    }
    // A successful turn's result handed to the manager: the id of the item it made.
    QString handOver(const QString& text) {
        const TranscriptRequestContext context = beginTurn();
        EXPECT_TRUE(manager->handleTranscriptResult(context, transcript(text)));
        return uuidUpper(store->items->first().id);
    }
    static BackendResult timedOut() {
        return BackendResult::failure(MappedUserFacingError(UserFacingError(UserFacingError::Kind::requestTimeout)),
                                      ErrorSurface::dictaline);
    }

    QStringList goneIn;
    QList<QSet<QString>> indexedAtText;
};

// The first turn's text goes in while its own writes wait at the disk; the second's waits for the
// first to be in the index, off the GUI thread.
TEST_F(TurnsOnDiskTest, ATurnsTextGoesInOnlyOnceTheTurnBeforeIsInTheIndexOnDisk) {
    HeldDisk disk(dir.path());
    const QString first = handOver(QStringLiteral("first"));
    ASSERT_TRUE(runClockUntil([&] { return goneIn.size() == 1; }));
    handOver(QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { return disk.holding() > 0; }));
    advance(5.0); // past every wait a delivery has of its own
    drainMain();
    EXPECT_EQ(goneIn, QStringList{QStringLiteral("first")});
    EXPECT_FALSE(manager->isProcessing.get());

    disk.release();
    ASSERT_TRUE(runClockUntil([&] { return goneIn.size() == 2; }));
    EXPECT_EQ(goneIn, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_TRUE(indexedAtText.last().contains(first));
    EXPECT_EQ(disk.syncedOnGuiThread().join(u' ').toStdString(), "");
}

// The user's Escape while a turn waits for the one before it cancels it: its text never goes in
// and nothing of it is kept.
TEST_F(TurnsOnDiskTest, AnEscapeWhileATurnWaitsForTheOneBeforeCancelsIt) {
    HeldDisk disk(dir.path());
    const QString first = handOver(QStringLiteral("first"));
    ASSERT_TRUE(runClockUntil([&] { return goneIn.size() == 1; }));
    handOver(QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { return disk.holding() > 0; }));
    EXPECT_TRUE(manager->cancelProcessing());
    disk.release();
    settle();
    historyWritten(); // the cancelled turn's deletion waits for its writes
    EXPECT_EQ(goneIn, QStringList{QStringLiteral("first")});
    ASSERT_EQ(store->items->size(), 1);
    EXPECT_EQ(indexedIDs(store->indexPath()), QSet<QString>{first});
}

// An Escape while several turns wait on a slow disk is the newest one's, the turn the user is in:
// the earlier ones were said and released, and go in with their history, before the turns said
// after the Escape.
TEST_F(TurnsOnDiskTest, AnEscapeWhileTurnsWaitCancelsOnlyTheNewest) {
    HeldDisk disk(dir.path());
    const QString first = handOver(QStringLiteral("one "));
    ASSERT_TRUE(runClockUntil([&] { return goneIn.size() == 1; }));
    const QString second = handOver(QStringLiteral("two "));
    handOver(QStringLiteral("three "));
    ASSERT_TRUE(waitUntil([&] { return disk.holding() > 0; }));
    EXPECT_TRUE(manager->cancelProcessing());
    const QString fourth = handOver(QStringLiteral("four "));
    const QString fifth = handOver(QStringLiteral("five "));
    disk.release();
    ASSERT_TRUE(runUntil([&] { return goneIn.size() == 4 && manager->transcriptSessionLogs.get().size() == 4; }));
    settle();
    historyWritten(); // the cancelled turn's deletion waits for its writes
    EXPECT_EQ(goneIn.join(QString()).toStdString(), "one two four five ");
    QSet<QString> kept;
    for (const HistoryItem& item : store->items.get()) kept.insert(uuidUpper(item.id));
    EXPECT_EQ(kept, (QSet<QString>{first, second, fourth, fifth}));
    EXPECT_EQ(indexedIDs(store->indexPath()), kept);
    for (const TranscriptSessionLog& log : manager->transcriptSessionLogs.get())
        EXPECT_EQ(log.deliveryOutcome, TranscriptDeliveryOutcome::textOnly);
}

// The same when the turn before the newest failed and its recording is still being kept: the
// Escape takes the newest turn, and the failed one's recording is kept with its hint.
TEST_F(TurnsOnDiskTest, AnEscapeAfterAFailedTurnCancelsTheNewerTurnAndKeepsTheFailedRecording) {
    setProgressUI(true);
    HeldDisk disk(dir.path());
    handOver(QStringLiteral("one "));
    ASSERT_TRUE(runClockUntil([&] { return goneIn.size() == 1; }));
    ASSERT_TRUE(manager->handleTranscriptResult(beginTurn(), timedOut()));
    handOver(QStringLiteral("two "));
    ASSERT_TRUE(waitUntil([&] { return disk.holding() > 0; }));
    EXPECT_TRUE(manager->cancelProcessing());
    disk.release();
    ASSERT_TRUE(runUntil([&] { return widgets.errorHint().has_value(); }));
    settle();
    historyWritten();
    EXPECT_EQ(goneIn.join(QString()).toStdString(), "one ");
    QStringList statuses;
    for (const HistoryItem& item : store->items.get())
        statuses << (item.transcriptStatus == TranscriptHistoryStatus::failed ? QStringLiteral("failed") : item.text);
    EXPECT_EQ(statuses.join(u'|').toStdString(), "failed|one ");
}

// The same Escape while a failed turn's item goes into the index: no hint, and the recording is
// not kept.
TEST_F(TurnsOnDiskTest, AnEscapeWhileAFailedTurnsItemGoesIntoTheIndexKeepsNothingOfIt) {
    setProgressUI(true);
    HeldIndexWriter writer;
    useStoreIn(dir.filePath(QStringLiteral("held")), &writer);
    const TranscriptRequestContext context = beginTurn();
    ASSERT_TRUE(manager->handleTranscriptResult(context, timedOut()));
    ASSERT_TRUE(waitUntil([&] { return writer.waiting() > 0; }));
    ASSERT_EQ(store->items->size(), 1);
    const QString folder = store->itemFolder(store->items->first().id);
    EXPECT_TRUE(manager->cancelProcessing());
    writer.release();
    historyWritten();
    historyWritten(); // the deletion's index, then its folder
    EXPECT_FALSE(widgets.errorHint());
    EXPECT_TRUE(store->items->isEmpty());
    EXPECT_TRUE(indexedIDs(store->indexPath()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A full disk: no turn waits for an index that cannot be written, each stays in the list while the
// store says the history is not kept, and the next write, once the disk has room, has them all.
TEST_F(TurnsOnDiskTest, AnIndexThatCannotBeWrittenHoldsNoTurnBackAndTheNextWriteHasThemAll) {
    FullDiskIndexWriter writer;
    useStoreIn(dir.filePath(QStringLiteral("full")), &writer);
    const QString first = handOver(QStringLiteral("first"));
    ASSERT_TRUE(runUntil([&] { return goneIn.size() == 1; }));
    const QString second = handOver(QStringLiteral("second"));
    ASSERT_TRUE(runUntil([&] { return goneIn.size() == 2; }));
    historyWritten();
    ASSERT_TRUE(store->keepFailure.get());
    EXPECT_EQ(store->keepFailure.get()->reason, HistoryKeepFailure::Reason::diskFull);
    EXPECT_EQ(store->items->size(), 2);
    EXPECT_FALSE(QFile::exists(store->indexPath()));

    writer.full = false;
    const QString third = handOver(QStringLiteral("third"));
    ASSERT_TRUE(runUntil([&] { return goneIn.size() == 3; }));
    historyWritten();
    EXPECT_EQ(indexedIDs(store->indexPath()), (QSet<QString>{first, second, third}));
    EXPECT_FALSE(store->keepFailure.get());
}

// A failed turn's recording is told saved in History only once the index on disk names its item;
// on a full disk the hint says nothing of it, the item stays in the list, and the next turn's
// write keeps it once the disk has room.
TEST_F(TurnsOnDiskTest, AFailedTurnsRecordingIsToldSavedOnlyOnceTheIndexNamesIt) {
    setProgressUI(true);
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full disk" : "disk with room");
        FullDiskIndexWriter writer;
        writer.full = full;
        useStoreIn(dir.filePath(full ? QStringLiteral("full") : QStringLiteral("room")), &writer);
        widgets.hideErrorHint();
        goneIn.clear();
        const TranscriptRequestContext context = beginTurn();
        ASSERT_TRUE(manager->handleTranscriptResult(context, timedOut()));
        ASSERT_TRUE(waitUntil([&] { return widgets.errorHint().has_value(); }));
        ASSERT_EQ(store->items->size(), 1);
        const QString kept = uuidUpper(store->items->first().id);
        EXPECT_EQ(widgets.errorHint()->additionalMessage.has_value(), !full);
        EXPECT_EQ(indexedIDs(store->indexPath()).contains(kept), !full);

        writer.full = false;
        const QString next = handOver(QStringLiteral("next"));
        ASSERT_TRUE(runUntil([&] { return goneIn.contains(QStringLiteral("next")); }));
        historyWritten();
        EXPECT_EQ(indexedIDs(store->indexPath()), (QSet<QString>{kept, next}));
    }
}

// Quick turns, each handed over while the index write of the one before is held, as beside a busy
// disk: once the index lands every text goes in, whole and in the order the turns were said, and
// each turn's own outcome says so; where the text cannot go in, each turn offers it in a result
// window and its outcome says it did not go in.
TEST_F(TurnsOnDiskTest, QuickTurnsBehindAHeldIndexGoInWholeAndInOrderOrOfferTheirText) {
    struct Case {
        const char* name;
        QStringList said;
        bool goesIn;
    };
    const Case cases[] = {
        {"three turns", {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}, true},
        {"five turns",
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")},
         true},
        {"three turns whose text cannot go in",
         {QStringLiteral("uno"), QStringLiteral("dos"), QStringLiteral("tres")},
         false},
    };
    HeldIndexWriter writers[std::size(cases)];
    const WritesEndFirst ending(store);
    for (size_t c = 0; c < std::size(cases); ++c) {
        const Case& turn = cases[c];
        SCOPED_TRACE(turn.name);
        HeldIndexWriter& writer = writers[c];
        useStoreIn(dir.filePath(QString::number(c)), &writer);
        injector->textResult =
            turn.goesIn ? TextInjector::InjectionResult::clipboard : TextInjector::InjectionResult::none;
        goneIn.clear();
        widgets.closeAllResultWindows();
        QStringList sessions;
        for (const QString& text : turn.said) {
            const TranscriptRequestContext context = beginTurn();
            ASSERT_TRUE(manager->handleTranscriptResult(context, transcript(text)));
            sessions << context.sessionID;
            // The first goes in at once; each later one waits for the index.
            if (sessions.size() == 1) {
                ASSERT_TRUE(runClockUntil([&] { return goneIn.size() == 1; }));
            }
        }
        ASSERT_TRUE(waitUntil([&] { return writer.waiting() > 0; }));
        advance(5.0);
        drainMain();
        EXPECT_EQ(goneIn, QStringList{turn.said.first()}) << "no text before the index lands";

        writer.release();
        ASSERT_TRUE(runClockUntil([&] { return goneIn.size() == turn.said.size(); }));
        settle();
        settle();
        EXPECT_EQ(goneIn, turn.said);
        for (qsizetype i = 0; i < sessions.size(); ++i) {
            SCOPED_TRACE(turn.said[i].toStdString());
            const QList<TranscriptSessionLog> logs = manager->transcriptSessionLogs.get();
            const auto own = std::find_if(logs.begin(), logs.end(),
                                          [&](const TranscriptSessionLog& l) { return l.id == sessions[i]; });
            ASSERT_NE(own, logs.end()) << "the turn tells no outcome";
            EXPECT_EQ(own->deliveryOutcome,
                      turn.goesIn ? TranscriptDeliveryOutcome::textOnly : TranscriptDeliveryOutcome::widgetFallback);
            const QString window = QStringLiteral("transcript:") + sessions[i] + u':' + turn.said[i];
            EXPECT_EQ(widgets.resultWindow(window) != nullptr, !turn.goesIn);
        }
        if (turn.goesIn) {
            EXPECT_TRUE(widgets.resultWindows().isEmpty());
        }
    }
}

// A turn handed over just as the one before it reaches the disk, before the GUI thread has been
// told, still goes in after it.
TEST_F(TurnsOnDiskTest, ATurnHandedOverAsTheOneBeforeLandsGoesInAfterIt) {
    HeldIndexWriter writer;
    const WritesEndFirst ending(store);
    useStoreIn(dir.filePath(QStringLiteral("held")), &writer);
    handOver(QStringLiteral("one"));
    ASSERT_TRUE(runClockUntil([&] { return goneIn.size() == 1; }));
    handOver(QStringLiteral("two"));
    ASSERT_TRUE(waitUntil([&] { return writer.waiting() > 0; }));
    const std::shared_ptr<RecordingStateManager::TurnIndexed> two = manager->lastTurnIndexed;
    ASSERT_TRUE(two && two->write);
    writer.release();
    // Without a turn of the GUI thread's loop: its posts from the write queue wait.
    QElapsedTimer waited;
    waited.start();
    while (!two->write->reached.load() && waited.elapsed() < 20000) std::this_thread::yield();
    ASSERT_TRUE(two->write->reached.load());
    handOver(QStringLiteral("three"));
    ASSERT_TRUE(runClockUntil([&] { return goneIn.size() == 3; }));
    EXPECT_EQ(goneIn, (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
}

class TurnsOnDiskKillChild : public TurnsOnDiskTest {};

// Two turns with every sync below the child's history held until the second has been handed over;
// it stops as the second's text goes in, for the parent to kill it there.
TEST_F(TurnsOnDiskKillChild, DISABLED_TwoTurns) {
    const QString folder = qEnvironmentVariable(kChildFolderVariable);
    ASSERT_FALSE(folder.isEmpty());
    useStoreIn(folder, nullptr);
    HeldDisk disk(folder);
    int texts = 0;
    injector->goingIn = [&](const QString& text) {
        ++texts;
        std::printf("going in %s\n", qPrintable(text));
        std::fflush(stdout);
        if (text == u"second") std::getchar(); // killed here; ends with the parent
    };
    const QString first = handOver(QStringLiteral("first"));
    std::printf("first %s\n", qPrintable(first));
    std::fflush(stdout);
    ASSERT_TRUE(runClockUntil([&] { return texts == 1; }));
    handOver(QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { return disk.holding() > 0; }));
    advance(5.0);
    drainMain();
    disk.release();
    runClockUntil([&] { return texts == 2; });
}

TEST(TurnsOnDiskKill, AKillAsTheSecondTurnsTextGoesInKeepsTheFirstInTheIndex) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("ns"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildFolderVariable), folder);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=TurnsOnDiskKillChild.*"),
                                                          QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray out;
    QString first;
    while (!out.contains("going in second\n") && child.state() == QProcess::Running) {
        if (!child.waitForReadyRead(60000)) break;
        out += child.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("going in second\n")) << out.toStdString();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("first ")) first = QString::fromLatin1(line.mid(6));
    ASSERT_FALSE(first.isEmpty()) << out.toStdString();

    // Read back as the next start reads it: the first turn's item, with its recording.
    ManualClock clock;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    HistoryStore store(Namespace::preLoginInstall(), std::make_shared<SandboxedFileAccess>(folder), nullptr, &clock,
                       &defaults);
    const QList<HistoryItem> items = store.items.get();
    const auto item =
        std::find_if(items.begin(), items.end(), [&](const HistoryItem& i) { return uuidUpper(i.id) == first; });
    ASSERT_NE(item, items.end()) << "the first turn's item is not in the index";
    ASSERT_TRUE(item->audioFilePath);
    EXPECT_TRUE(QFile::exists(QDir(store.itemFolder(item->id)).filePath(*item->audioFilePath)));
}

} // namespace
} // namespace ostrel::test
