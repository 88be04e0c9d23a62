#include "delivery/DictalineGazeDeliveryLog.h"
#include "support/runtime/HeldDisk.h"
#include "support/runtime/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

QString lineOf(const std::optional<QString>& session, const QVariantMap& fields, const QString& phase = "start") {
    return QString::fromUtf8(*DictalineGazeDeliveryLog::line("2026-03-01T09:30:00Z", phase, session, fields));
}

TEST(DictalineGazeDeliveryLog, EntriesAreSortedAndKeepOnlyFieldsThatAreJSON) {
    const struct {
        const char* name;
        std::optional<QString> session;
        QVariantMap fields;
        const char* line;
    } cases[] = {
        {"no session",
         std::nullopt,
         {{"ok", true}},
         R"({"ok":true,"phase":"start","session_id":"nil","ts":"2026-03-01T09:30:00Z"})"},
        {"sorted, nested, slash escaped",
         "S",
         {{"zeta", 1}, {"alpha", QVariantList{1.5, "a/b"}}, {"mid", QVariantMap{{"y", 2}, {"x", false}}}},
         R"({"alpha":[1.5,"a\/b"],"mid":{"x":false,"y":2},"phase":"start","session_id":"S","ts":"2026-03-01T09:30:00Z","zeta":1})"},
        {"a date is left out",
         "S",
         {{"when", QDateTime::currentDateTimeUtc()}, {"ok", false}},
         R"({"ok":false,"phase":"start","session_id":"S","ts":"2026-03-01T09:30:00Z"})"},
        {"not finite is left out",
         "S",
         {{"x", qInf()}, {"ok", true}},
         R"({"ok":true,"phase":"start","session_id":"S","ts":"2026-03-01T09:30:00Z"})"},
        {"a field replaces the phase",
         "S",
         {{"phase", "custom"}},
         R"({"phase":"custom","session_id":"S","ts":"2026-03-01T09:30:00Z"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(lineOf(c.session, c.fields), QString::fromUtf8(c.line)) << c.name;
    EXPECT_EQ(DictalineGazeDeliveryLog::rounded(178.3549), 178.355);
    EXPECT_EQ(DictalineGazeDeliveryLog::rounded(qQNaN()), -1);
}

TEST(DictalineGazeDeliveryLog, WritersOnSeveralThreadsAllAppendWholeLines) {
    QTemporaryDir dir;
    // The folder does not exist yet and neither does the file: every thread's first line races
    // to create it.
    DictalineGazeDeliveryLog log(dir.filePath("logs/dictaline-gaze-delivery.jsonl"));
    constexpr int threads = 8, lines = 150;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < lines; ++i)
                log.append("focus", QString::number(t), {{"i", i}, {"pad", QString(200, QLatin1Char('x'))}});
        });
    for (auto& w : writers) w.join();
    log.flush();

    QFile file(log.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> read = file.readAll().split('\n');
    ASSERT_EQ(read.size(), threads * lines + 1);
    EXPECT_TRUE(read.last().isEmpty());
    std::vector<std::vector<bool>> seen(threads, std::vector<bool>(lines));
    for (qsizetype k = 0; k + 1 < read.size(); ++k) {
        const QJsonObject o = QJsonDocument::fromJson(read[k]).object();
        ASSERT_FALSE(o.isEmpty()) << read[k].toStdString();
        seen[std::size_t(o.value("session_id").toString().toInt())][std::size_t(o.value("i").toInt())] = true;
    }
    for (const auto& row : seen)
        for (bool s : row) EXPECT_TRUE(s);

    // A later entry is appended after what is there.
    log.append("cancel", std::nullopt, {{"ok", true}});
    log.flush();
    file.seek(0);
    EXPECT_TRUE(file.readAll().startsWith(read[0] + '\n'));
}

// The GUI thread's lines are appended off it while the disk is held, and come out in order.
TEST(DictalineGazeDeliveryLog, TheGuiThreadsLinesAreAppendedOffItInOrder) {
    QTemporaryDir dir;
    DictalineGazeDeliveryLog log(dir.filePath("dictaline-gaze-delivery.jsonl"));
    test::HeldDisk disk(dir.path(), test::HeldDisk::Holding::syncsAndAppends);
    for (int i = 0; i < 3; ++i) log.append("focus", "S", {{"i", i}});
    ASSERT_TRUE(test::waitUntil([&] { return disk.holding() > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(disk.syncedOnGuiThread().join(u' ').toStdString(), "");
    disk.release();
    log.flush();
    QFile file(log.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> read = file.readAll().split('\n');
    ASSERT_EQ(read.size(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(QJsonDocument::fromJson(read[i]).object().value("i").toInt(), i);
}

} // namespace
} // namespace ostrel
