#include "foundation/AppLogger.h"
#include "foundation/AppLogRouting.h"
#include "runtime/FailureLog.h"

#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/FullDisk.h"
#include "support/runtime/HelperProgram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace ostrel;
using L = AppLogger::Level;
using E = AppLogger::Event;

namespace {

const QDateTime kNoon(QDate(2024, 1, 1), QTime(12, 0, 0, 123), Qt::UTC);

QList<QByteArray> linesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The lines of the log files in `folder` in the order the log wrote them: by day, and within a day
// "ostrel-DAY.log" first, then "ostrel-DAY.N.log" by N (which a sort by name would put first).
QList<QByteArray> loggedLines(const QString& folder) {
    struct Entry {
        QString day;
        int n = 0;
        QString name;
    };
    std::vector<Entry> entries;
    static const QRegularExpression shape(QStringLiteral("^ostrel-(\\d{4}-\\d{2}-\\d{2})(?:\\.(\\d+))?\\.log$"));
    for (const QString& name : QDir(folder).entryList({"ostrel-*.log"}, QDir::Files)) {
        const QRegularExpressionMatch match = shape.match(name);
        if (match.hasMatch()) entries.push_back({match.captured(1), match.captured(2).toInt(), name});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.day, a.n) < std::tie(b.day, b.n); });
    QList<QByteArray> lines;
    for (const Entry& entry : entries) lines += linesOf(QDir(folder).filePath(entry.name));
    return lines;
}

void touch(const QString& path, const QDateTime& modified, qint64 size = 0) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << path.toStdString();
    if (size) {
        ASSERT_TRUE(file.resize(size));
    }
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Write calls the process has made so far.
qint64 writeCalls() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("syscw:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

class AppLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::unique_ptr<AppLogger> makeLogger(QTimeZone zone = QTimeZone::utc()) {
        return std::make_unique<AppLogger>(logs(), clock_.get(), zone);
    }
    QString logs() const { return dir_.filePath("Ostrel/logs"); }
    QString file(const QString& name) const { return logs() + "/" + name; }

    QTemporaryDir dir_;
    std::unique_ptr<ManualClock> clock_ = std::make_unique<ManualClock>(kNoon);
};

} // namespace

TEST_F(AppLoggerTest, RecordWithoutFieldsHasThreeMembersInKeyOrder) {
    auto logger = makeLogger();
    logger->log(L::info, E::appLaunched);
    logger->flush();
    EXPECT_EQ(linesOf(file("ostrel-2024-01-01.log")),
              QList<QByteArray>{R"({"event":"app_launched","level":"info","ts":"2024-01-01T12:00:00.123Z"})"});
}

TEST_F(AppLoggerTest, FieldsAreFilteredAndEncoded) {
    auto logger = makeLogger();
    logger->log(L::warn, E::recordingStarted,
                {
                    {"Title", "Inbox – Mail"},
                    {"URL", "https://example.com"},
                    {"window_key_hash", "a/b"},
                    {"selected_text_range", 3},
                    {"count", qint64(1) << 40},
                    {"ratio", 0.25},
                    {"ok", true},
                    {"name", QStringLiteral("café ✓ \"q\"\n")},
                    {"level", "custom"},
                    {"nested", QVariantMap{{"a", 1}}},
                    {"list", QVariantList{1, 2}},
                    {"absent", QVariant()},
                    {"when", kNoon},
                    {"bytes", QByteArray("x")},
                    {"single", 1.5f},
                    {"huge", std::numeric_limits<quint64>::max()},
                });
    logger->flush();
    const QList<QByteArray> lines = linesOf(file("ostrel-2024-01-01.log"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(QString::fromUtf8(lines[0]),
              QStringLiteral(R"({"count":1099511627776,"event":"recording_started","level":"custom",)"
                             R"("name":"café ✓ \"q\"\n","ok":true,"ratio":0.25,"selected_text_range":3,)"
                             R"("ts":"2024-01-01T12:00:00.123Z","window_key_hash":"a\/b"})"));
}

TEST_F(AppLoggerTest, EveryRedactedKeyIsDroppedInAnyCase) {
    const char* redacted[] = {"email",         "password",      "token",         "access_token",   "refresh_token",
                              "api_key",       "secret",        "transcript",    "raw_transcript", "refined_text",
                              "display_text",  "delivery_text", "prompt",        "final_prompt",   "assembled_prompt",
                              "system_prompt", "user_prompt",   "selected_text", "text",           "content",
                              "question",      "clipboard",     "url",           "path",           "window_title",
                              "title"};
    AppLogger::Fields fields{{"kept", 1}};
    int i = 0;
    for (const char* key : redacted) {
        const QString k = QString::fromLatin1(key);
        fields.insert(i++ % 2 ? k.toUpper() : k, "x");
    }
    auto logger = makeLogger();
    logger->log(L::debug, E::injectionOutcome, fields);
    logger->flush();
    const QJsonObject record = QJsonDocument::fromJson(linesOf(file("ostrel-2024-01-01.log")).value(0)).object();
    EXPECT_EQ(record.keys(), (QStringList{"event", "kept", "level", "ts"}));
}

TEST_F(AppLoggerTest, RecordWithNonFiniteNumberIsDropped) {
    auto logger = makeLogger();
    logger->log(L::error, E::memoryEmbedFailed, {{"ms", std::nan("")}});
    logger->log(L::error, E::memoryEmbedFailed, {{"ms", std::numeric_limits<double>::infinity()}});
    logger->log(L::error, E::memoryEmbedFailed, {{"ms", 1.0}});
    logger->flush();
    EXPECT_EQ(
        linesOf(file("ostrel-2024-01-01.log")),
        QList<QByteArray>{R"({"event":"memory_embed_failed","level":"error","ms":1,"ts":"2024-01-01T12:00:00.123Z"})"});
}

TEST_F(AppLoggerTest, RollsOverAtTenMebibytes) {
    QDir().mkpath(logs());
    touch(file("ostrel-2024-01-01.log"), kNoon, AppLogger::maxFileSizeBytes);
    auto logger = makeLogger();
    logger->log(L::info, E::recordingStopped);
    logger->log(L::info, E::recordingStopped);
    logger->flush();
    EXPECT_EQ(QFileInfo(file("ostrel-2024-01-01.log")).size(), AppLogger::maxFileSizeBytes);
    EXPECT_EQ(linesOf(file("ostrel-2024-01-01.1.log")).size(), 2);

    QFile(file("ostrel-2024-01-01.1.log")).resize(AppLogger::maxFileSizeBytes + 10);
    logger->log(L::info, E::recordingStopped);
    logger->flush();
    EXPECT_EQ(linesOf(file("ostrel-2024-01-01.2.log")).size(), 1);
}

TEST_F(AppLoggerTest, CurrentFileIsTheEndOfTheUnbrokenRun) {
    QDir().mkpath(logs());
    touch(file("ostrel-2024-01-01.log"), kNoon);
    touch(file("ostrel-2024-01-01.2.log"), kNoon);
    auto logger = makeLogger();
    logger->log(L::info, E::hotkeyEventTap);
    logger->flush();
    EXPECT_EQ(linesOf(file("ostrel-2024-01-01.log")).size(), 1);

    QFile(file("ostrel-2024-01-01.log")).resize(AppLogger::maxFileSizeBytes);
    logger->log(L::info, E::hotkeyEventTap);
    logger->flush();
    EXPECT_EQ(linesOf(file("ostrel-2024-01-01.1.log")).size(), 1);
    EXPECT_EQ(QFileInfo(file("ostrel-2024-01-01.2.log")).size(), 0);
}

TEST_F(AppLoggerTest, FileDayFollowsTheLocalZoneWhileTsIsUtc) {
    clock_ = std::make_unique<ManualClock>(QDateTime(QDate(2024, 1, 1), QTime(23, 30), Qt::UTC));
    {
        auto ahead = makeLogger(QTimeZone(14 * 3600));
        ahead->log(L::info, E::gazeReceiveRollup);
        ahead->flush();
    }
    EXPECT_EQ(linesOf(file("ostrel-2024-01-02.log")),
              QList<QByteArray>{R"({"event":"gaze_receive_rollup","level":"info","ts":"2024-01-01T23:30:00.000Z"})"});
    clock_ = std::make_unique<ManualClock>(QDateTime(QDate(2024, 3, 1), QTime(5, 0), Qt::UTC));
    auto behind = makeLogger(QTimeZone(-10 * 3600));
    behind->log(L::info, E::gazeReceiveRollup);
    behind->flush();
    EXPECT_EQ(linesOf(file("ostrel-2024-02-29.log")).size(), 1);
}

TEST_F(AppLoggerTest, SweepDeletesOnlyOldLogFiles) {
    QDir().mkpath(logs());
    const QDateTime eightDaysAgo = kNoon.addDays(-8);
    touch(file("ostrel-2023-12-24.log"), eightDaysAgo);
    touch(file("ostrel-2023-12-24.1.log"), eightDaysAgo);
    touch(file("ostrel-2023-12-26.log"), kNoon.addDays(-6));
    touch(file("interactions.jsonl"), kNoon.addDays(-30));
    touch(file(".hidden.log"), eightDaysAgo);
    QDir().mkpath(file("folder.log"));

    auto logger = makeLogger();
    logger->flush();
    EXPECT_FALSE(QFileInfo::exists(file("ostrel-2023-12-24.log")));
    EXPECT_FALSE(QFileInfo::exists(file("ostrel-2023-12-24.1.log")));
    EXPECT_TRUE(QFileInfo::exists(file("ostrel-2023-12-26.log")));
    EXPECT_TRUE(QFileInfo::exists(file("interactions.jsonl")));
    EXPECT_TRUE(QFileInfo::exists(file(".hidden.log")));
    EXPECT_TRUE(QFileInfo(file("folder.log")).isDir());
}

// The logs folder a link to another user's folder: their old ".log" file is not swept, and no
// record is written there.
TEST_F(AppLoggerTest, ALinkToAnotherUsersFolderInPlaceOfTheLogsIsNeitherSweptNorWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    const QString elsewhere = dir_.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    touch(elsewhere + "/ostrel-2023-12-24.log", kNoon.addDays(-8));
    ASSERT_EQ(::chown(QFile::encodeName(elsewhere).constData(), 65534, 65534), 0);
    ASSERT_TRUE(QDir().mkpath(dir_.filePath("Ostrel")));
    ASSERT_TRUE(QFile::link(elsewhere, logs()));

    auto logger = makeLogger();
    logger->log(L::info, E::appLaunched);
    logger->flush();
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{"ostrel-2023-12-24.log"});
}

TEST_F(AppLoggerTest, RecordsFromManyThreadsStayWholeAndInOrder) {
    auto logger = makeLogger();
    constexpr int kThreads = 4, kPerThread = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                logger->log(L::debug, E::dictalineActivity, {{"thread", t}, {"i", i}, {"pad", QString(200, 'x')}});
        });
    for (auto& th : threads) th.join();
    logger->flush();

    const QList<QByteArray> lines = linesOf(file("ostrel-2024-01-01.log"));
    ASSERT_EQ(lines.size(), kThreads * kPerThread);
    std::vector<int> next(kThreads, 0);
    for (const QByteArray& line : lines) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        ASSERT_FALSE(record.isEmpty()) << line.constData();
        const int t = record.value("thread").toInt();
        EXPECT_EQ(record.value("i").toInt(), next[t]++);
    }
}

TEST_F(AppLoggerTest, ABacklogBeyondTheCapDropsTheOldestAndSaysHowMany) {
    auto logger = std::make_unique<AppLogger>(logs(), clock_.get(), QTimeZone::utc(), 3);
    logger->flush(); // the start-up sweep is done
    // Hold the queue up so the records pile up behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    logger->writeQueue().async([released] { released.wait(); });
    for (int i = 0; i < 7; ++i) logger->log(L::info, E::dictalineActivity, {{"i", i}});
    release.set_value();
    logger->flush();
    logger->log(L::info, E::dictalineActivity, {{"i", 7}}); // the count is reported once
    logger->flush();

    const QList<QByteArray> lines = linesOf(file("ostrel-2024-01-01.log"));
    ASSERT_EQ(lines.size(), 5);
    const QJsonObject notice = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(notice.value("event").toString(), "log_records_dropped");
    EXPECT_EQ(notice.value("level").toString(), "warn");
    EXPECT_EQ(notice.value("count").toInt(), 4);
    for (int n = 1; n < 5; ++n) EXPECT_EQ(QJsonDocument::fromJson(lines[n]).object().value("i").toInt(), n + 3);
}

// A backlog is written in a few writes, whether the queue or the log's end writes it, and every
// record of it is there in order.
TEST_F(AppLoggerTest, ABacklogIsWrittenInAFewWritesByTheQueueAndByTheEnd) {
    if (writeCalls() < 0) GTEST_SKIP() << "no write count in /proc/self/io";
    constexpr int kRecords = 2000;
    for (const bool atTheEnd : {false, true}) {
        SCOPED_TRACE(atTheEnd ? "the end" : "the queue");
        QDir(logs()).removeRecursively();
        auto logger = makeLogger();
        logger->log(L::info, E::appLaunched);
        logger->flush(); // the folder and the file are there
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        logger->writeQueue().async([released] { released.wait(); });
        for (int i = 0; i < kRecords; ++i)
            logger->log(L::info, E::dictalineActivity, {{"i", i}, {"pad", QString(100, 'x')}});
        const qint64 before = writeCalls();
        release.set_value();
        if (atTheEnd)
            logger.reset();
        else
            logger->flush();
        EXPECT_LT(writeCalls() - before, 10);
        logger.reset();

        const QList<QByteArray> lines = linesOf(file("ostrel-2024-01-01.log"));
        ASSERT_EQ(lines.size(), 1 + kRecords);
        for (int i = 0; i < kRecords; ++i)
            ASSERT_EQ(QJsonDocument::fromJson(lines[i + 1]).object().value("i").toInt(), i);
    }
}

// The log keeps its folder and file open between writes, and follows their names: whatever was
// done to them between two records, the second goes to the file its name and day lead to, never
// into a file moved away or one a link names.
TEST_F(AppLoggerTest, TheOpenFileAndFolderAreLeftWhenTheirNamesLeadElsewhere) {
    const QString outside = dir_.filePath("outside.txt");
    const QString moved = dir_.filePath("moved");
    const auto rename = [](const QString& from, const QString& to) {
        return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    };
    const struct {
        const char* name;
        std::function<void()> change;
        const char* secondGoesTo; // in the logs folder
    } cases[] = {
        {"the file removed", [this] { ASSERT_TRUE(QFile::remove(file("ostrel-2024-01-01.log"))); },
         "ostrel-2024-01-01.log"},
        {"the file moved away and a new one in its place",
         [&, this] {
             ASSERT_TRUE(rename(file("ostrel-2024-01-01.log"), moved));
             touch(file("ostrel-2024-01-01.log"), kNoon);
         },
         "ostrel-2024-01-01.log"},
        {"a link in the file's place",
         [&, this] {
             ASSERT_TRUE(rename(file("ostrel-2024-01-01.log"), moved));
             ASSERT_TRUE(QFile::link(outside, file("ostrel-2024-01-01.log")));
         },
         "ostrel-2024-01-01.log"},
        {"the file grown to its limit",
         [this] { ASSERT_TRUE(QFile(file("ostrel-2024-01-01.log")).resize(AppLogger::maxFileSizeBytes)); },
         "ostrel-2024-01-01.1.log"},
        {"the folder removed", [this] { ASSERT_TRUE(QDir(logs()).removeRecursively()); }, "ostrel-2024-01-01.log"},
        {"the folder moved away and a new one in its place",
         [&, this] {
             ASSERT_TRUE(rename(logs(), moved));
             ASSERT_TRUE(QDir().mkpath(logs()));
         },
         "ostrel-2024-01-01.log"},
        {"a new day", [this] { clock_->advance(std::chrono::hours(12)); }, "ostrel-2024-01-02.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(logs()).removeRecursively();
        QDir(moved).removeRecursively();
        QFile::remove(moved);
        clock_ = std::make_unique<ManualClock>(kNoon);
        {
            QFile out(outside);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write("outside\n");
        }
        auto logger = makeLogger();
        routeDiagnosticsTo(*logger); // the warning of a replaced link is not logged again
        logger->log(L::info, E::appLaunched);
        logger->flush();
        c.change();
        logger->log(L::info, E::recordingStarted);
        logger->flush();
        stopRoutingDiagnostics();

        QStringList events;
        for (const QByteArray& line : linesOf(file(c.secondGoesTo)))
            events << QJsonDocument::fromJson(line).object().value("event").toString();
        EXPECT_TRUE(events.contains("recording_started")) << events.join(' ').toStdString();
        for (const QString& elsewhere : {moved, moved + "/ostrel-2024-01-01.log"})
            for (const QByteArray& line : linesOf(elsewhere))
                EXPECT_FALSE(line.contains("recording_started")) << elsewhere.toStdString();
        QFile out(outside);
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        EXPECT_EQ(out.readAll(), QByteArray("outside\n"));
    }
}

// A full disk cuts a record short; the next record must still start on a line of its own.
TEST_F(AppLoggerTest, AShortWriteLeavesNoTornLine) {
    auto logger = makeLogger();
    logger->log(L::info, E::appLaunched);
    logger->flush();
    const QString path = file("ostrel-2024-01-01.log");
    const qint64 size = QFileInfo(path).size();
    ASSERT_GT(size, 0);

    // The file-size limit stands in for the full disk: writes past it stop short.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = rlim_t(size + 10);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    logger->log(L::info, E::recordingStarted, {{"pad", QString(200, 'x')}});
    logger->flush();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(QFileInfo(path).size(), size);
    logger->log(L::info, E::recordingStopped);
    logger->flush();
    const QList<QByteArray> lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object().value("event").toString(), "app_launched");
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object().value("event").toString(), "recording_stopped");
}

// A first record of the day on a full disk used to leave an empty file that counted as
// written; a FIFO in place of today's log used to stall the queue for good.
TEST_F(AppLoggerTest, ANewFileOnAFullDiskOrAFifoAsTodaysLogNeitherLiesNorHangs) {
    test::FullDisk disk;
    if (!disk.unavailable().isEmpty()) GTEST_SKIP() << "no full disk: " << disk.unavailable().toStdString();
    {
        AppLogger logger(disk.path(), clock_.get(), QTimeZone::utc());
        logger.flush(); // the start-up sweep ran
        disk.fill();
        logger.log(L::info, E::appLaunched);
        logger.flush();
        disk.release();
        EXPECT_FALSE(QFileInfo::exists(disk.path() + "/ostrel-2024-01-01.log"));
        logger.log(L::info, E::recordingStarted);
        logger.flush();
        const QString path = disk.path() + "/ostrel-2024-01-01.log";
        ASSERT_EQ(linesOf(path).size(), 1);
        EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    }

    QDir().mkpath(logs());
    ASSERT_EQ(::mkfifo(QFile::encodeName(file("ostrel-2024-01-01.log")).constData(), 0600), 0);
    auto logger = makeLogger();
    logger->log(L::info, E::appLaunched);
    logger->flush(); // returns: the record is dropped, not waiting for a reader
    EXPECT_TRUE(QFileInfo(file("ostrel-2024-01-01.log")).exists());
}

// A link in place of a log file, planted before the start: the records go into a new file of
// the logger's own, which says so once, and what the link names is never appended to, created
// or cut back.
TEST_F(AppLoggerTest, ALinkInPlaceOfALogFileIsReplacedAndWhatItNamesIsNeverWritten) {
    const QString outside = dir_.filePath("outside.txt");
    const QString missing = dir_.filePath("missing.txt");
    const struct {
        const char* name;
        const char* linked; // the log file the link stands in place of
        QString target;
    } cases[] = {
        {"today's file, naming a file", "ostrel-2024-01-01.log", outside},
        {"today's file, naming nothing", "ostrel-2024-01-01.log", missing},
        {"the numbered current file", "ostrel-2024-01-01.1.log", outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(logs()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(logs()));
        {
            QFile out(outside);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write("outside\n");
        }
        if (QString::fromLatin1(c.linked) != "ostrel-2024-01-01.log") touch(file("ostrel-2024-01-01.log"), kNoon);
        ASSERT_TRUE(QFile::link(c.target, file(c.linked)));
        {
            // Routed: the warning the replacement gives while the log writes is not logged again.
            auto logger = makeLogger();
            routeDiagnosticsTo(*logger);
            logger->log(L::info, E::appLaunched);
            logger->log(L::info, E::recordingStarted);
            logger->flush();
            stopRoutingDiagnostics();
        }
        QFile out(outside);
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        EXPECT_EQ(out.readAll(), QByteArray("outside\n"));
        EXPECT_FALSE(QFileInfo::exists(missing));
        const QFileInfo log(file(c.linked));
        EXPECT_FALSE(log.isSymLink());
        QStringList events;
        for (const QByteArray& line : linesOf(log.filePath())) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            events << record.value("event").toString();
            if (events.last() == "log_file_link_replaced") {
                EXPECT_EQ(record.value("file").toString(), c.linked);
            }
        }
        events.sort();
        EXPECT_EQ(events, (QStringList{"app_launched", "log_file_link_replaced", "recording_started"}));
    }
}

// A link swapped in and out of the log's place while records are written: none of them ever
// reaches the file the link names.
TEST_F(AppLoggerTest, ALinkSwappedInWhileTheLogWritesNeverReceivesALine) {
    const QString outside = dir_.filePath("outside.txt");
    {
        QFile out(outside);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("outside\n");
    }
    auto logger = makeLogger();
    logger->log(L::info, E::appLaunched);
    logger->flush();
    const QByteArray log = QFile::encodeName(file("ostrel-2024-01-01.log"));
    const QByteArray staged = QFile::encodeName(file("staged"));
    const QByteArray target = QFile::encodeName(outside);

    // The name is always there, a link or a file by turns, each put in place by one rename.
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        for (int i = 0; !stop.load(); ++i) {
            ::unlink(staged.constData());
            const bool made = i % 2 == 0 ? ::symlink(target.constData(), staged.constData()) == 0
                                         : ::close(::open(staged.constData(), O_WRONLY | O_CREAT, 0600)) == 0;
            if (made && ::rename(staged.constData(), log.constData()) == 0) ++swaps;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 4000 || swaps.load() < 200; ++i) {
        logger->log(L::info, E::dictalineActivity, {{"i", i}});
        if (i % 20 == 0) logger->flush();
        if (i > 400000) break;
    }
    logger->flush();
    stop = true;
    swapper.join();
    logger->flush();

    EXPECT_GE(swaps.load(), 200);
    QFile out(outside);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("outside\n"));
}

TEST_F(AppLoggerTest, UnusableFolderLosesRecordsSilently) {
    QFile blocker(dir_.filePath("Ostrel"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    auto logger = makeLogger();
    logger->log(L::info, E::appLaunched);
    logger->flush();
    EXPECT_TRUE(QFileInfo(dir_.filePath("Ostrel")).isFile());
}

// Failures the runtime logs and Qt's own warnings land in the log while routed, and no longer
// once the routing stops; a cancellation is no failure.
TEST_F(AppLoggerTest, RoutedFailuresAndQtWarningsBecomeRecords) {
    auto logger = makeLogger();
    routeDiagnosticsTo(*logger);
    invokeGuarded([] { throw std::runtime_error("disk on fire"); }, "test step");
    invokeGuarded([] { throw CancellationError(); }, "cancelled step");
    qWarning("qt says %d", 42);
    stopRoutingDiagnostics();
    qWarning("after the routing");
    invokeGuarded([] { throw std::runtime_error("not routed"); }, "late step");
    logger->flush();
    EXPECT_EQ(
        linesOf(file("ostrel-2024-01-01.log")),
        (QList<QByteArray>{
            R"({"error":"disk on fire","event":"caught_failure","level":"error","ts":"2024-01-01T12:00:00.123Z","where":"test step"})",
            R"({"category":"default","event":"qt_message","level":"warn","message":"qt says 42","ts":"2024-01-01T12:00:00.123Z"})",
        }));
}

// A console line that comes back at every turn reaches standard error once for each program and
// error, and the log keeps every copy. Unrouted, every line passes on as before.
TEST_F(AppLoggerTest, ARepeatedConsoleLinePassesOnOnceAndIsLoggedEachTime) {
    static QStringList passedOn;
    passedOn.clear();
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { passedOn << message; });
    const QString xterm =
        QStringLiteral("[SelectionStrategy/AX] focusedUIElement failed for XTerm \u2014 error: -25202");
    const QString firefox =
        QStringLiteral("[SelectionStrategy/AX] focusedUIElement failed for Firefox \u2014 error: -25202");
    const QString otherError =
        QStringLiteral("[SelectionStrategy/AX] focusedUIElement failed for XTerm \u2014 error: -25204");
    // The same warning about a new object at each turn.
    const auto panel = [](int turn) {
        return QStringLiteral("requestActivate() called for  QWidgetWindow(0x%1, name=\"PanelWindow\")  which has "
                              "Qt::WindowDoesNotAcceptFocus set.")
            .arg(0x55d5c3a0b2c0 + turn * 0x1a0, 0, 16);
    };
    auto logger = makeLogger();
    routeDiagnosticsTo(*logger);
    for (int turn = 0; turn < 25; ++turn) {
        qInfo().noquote() << xterm;
        qInfo().noquote() << firefox;
        if (turn % 5 == 0) qWarning().noquote() << otherError;
        qWarning().noquote() << panel(turn);
    }
    stopRoutingDiagnostics();
    qInfo().noquote() << xterm;
    qInfo().noquote() << xterm;
    qInstallMessageHandler(before);
    logger->flush();

    EXPECT_EQ(passedOn.join(u'\n').toStdString(),
              QStringList({xterm, firefox, otherError, panel(0), xterm, xterm}).join(u'\n').toStdString());
    QHash<QString, int> logged;
    for (const QByteArray& line : linesOf(file("ostrel-2024-01-01.log")))
        ++logged[QJsonDocument::fromJson(line).object().value("message").toString()];
    EXPECT_EQ(logged.take(panel(24)), 1) << "each copy is logged with its own address";
    EXPECT_EQ(logged.size(), 3 + 24);
    EXPECT_EQ(logged.value(xterm), 25);
    EXPECT_EQ(logged.value(firefox), 25);
    EXPECT_EQ(logged.value(otherError), 5);
}

TEST(AppLoggerShared, LogsUnderApplicationSupport) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    AppPaths::setTestRoot(root.path());
    AppLogger& logger = AppLogger::shared();
    EXPECT_EQ(&logger, &AppLogger::shared());
    EXPECT_EQ(logger.logsDir(), root.filePath("data/Ostrel/logs"));
    EXPECT_TRUE(QFileInfo(logger.logsDir()).isDir());
    ServiceRegistry::instance().remove<AppLogger>();
    ServiceRegistry::instance().remove<AppPaths>();
}

// A child that logs from several threads and calls exit() with the records still queued: they
// are all written, and nothing the log reads is destroyed under it (an ASan build of the child
// reports it and fails). The application object is on main's stack, a static, or missing (the
// queue never runs then, and the log's end writes them).
TEST(AppLoggerExit, RecordsQueuedAtExitAreAllWritten) {
    constexpr int kThreads = 4, kRecords = 2000;
    for (const char* application : {"stack", "static", "none"}) {
        SCOPED_TRACE(application);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        QProcess child;
        child.start(test::helperProgram(OSTREL_APP_LOGGER_EXIT),
                    {root.path(), application, QString::number(kThreads), QString::number(kRecords)});
        ASSERT_TRUE(child.waitForFinished(60000));
        QString errors = QString::fromUtf8(child.readAllStandardError());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(child.exitCode(), 3) << errors.toStdString();
        // Qt's word on a queue without an application object is the only thing said.
        errors.remove("QEventLoop: Cannot be used without QApplication\n");
        EXPECT_EQ(errors.toStdString(), "");

        const QList<QByteArray> lines = loggedLines(root.filePath("data/Ostrel/logs"));
        ASSERT_EQ(lines.size(), 1 + kThreads * kRecords);
        std::vector<int> next(kThreads, 0);
        for (const QByteArray& line : lines.mid(1)) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            ASSERT_EQ(record.keys().join(' ').toStdString(), "event level n thread ts") << line.constData();
            const int t = record.value("thread").toInt();
            ASSERT_TRUE(t >= 0 && t < kThreads) << line.constData();
            EXPECT_EQ(record.value("n").toInt(), next[t]++);
        }
    }
}

// Four threads log without pause while the program ends through exit(): the log's end writes what
// it was handed before the end began, in order, tells in its last record how many came later, and
// the program ends.
TEST(AppLoggerExit, AnExitWhileThreadsLogWithoutPauseEnds) {
    constexpr int kThreads = 4;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QProcess child;
    QElapsedTimer took;
    took.start();
    child.start(test::helperProgram(OSTREL_APP_LOGGER_ENDLESS_EXIT), {root.path(), QString::number(kThreads)});
    // Well within this, however loaded the machine (the figure is the test's "milliseconds").
    if (!child.waitForFinished(10000)) {
        child.kill();
        child.waitForFinished(5000);
        FAIL() << "the log's end never ended";
    }
    RecordProperty("milliseconds", int(took.elapsed()));
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(child.exitCode(), 3) << errors.toStdString();
    EXPECT_EQ(errors.toStdString(), "");

    QList<QByteArray> lines = loggedLines(root.path());
    ASSERT_GT(lines.size(), 1);
    const QJsonObject last = QJsonDocument::fromJson(lines.takeLast()).object();
    EXPECT_EQ(last.value("event").toString(), "log_records_dropped");
    EXPECT_GT(last.value("count").toInteger(), 0) << "the threads were still logging at the end";
    std::vector<qint64> next(kThreads, 0);
    for (const QByteArray& line : lines) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value("event").toString() != "app_launched") continue;
        const int t = record.value("thread").toInt();
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.constData();
        const qint64 n = record.value("n").toInteger();
        EXPECT_GE(n, next[t]) << "each thread's records in the order it logged them";
        next[t] = n + 1;
    }
}
