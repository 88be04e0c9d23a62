// A writer killed at any moment leaves an index that loads whole: the old list or the new one,
// naming only files that are whole on disk.

#include "IndexedFiles.h"
#include "history/HistoryStore.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/HelperProgram.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace ostrel::test {
namespace {

TEST(HistoryIndexKill, EveryLoadAfterAKillGivesOneWholeList) {
    constexpr int kItems = 5000;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/ns");
    ManualClock clock;
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.json"));
    std::mt19937 random(20261219);
    std::uniform_int_distribution<int> pause(0, 250);
    const auto started = std::chrono::steady_clock::now();

    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        QProcess writer;
        writer.start(test::helperProgram(OSTREL_HISTORY_INDEX_WRITER), {folder, QString::number(kItems)});
        ASSERT_TRUE(writer.waitForStarted(10000));
        ASSERT_TRUE(writer.waitForReadyRead(20000)) << "the writer never finished its first save";
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);

        HistoryStore store(Namespace::preLoginInstall(), std::make_shared<SandboxedFileAccess>(folder), nullptr, &clock,
                           &defaults);
        const QList<HistoryItem>& items = store.items.get();
        ASSERT_EQ(items.size(), kItems);
        const QString name = items.first().text;
        EXPECT_TRUE(name == u"A" || name == u"B");
        EXPECT_TRUE(std::all_of(items.begin(), items.end(), [&](const HistoryItem& i) { return i.text == name; }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
}

// A burst of 20 recorded turns, each a recording and two copies on the write queue, some deleted
// again, killed at a random moment, 20 times over the same history: every load names only files
// that are there whole (a WAV as long as its header says, a copy as long as its source).
TEST(HistoryIndexKill, TurnsKilledAtAnyMomentLeaveAnIndexOfWholeFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/ns");
    const QString shot = dir.filePath(QStringLiteral("shot.png")), image = dir.filePath(QStringLiteral("photo.png"));
    for (const auto& [path, size] : {std::pair{shot, 48 * 1024}, std::pair{image, 96 * 1024}}) {
        QFile source(path);
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        source.write(QByteArray(size, 'x'));
    }
    ManualClock clock;
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.json"));
    std::mt19937 random(20270104);
    std::uniform_int_distribution<int> pause(0, 120);
    int killedMidway = 0;
    QSet<QUuid> loaded;
    const auto started = std::chrono::steady_clock::now();

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QProcess writer;
        writer.start(test::helperProgram(OSTREL_HISTORY_TURN_WRITER), {folder, shot, image, QStringLiteral("20")});
        ASSERT_TRUE(writer.waitForStarted(10000));
        ASSERT_TRUE(writer.waitForReadyRead(20000)) << "the writer never started its turns";
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        if (!writer.readAllStandardOutput().contains("written")) ++killedMidway;

        HistoryStore store(Namespace::preLoginInstall(), std::make_shared<SandboxedFileAccess>(folder), nullptr, &clock,
                           &defaults);
        EXPECT_EQ(unwrittenIndexedFiles(store.historyBaseDir()).join(QStringLiteral(", ")).toStdString(), "");
        for (const HistoryItem& item : store.items.get()) {
            const QDir itemFolder(store.itemFolder(item.id));
            for (const auto& [name, size] :
                 {std::pair{"screenshot_0.png", 48 * 1024}, std::pair{"image_file_1.png", 96 * 1024}})
                if (const QFileInfo copy(itemFolder.filePath(QString::fromLatin1(name))); copy.exists()) {
                    EXPECT_EQ(copy.size(), size) << name;
                }
        }
        // The writer deletes only items of its own round.
        QSet<QUuid> ids;
        for (const HistoryItem& item : store.items.get()) ids.insert(item.id);
        EXPECT_TRUE(ids.contains(loaded)) << "a load lost items an earlier one had";
        loaded = ids;
    }
    // The kills must land inside the bursts for the rounds to show anything.
    EXPECT_GE(killedMidway, 10);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

} // namespace
} // namespace ostrel::test
