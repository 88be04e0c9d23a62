// A writer killed with SIGKILL in the middle of packet upserts and vector writes leaves a
// database that passes the integrity check and holds every row whose write had returned.
//
// The writer is this test program run again with only the disabled child test selected; it
// prints a line after each write returns ("P <n>" for a packet, "V <n>" for its vector).

#include "history/ExactBlobVectorIndex.h"
#include "history/MemoryTestSupport.h"
#include "history/RecentMemoryStore.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

namespace ostrel::test {
namespace {

constexpr const char* kDatabaseVariable = "OSTREL_TEST_CRASH_WRITER_DB";
constexpr const char* kFirstVariable = "OSTREL_TEST_CRASH_WRITER_FIRST";

QString memoryID(int n) { return QStringLiteral("mem_%1").arg(n); }

TEST(MemoryCrashWriter, DISABLED_Child) {
    const QString path = qEnvironmentVariable(kDatabaseVariable);
    ASSERT_FALSE(path.isEmpty());
    const int first = qEnvironmentVariableIntValue(kFirstVariable);
    RecentMemoryStore store(path);
    ExactBlobVectorIndex index(path);
    std::vector<float> vector(1024);
    // Bounded even if nobody kills it.
    for (int n = first; n < first + 5000; ++n) {
        store.upsert(makePacket(memoryID(n), QStringLiteral("H-%1").arg(n)));
        std::printf("P %d\n", n);
        std::fflush(stdout);
        for (std::size_t i = 0; i < vector.size(); ++i) vector[i] = float((n * 31 + int(i)) % 17) - 8;
        index.upsert(memoryID(n), vector,
                     {QStringLiteral("embed"), 1024, true, utcDate("2025-01-01T00:00:00Z"), QStringLiteral("h")});
        std::printf("V %d\n", n);
        std::fflush(stdout);
    }
}

TEST(MemoryCrash, KilledWriterLosesNoReturnedWriteAndLeavesASoundFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/memory/recent.sqlite");
    QSet<int> packets, vectors;
    int next = 0;
    for (int round = 0; round < 3; ++round) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kDatabaseVariable), path);
        env.insert(QString::fromLatin1(kFirstVariable), QString::number(next));
        // A killed child cannot remove its own temporary folders: they go with this test's.
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=MemoryCrashWriter.DISABLED_Child"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForStarted(5000));

        QByteArray buffer;
        auto takeLines = [&] {
            buffer += child.readAllStandardOutput();
            qsizetype end;
            while ((end = buffer.indexOf('\n')) >= 0) {
                const QByteArray line = buffer.left(end);
                buffer.remove(0, end + 1);
                const int n = line.mid(2).toInt();
                if (line.startsWith("P ")) packets.insert(n);
                if (line.startsWith("V ")) vectors.insert(n);
                next = std::max(next, n + 1);
            }
        };
        // Kill it at a different point of its work each round.
        const int wanted = next + 8 + round * 5;
        while (next < wanted && child.state() == QProcess::Running) {
            if (!child.waitForReadyRead(10000)) break;
            takeLines();
        }
        child.kill();
        ASSERT_TRUE(child.waitForFinished(5000));
        takeLines();
        ASSERT_GE(next, wanted) << "the writer stopped on its own";
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    }

    ASSERT_GE(vectors.size(), 20) << "the writers did too little to show anything";
    EXPECT_EQ(scalar(path, QStringLiteral("PRAGMA integrity_check;")), u"ok");
    RecentMemoryStore store(path);
    ExactBlobVectorIndex index(path);
    QSet<QString> stored;
    for (const MemoryPacket& p : store.fetchAll(100000, 0)) stored.insert(p.memoryID);
    for (int n : packets) EXPECT_TRUE(stored.contains(memoryID(n))) << n;
    for (int n : vectors) EXPECT_TRUE(index.metadata(memoryID(n)).has_value()) << n;
}

} // namespace
} // namespace ostrel::test
