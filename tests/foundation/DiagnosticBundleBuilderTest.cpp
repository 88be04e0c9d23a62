#include "foundation/DiagnosticBundleBuilder.h"

#include "DiagnosticsTestSupport.h"
#include "runtime/Bundle.h"
#include "runtime/ProcessLauncher.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

using Builder = DiagnosticBundleBuilder;
const QDateTime kNow(QDate(2024, 3, 10), QTime(12, 0, 0), Qt::UTC);

void writeFile(const QString& path, const QByteArray& data, const QDateTime& modified = kNow) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeScript(const QString& path, const QByteArray& body) {
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
}

class DiagnosticBundleBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        QDir(root_.path()).mkpath("tmp");
        writeFile(root_.filePath("bundle/Info.json"),
                  R"({"CFBundleShortVersionString": "2.4.0", "CFBundleVersion": "241"})");
        bundle_ = std::make_unique<Bundle>(root_.filePath("bundle"));
        defaults_ = std::make_unique<UserDefaults>(root_.filePath("defaults.json"));

        setup_.logsDirectory = root_.filePath("logs");
        setup_.temporaryDirectory = root_.filePath("tmp");
        setup_.diagnosticsDirectory = root_.filePath("support/diagnostics");
        setup_.now = [] { return kNow; };
        setup_.defaults = defaults_.get();
        setup_.bundle = bundle_.get();
        setup_.logger = &log_.logger();
    }
    void TearDown() override { ServiceRegistry::instance().reset(); }

    QString logs(const QString& name) const { return root_.filePath("logs/" + name); }
    QStringList stagingLeftovers() const {
        return QDir(setup_.temporaryDirectory).entryList({"ostrel-diagnostic-*"}, QDir::AllEntries | QDir::Hidden);
    }

    QTemporaryDir root_;
    test::LogCapture log_;
    std::unique_ptr<Bundle> bundle_;
    std::unique_ptr<UserDefaults> defaults_;
    Builder::Setup setup_;
};

TEST(DiagnosticBundleReadTail, CutsAtTheFirstLineFeedOfTheWindow) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ostrel-a.log");
    writeFile(path, "first line\nsecond\nthird\n");
    const QString noNewline = dir.filePath("ostrel-b.log");
    writeFile(noNewline, "one long record without a line feed");

    struct Case {
        QString path;
        qint64 limit;
        std::optional<QByteArray> tail;
    };
    const Case cases[] = {
        {path, 0, std::nullopt},
        {path, 24, QByteArray("first line\nsecond\nthird\n")}, // the whole file fits
        {path, 100, QByteArray("first line\nsecond\nthird\n")},
        {path, 13, QByteArray("third\n")}, // "second\nthird\n" minus the part line
        {path, 6, QByteArray()},           // "third\n": the only line feed is last
        {noNewline, 10, std::nullopt},     // no line feed: no tail
        {dir.filePath("missing.log"), 10, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Builder::readTail(c.path, c.limit), c.tail) << c.path.toStdString() << " limit " << c.limit;
}

TEST(DiagnosticBundleContentType, FollowsTheLowerCasedExtension) {
    EXPECT_EQ(Builder::contentType("json"), "application/json");
    EXPECT_EQ(Builder::contentType("JSON"), "application/json");
    EXPECT_EQ(Builder::contentType("log"), "text/plain");
    EXPECT_EQ(Builder::contentType("Txt"), "text/plain");
    EXPECT_EQ(Builder::contentType("zip"), "application/octet-stream");
    EXPECT_EQ(Builder::contentType(""), "application/octet-stream");
}

TEST_F(DiagnosticBundleBuilderTest, TakesOnlyOurLogFilesWithinTheWindow) {
    const QDateTime cutoff = kNow.addSecs(-259200);
    writeFile(logs("ostrel-2024-03-07.log"), "at cutoff\n", cutoff);
    writeFile(logs("ostrel-2024-03-06.log"), "a second older\n", cutoff.addSecs(-1));
    writeFile(logs("ostrel-2024-03-10.1.log"), "rolled\n", kNow);
    writeFile(logs("other-2024-03-10.log"), "not ours\n", kNow);
    writeFile(logs("ostrel-2024-03-10.LOG"), "wrong case\n", kNow);
    writeFile(logs("ostrel-2024-03-10.log.gz"), "compressed\n", kNow);
    writeFile(logs("ostrel-memory.jsonl"), "other format\n", kNow);

    const QString dest = root_.filePath("out");
    QDir().mkpath(dest);
    const auto result = Builder::collectRecentLogs(setup_.logsDirectory, dest, kNow);
    EXPECT_EQ(result.filesIncluded, 2);
    EXPECT_EQ(result.filesSkipped, 0);
    EXPECT_EQ(result.bytesIncluded, 10 + 7);
    EXPECT_FALSE(result.truncated);
    EXPECT_EQ(QDir(dest).entryList(QDir::Files, QDir::Name),
              (QStringList{"ostrel-2024-03-07.log", "ostrel-2024-03-10.1.log"}));

    const auto none = Builder::collectRecentLogs(root_.filePath("no-such-folder"), dest, kNow);
    EXPECT_EQ(none.filesIncluded + none.filesSkipped + none.bytesIncluded, 0);
    EXPECT_FALSE(none.truncated);
}

TEST_F(DiagnosticBundleBuilderTest, NewestFileOverBudgetIsCutAndOlderFilesFillWhatTheCutLeft) {
    // 83887 lines of 100 bytes: 92 bytes over the budget. The last 8388608 bytes begin inside
    // the first line, so the tail starts at its line feed and leaves 8 bytes of budget.
    const QByteArray line = QByteArray(99, 'a') + '\n';
    writeFile(logs("ostrel-2024-03-10.log"), line.repeated(83887), kNow);
    writeFile(logs("ostrel-2024-03-09.log"), "x\n", kNow.addSecs(-3600));               // fits in 8
    writeFile(logs("ostrel-2024-03-08.log"), QByteArray(20, 'y'), kNow.addSecs(-7200)); // no line feed

    const QString dest = root_.filePath("out");
    QDir().mkpath(dest);
    const auto result = Builder::collectRecentLogs(setup_.logsDirectory, dest, kNow);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.filesIncluded, 2);
    EXPECT_EQ(result.filesSkipped, 1);
    EXPECT_EQ(result.bytesIncluded, 8388600 + 2);
    const QByteArray tail = readFile(dest + "/ostrel-2024-03-10.log");
    EXPECT_EQ(tail.size(), 8388600);
    EXPECT_TRUE(tail.startsWith(line));
    EXPECT_EQ(readFile(dest + "/ostrel-2024-03-09.log"), "x\n");
    EXPECT_FALSE(QFileInfo::exists(dest + "/ostrel-2024-03-08.log"));
}

TEST_F(DiagnosticBundleBuilderTest, OnceTheBudgetIsSpentEveryFurtherFileIsSkipped) {
    writeFile(logs("ostrel-2024-03-10.log"), QByteArray(8388607, 'a') + '\n', kNow);
    writeFile(logs("ostrel-2024-03-09.log"), "b\n", kNow.addSecs(-60));
    writeFile(logs("ostrel-2024-03-08.log"), "c\n", kNow.addSecs(-120));
    const QString dest = root_.filePath("out");
    QDir().mkpath(dest);
    const auto result = Builder::collectRecentLogs(setup_.logsDirectory, dest, kNow);
    EXPECT_EQ(result.bytesIncluded, 8388608);
    EXPECT_EQ(result.filesIncluded, 1);
    EXPECT_EQ(result.filesSkipped, 2);
    EXPECT_FALSE(result.truncated);
}

// The logs are the program's own files: a link or a FIFO in a log's place is skipped at once,
// nothing behind the link comes along, and the other logs still do.
TEST_F(DiagnosticBundleBuilderTest, ALinkOrAFIFOInALogsPlaceIsSkippedWithoutWaiting) {
    writeFile(logs("ostrel-2024-03-10.log"), "ours\n", kNow);
    writeFile(root_.filePath("secret.txt"), "not a log\n", kNow);
    ASSERT_TRUE(QFile::link(root_.filePath("secret.txt"), logs("ostrel-2024-03-09.log")));
    const QString fifo = logs("ostrel-2024-03-08.log");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A copy that waits on the FIFO is let go after a generous while, and fails.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false, released = false;
    std::thread release([&] {
        std::unique_lock lock(mutex);
        if (finished.wait_for(lock, 20s, [&] { return done; })) return;
        released = true;
        // Each open the reader tries again gets an end of file.
        do {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        } while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }));
    });
    const QString dest = root_.filePath("out");
    QDir().mkpath(dest);
    const auto result = Builder::collectRecentLogs(setup_.logsDirectory, dest, kNow);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    release.join();
    EXPECT_FALSE(released) << "the copy waited on the FIFO";
    EXPECT_EQ(result.filesIncluded, 1);
    EXPECT_EQ(result.filesSkipped, 2);
    EXPECT_EQ(QDir(dest).entryList(QDir::Files | QDir::System, QDir::Name), QStringList{"ostrel-2024-03-10.log"});
    EXPECT_EQ(readFile(dest + "/ostrel-2024-03-10.log"), "ours\n");
}

TEST_F(DiagnosticBundleBuilderTest, SummaryCountsEventsPerAppAndTheWindow) {
    const QString dir = root_.filePath("staged");
    writeFile(
        dir + "/ostrel-a.log",
        R"({"event":"selected_text_captured","target_app":"com.editor","method":"ax","ts":"2024-03-09T10:00:00.000Z"})"
        "\n"
        R"({"event":"selected_text_captured","target_app":"com.editor","ts":"2024-03-08T09:00:00.000Z"})"
        "\n"
        R"({"event":"selected_text_missed","target_app":"com.editor"})"
        "\n\n"
        R"({"event":"injection_outcome","target_app":"com.chat","detection_hit":"ax_value"})"
        "\n"
        R"({"event":"injection_outcome","target_app":"com.chat","outcome":"cgevent","detection_hit":7})"
        "\n"
        R"({"event":"app_launched","ts":"2024-03-10T08:00:00.000Z"})"
        "\n"
        R"({"level":"info","target_app":"com.editor"})"
        "\n"
        "not json at all\n"
        R"({"event":7,"ts":"2000-01-01T00:00:00.000Z"})"
        "\n");
    writeFile(dir + "/notes.txt", R"({"event":"app_launched"})");

    const Builder::LogCollection collection{1234, 3, 1, true};
    const QJsonObject summary = Builder::adaptationSummary(dir, collection, kNow);
    EXPECT_EQ(summary["generated_at"].toString(), "2024-03-10T12:00:00Z");
    EXPECT_EQ(summary["summary_type"].toString(), "per_app_adaptation_aggregate");
    EXPECT_EQ(summary["source_log_files"].toInt(), 1);
    EXPECT_EQ(summary["totals"].toObject(), (QJsonObject{{"selected_text_captured", 2},
                                                         {"selected_text_missed", 1},
                                                         {"injection_outcome", 2},
                                                         {"app_launched", 1}}));
    EXPECT_EQ(summary["per_app"].toObject(),
              (QJsonObject{{"com.editor", QJsonObject{{"selection_by_method",
                                                       QJsonObject{{"ax", 1}, {"unknown", 1}, {"missed", 1}}}}},
                           {"com.chat", QJsonObject{{"injection_by_detection", QJsonObject{{"ax_value", 1}}},
                                                    {"injection_by_outcome", QJsonObject{{"cgevent", 1}}}}}}));
    EXPECT_EQ(summary["window"].toObject(),
              (QJsonObject{{"earliest_ts", "2024-03-08T09:00:00.000Z"}, {"latest_ts", "2024-03-10T08:00:00.000Z"}}));
    EXPECT_EQ(summary["provenance"].toObject(), (QJsonObject{{"bundle_log_window_days", 3},
                                                             {"bundle_log_byte_budget", 8388608},
                                                             {"bytes_included", 1234},
                                                             {"files_included", 3},
                                                             {"files_skipped", 1},
                                                             {"truncated", true}}));
}

TEST_F(DiagnosticBundleBuilderTest, BuildsAZipWithoutAnyLogFolder) {
    const DiagnosticBundle bundle = Builder::build(std::nullopt, false, setup_);

    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}$").match(bundle.id).hasMatch());
    const QString top = "ostrel-diagnostic-" + bundle.id;
    EXPECT_EQ(bundle.zipURL, setup_.diagnosticsDirectory + "/" + top + ".zip");
    EXPECT_EQ(bundle.sizeBytes, QFileInfo(bundle.zipURL).size());
    EXPECT_GT(bundle.sizeBytes, 0);
    EXPECT_TRUE(stagingLeftovers().isEmpty());

    const auto listing = ProcessLauncher::runToCompletion("/usr/bin/unzip", {"-Z1", bundle.zipURL}, 10s);
    QStringList entries = QString::fromUtf8(listing.standardOutput).split('\n', Qt::SkipEmptyParts);
    entries.sort();
    EXPECT_EQ(entries, (QStringList{top + "/", top + "/adaptation_summary.json", top + "/app_state.json",
                                    top + "/logs/", top + "/manifest.json", top + "/system_info.json"}));

    QHash<QString, DiagnosticAttachableFile> files;
    for (const auto& f : bundle.attachableFiles) files.insert(f.filename, f);
    ASSERT_EQ(files.size(), 4);
    const auto manifest = QJsonDocument::fromJson(files.value(bundle.id + "_manifest.json").data).object();
    EXPECT_EQ(files.value(bundle.id + "_manifest.json").contentType, "application/json");
    EXPECT_EQ(manifest, (QJsonObject{{"diagnostic_id", bundle.id},
                                     {"created_at", "2024-03-10T12:00:00Z"},
                                     {"app_version", "2.4.0"},
                                     {"build_number", "241"},
                                     {"upload_target", "sentry"},
                                     {"bundle_log_window_days", 3},
                                     {"bundle_log_byte_budget", 8388608}}));
    const auto state = QJsonDocument::fromJson(files.value(bundle.id + "_app_state.json").data).object();
    EXPECT_EQ(state, (QJsonObject{{"app_version", "2.4.0"},
                                  {"build_number", "241"},
                                  {"is_authenticated", false},
                                  {"onboarding_completed", false},
                                  {"settings", QJsonObject{{"language", "system"}, {"context_sharing", false}}}}));
    const auto summary = QJsonDocument::fromJson(files.value(bundle.id + "_adaptation_summary.json").data).object();
    EXPECT_EQ(summary["source_log_files"].toInt(), 0);
    EXPECT_EQ(summary["totals"].toObject(), QJsonObject());
    EXPECT_EQ(summary["per_app"].toObject(), QJsonObject());
    EXPECT_TRUE(summary["window"].toObject()["earliest_ts"].isNull());
    EXPECT_TRUE(summary["window"].toObject()["latest_ts"].isNull());
    EXPECT_EQ(summary["provenance"].toObject()["files_included"].toInt(), 0);
    EXPECT_FALSE(summary["provenance"].toObject()["truncated"].toBool());
    const auto info = QJsonDocument::fromJson(files.value(bundle.id + "_system_info.json").data).object();
    for (const char* key :
         {"os_version", "hw_model", "architecture", "locale", "timezone", "screen_count", "permissions"})
        EXPECT_TRUE(info.contains(key)) << key;
    EXPECT_EQ(info["permissions"].toObject().keys(),
              (QStringList{"accessibility", "input_monitoring", "microphone", "screen_recording"}));

    const auto built = log_.records();
    ASSERT_EQ(built.size(), 1);
    EXPECT_EQ(built[0]["event"].toString(), "diagnostic_bundle_built");
    EXPECT_EQ(built[0]["diagnostic_id"].toString(), bundle.id);
    EXPECT_EQ(built[0]["zip_size_bytes"].toInteger(), bundle.sizeBytes);
    EXPECT_EQ(built[0]["attachable_file_count"].toInteger(), 4);
}

TEST_F(DiagnosticBundleBuilderTest, StagesPrivatelyAndAttachesLogsAndState) {
    writeFile(logs("ostrel-2024-03-10.log"),
              R"({"event":"app_launched"})"
              "\n",
              kNow);
    defaults_->setString("settings.language", "English");
    defaults_->setBool("onboarding.completed", true);
    // Stands in for zip: notes the staging folder's mode and its arguments, then zips.
    const QString tool = root_.filePath("fake-zip.sh");
    writeScript(tool, "stat -c %a \"$4\" > \"" + QFile::encodeName(root_.filePath("seen")) +
                          "\"\n"
                          "echo \"$PWD|$1|$2|$3|$4\" >> \"" +
                          QFile::encodeName(root_.filePath("seen")) +
                          "\"\n"
                          "exec /usr/bin/zip \"$@\"");
    setup_.zipTool = tool;

    const DiagnosticBundle bundle = Builder::build(QString("a1b2c3d4e5f6"), true, setup_);

    const QStringList seen = QString::fromUtf8(readFile(root_.filePath("seen"))).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0], "700");
    EXPECT_EQ(seen[1], QDir(setup_.temporaryDirectory).canonicalPath() + "|-r|-q|" + bundle.zipURL +
                           "|ostrel-diagnostic-" + bundle.id);
    EXPECT_TRUE(stagingLeftovers().isEmpty());

    QHash<QString, DiagnosticAttachableFile> files;
    for (const auto& f : bundle.attachableFiles) files.insert(f.filename, f);
    ASSERT_EQ(files.size(), 5);
    const auto log = files.value(bundle.id + "_logs_ostrel-2024-03-10.log");
    EXPECT_EQ(log.contentType, "text/plain");
    EXPECT_EQ(log.data, R"({"event":"app_launched"})"
                        "\n");
    const auto state = QJsonDocument::fromJson(files.value(bundle.id + "_app_state.json").data).object();
    EXPECT_EQ(state["user_hash_prefix"].toString(), "a1b2c3d4e5f6");
    EXPECT_TRUE(state["is_authenticated"].toBool());
    EXPECT_TRUE(state["onboarding_completed"].toBool());
    EXPECT_EQ(state["settings"].toObject()["language"].toString(), "English");
    const auto summary = QJsonDocument::fromJson(files.value(bundle.id + "_adaptation_summary.json").data).object();
    EXPECT_EQ(summary["totals"].toObject(), (QJsonObject{{"app_launched", 1}}));
    EXPECT_EQ(summary["source_log_files"].toInt(), 1);
}

TEST_F(DiagnosticBundleBuilderTest, ZipFailuresReachTheCallerAndLeaveNoStaging) {
    struct Case {
        const char* name;
        QByteArray script;
        QString description;
    };
    const QString prefix = "Failed to create diagnostic zip: ";
    const Case cases[] = {
        {"bad-utf8", "printf '\\377\\376 broken' >&2; exit 12", prefix + "zip exited with 12: (no stderr)"},
        {"silent", "exit 12", prefix + "zip exited with 12: "},
        {"message", "echo 'zip I/O error: No space left on device' >&2; exit 15",
         prefix + "zip exited with 15: zip I/O error: No space left on device\n"},
        {"no-output", "exit 0", prefix + "output zip not created"},
    };
    for (const Case& c : cases) {
        const QString tool = root_.filePath(QString("zip-") + c.name);
        writeScript(tool, c.script);
        setup_.zipTool = tool;
        try {
            Builder::build(std::nullopt, false, setup_);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const DiagnosticBundleError& e) {
            EXPECT_EQ(e.kind(), DiagnosticBundleError::Kind::zipFailed) << c.name;
            EXPECT_EQ(e.description(), c.description) << c.name;
        }
        EXPECT_TRUE(stagingLeftovers().isEmpty()) << c.name;
    }
    EXPECT_TRUE(log_.records().isEmpty());
}

TEST_F(DiagnosticBundleBuilderTest, AChattyFailingZipDoesNotHang) {
    // Far more than a pipe holds: zip would block on a full pipe if nobody drained it.
    const QString tool = root_.filePath("zip-chatty");
    writeScript(tool, "head -c 4000000 /dev/zero | tr '\\0' 'e' >&2; exit 18");
    setup_.zipTool = tool;
    try {
        Builder::build(std::nullopt, false, setup_);
        ADD_FAILURE() << "no error";
    } catch (const DiagnosticBundleError& e) {
        EXPECT_TRUE(e.description().startsWith("Failed to create diagnostic zip: zip exited with 18: eee"));
    }
    EXPECT_TRUE(stagingLeftovers().isEmpty());
}

TEST_F(DiagnosticBundleBuilderTest, StagingAndLaunchFailuresAreReported) {
    setup_.zipTool = root_.filePath("no-such-zip");
    try {
        Builder::build(std::nullopt, false, setup_);
        ADD_FAILURE() << "no error";
    } catch (const DiagnosticBundleError& e) {
        EXPECT_EQ(e.kind(), DiagnosticBundleError::Kind::zipFailed);
    }
    EXPECT_TRUE(stagingLeftovers().isEmpty());

    writeFile(root_.filePath("not-a-folder"), "x");
    setup_.temporaryDirectory = root_.filePath("not-a-folder");
    try {
        Builder::build(std::nullopt, false, setup_);
        ADD_FAILURE() << "no error";
    } catch (const DiagnosticBundleError& e) {
        EXPECT_EQ(e.kind(), DiagnosticBundleError::Kind::stagingFailed);
        EXPECT_TRUE(e.description().startsWith("Failed to prepare diagnostic staging: ")) << e.what();
    }
}

} // namespace
