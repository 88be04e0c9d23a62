// A writer killed at any moment leaves an index that loads whole: the old list or the new one.

#include "history/HistoryStore.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/HelperProgram.h"

#include <QProcess>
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

} // namespace
} // namespace ostrel::test
