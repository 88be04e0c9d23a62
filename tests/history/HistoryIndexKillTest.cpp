// A writer killed at any moment leaves an index that loads whole: the old list or the new one,
// naming only files that are whole on disk.

#include "IndexedFiles.h"
#include "account/Namespace.h"
#include "history/HistoryStore.h"
#include "history/PromptMaterial.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/HelperProgram.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
}

// The item folders below `historyDir` whose recording and two copies are all whole.
QSet<QUuid> wholeTurns(const QString& historyDir) {
    QSet<QUuid> whole;
    for (const QString& name : QDir(historyDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::optional<QUuid> id = parseCanonicalUuid(name);
        if (!id) continue;
        const QDir folder(QDir(historyDir).filePath(name));
        QFile audio(folder.filePath(QStringLiteral("audio.wav")));
        if (!audio.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = audio.readAll();
        if (bytes.size() < 8 || qFromLittleEndian<quint32>(bytes.constData() + 4) + 8 != quint32(bytes.size()))
            continue;
        if (QFileInfo(folder.filePath(QStringLiteral("screenshot_0.png"))).size() != 48 * 1024 ||
            QFileInfo(folder.filePath(QStringLiteral("image_file_1.png"))).size() != 96 * 1024)
            continue;
        whole.insert(*id);
    }
    return whole;
}

// A burst of 20 recorded turns, each a recording and two copies on the write queue, some deleted
// again, killed at a random moment, 20 times over the same history: every load names only files
// that are there whole (a WAV as long as its header says, a copy as long as its source), and
// every turn whose files were whole before the kill, apart from the one the queue was on; a
// material record names only a copy that is whole.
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
    QSet<QUuid> loaded, deleted, judged;

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QProcess writer;
        writer.start(test::helperProgram(OSTREL_HISTORY_TURN_WRITER), {folder, shot, image, QStringLiteral("20")});
        ASSERT_TRUE(writer.waitForStarted(10000));
        ASSERT_TRUE(writer.waitForReadyRead(20000)) << "the writer never started its turns";
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        const QByteArray out = writer.readAllStandardOutput();
        const bool finished = out.contains("written");
        if (!finished) ++killedMidway;
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("deleted "))
                if (const auto id = parseCanonicalUuid(QString::fromLatin1(line.mid(8)))) deleted.insert(*id);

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
        // The material record of an item in the index names only a copy that is whole.
        for (const HistoryItem& item : store.items.get()) {
            if (!QFileInfo::exists(store.itemFolder(item.id) + QStringLiteral("/materials.json"))) continue;
            const QList<PromptMaterial> materials = await(store.loadPromptMaterials(item.id));
            ASSERT_EQ(materials.size(), 1) << uuidUpper(item.id).toStdString();
            const QString path = materials.first().filePath().value_or(QString());
            if (path.startsWith(store.itemFolder(item.id))) {
                EXPECT_EQ(QFileInfo(path).size(), 96 * 1024) << uuidUpper(item.id).toStdString();
            }
        }
        // The writer deletes only items of its own round.
        QSet<QUuid> ids;
        for (const HistoryItem& item : store.items.get()) ids.insert(item.id);
        EXPECT_TRUE(ids.contains(loaded)) << "a load lost items an earlier one had";
        loaded = ids;
        // Turns of this round whose files are whole, not deleted, and named by no index: only the
        // one whose files or index the queue was writing at the kill.
        QStringList missing;
        const QSet<QUuid> whole = wholeTurns(store.historyBaseDir());
        for (const QUuid& id : whole)
            if (!judged.contains(id) && !deleted.contains(id) && !ids.contains(id)) missing << uuidUpper(id);
        EXPECT_LE(missing.size(), finished ? 0 : 1) << missing.join(QStringLiteral(", ")).toStdString();
        judged.unite(whole);
    }
    // The kills must land inside the bursts for the rounds to show anything.
    EXPECT_GE(killedMidway, 10);
}

} // namespace
} // namespace ostrel::test
