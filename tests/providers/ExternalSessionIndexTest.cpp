// The outside-session index: Codex paging with its limits and failures, the file scan with its
// cache, cap and cancellation, and the merged, newest-first listing with one session per key.

#include "providers/QuickAnswerExternalSessionIndex.h"
#include "runtime/AppPaths.h"
#include "support/runtime/AsyncTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace ostrel;
using P = QuickAnswerProviderID;
using Source = QuickAnswerExternalSession::Source;

namespace {

QString uuid(int n) { return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QChar(u'0')); }
QDateTime at(int seconds) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC); }

QuickAnswerExternalSession codexSession(int n, int seconds) {
    return {Source::codex,
            uuid(n),
            QStringLiteral("t"),
            QStringLiteral("/"),
            at(seconds),
            std::nullopt,
            QuickAnswerDestinationAvailability::resumable};
}

class ExternalIndex : public ::testing::Test {
protected:
    QString home = AppPaths::shared().home();
    QString work = home + QStringLiteral("/work");
    // Pages by cursor ("" for the first); a missing page throws.
    QHash<QString, CodexThreadPage> pages;
    QStringList requested;
    std::function<void()> onRequest;

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(work)); }

    QuickAnswerExternalSessionIndex makeIndex() {
        return QuickAnswerExternalSessionIndex(
            [this](std::optional<QString> cursor) -> QCoro::Task<CodexThreadPage> {
                const QString key = cursor.value_or(QString());
                requested.append(key);
                if (onRequest) onRequest();
                if (!pages.contains(key)) throw CodexAppServerError::serverExited(1);
                co_return pages.value(key);
            },
            home);
    }
    QuickAnswerExternalDirectorySnapshot snapshot(QuickAnswerExternalSessionIndex& index, std::set<P> providers,
                                                  CancellationToken token = {}) {
        auto run = test::startTask([&] { return index.directorySnapshot(providers, token); });
        EXPECT_TRUE(run->waitFinished(std::chrono::seconds(60)));
        return run->value.value_or(QuickAnswerExternalDirectorySnapshot{});
    }
    QString writeClaude(int n, const QString& cwd, const QString& timestamp = {}) {
        const QString path = home + QStringLiteral("/.claude/projects/p/") + uuid(n) + QStringLiteral(".jsonl");
        QJsonObject record{{"cwd", cwd}};
        if (!timestamp.isEmpty()) record.insert(QStringLiteral("timestamp"), timestamp);
        write(path, QJsonDocument(record).toJson(QJsonDocument::Compact));
        return path;
    }
    void writeCursor(const QString& folder, int n, qint64 updatedAtMs) {
        write(home + folder + u'/' + uuid(n) + QStringLiteral("/meta.json"),
              QJsonDocument(QJsonObject{{"cwd", work}, {"updatedAtMs", double(updatedAtMs)}}).toJson());
    }
    static void write(const QString& path, const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static void setModified(const QString& path, int seconds) {
        const struct utimbuf times { 1'700'000'000 + seconds, 1'700'000'000 + seconds };
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    }
};

TEST_F(ExternalIndex, NoProvidersOrOnlyTheBackendGiveAnEmptySnapshot) {
    auto index = makeIndex();
    EXPECT_EQ(snapshot(index, {}), QuickAnswerExternalDirectorySnapshot{});
    EXPECT_EQ(snapshot(index, {P::ostrelBackend}), QuickAnswerExternalDirectorySnapshot{});
    EXPECT_TRUE(requested.isEmpty());
}

TEST_F(ExternalIndex, CodexPagingStopsAtARepeatedCursorOrAFailure) {
    pages[""] = {{codexSession(1, 10)}, QStringLiteral("a")};
    pages["a"] = {{codexSession(2, 20)}, QStringLiteral("b")};
    pages["b"] = {{codexSession(3, 5)}, QStringLiteral("a")};
    auto index = makeIndex();
    auto result = snapshot(index, {P::codex});
    EXPECT_EQ(requested, (QStringList{"", "a", "b"}));
    EXPECT_TRUE(result.isPartial);
    EXPECT_TRUE(result.failedProviders.empty());
    ASSERT_EQ(result.sessions.size(), 3);
    EXPECT_EQ(result.sessions[0].sessionID, uuid(2)); // newest first

    pages.remove("b"); // the third page fails
    requested.clear();
    result = snapshot(index, {P::codex});
    EXPECT_EQ(result.failedProviders, std::set<P>{P::codex});
    EXPECT_FALSE(result.isPartial);
    EXPECT_EQ(result.sessions.size(), 2);
}

TEST_F(ExternalIndex, CodexPagingEndsAfterAHundredPages) {
    for (int i = 0; i < 150; ++i)
        pages[i == 0 ? QString() : QString::number(i)] = {{codexSession(i, i)}, QString::number(i + 1)};
    auto index = makeIndex();
    const auto result = snapshot(index, {P::codex});
    EXPECT_EQ(requested.size(), QuickAnswerExternalSessionIndex::kMaxCodexPages);
    EXPECT_TRUE(result.isPartial);
    EXPECT_EQ(result.sessions.size(), 100);
}

TEST_F(ExternalIndex, FilesAreMergedNewestFirstOncePerKey) {
    pages[""] = {{codexSession(9, 50)}, std::nullopt};
    setModified(writeClaude(1, work, QStringLiteral("2023-11-14T22:13:40.000Z")), 0); // read as 20
    writeCursor(QStringLiteral("/.cursor/acp-sessions"), 2, qint64(1'700'000'030) * 1000);
    writeCursor(QStringLiteral("/.cursor/chats/ws"), 2, qint64(1'700'000'030) * 1000); // same key, same date
    writeCursor(QStringLiteral("/.cursor/chats/ws"), 3, qint64(1'700'000'060) * 1000);
    // A FIFO among the candidates neither blocks nor stops the scan.
    const QString fifo = home + QStringLiteral("/.claude/projects/p/") + uuid(4) + QStringLiteral(".jsonl");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    auto index = makeIndex();
    const auto result = snapshot(index, {P::codex, P::claudeCode, P::cursor});
    QStringList order;
    for (const auto& s : result.sessions) order.append(toString(s.source) + u':' + s.sessionID.right(1));
    EXPECT_EQ(order, (QStringList{"cursorCLI:3", "codex:9", "cursorACP:2", "claude:1"}));
    EXPECT_TRUE(result.failedProviders.empty());
    EXPECT_FALSE(result.isPartial);
}

TEST_F(ExternalIndex, UnchangedFilesComeFromTheCache) {
    const QString path = writeClaude(1, work);
    setModified(path, 100);
    auto index = makeIndex();
    EXPECT_EQ(snapshot(index, {P::claudeCode}).sessions.size(), 1);
    EXPECT_EQ(index.filesRead(), 1);

    // Same size and date: the cached session stays, even though the content changed.
    writeClaude(1, u'/' + QString(work.size() - 1, u'x'));
    setModified(path, 100);
    auto result = snapshot(index, {P::claudeCode});
    ASSERT_EQ(result.sessions.size(), 1);
    EXPECT_EQ(result.sessions[0].cwd, work);
    EXPECT_EQ(index.filesRead(), 1);

    // A file that gave nothing is not read again either, until its date moves.
    writeClaude(1, QStringLiteral("noroot"));
    setModified(path, 200);
    EXPECT_TRUE(snapshot(index, {P::claudeCode}).sessions.isEmpty());
    EXPECT_TRUE(snapshot(index, {P::claudeCode}).sessions.isEmpty());
    EXPECT_EQ(index.filesRead(), 2);
}

TEST_F(ExternalIndex, AtMostTwentyThousandFilesPerProvider) {
    const QString folder = home + QStringLiteral("/.claude/projects/p/");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int i = 0; i <= int(QuickAnswerExternalSessionIndex::kMaxFilesPerProvider); ++i) {
        QFile file(folder + uuid(i) + QStringLiteral(".jsonl"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto index = makeIndex();
    EXPECT_TRUE(snapshot(index, {P::claudeCode}).isPartial);
    EXPECT_EQ(index.filesRead(), QuickAnswerExternalSessionIndex::kMaxFilesPerProvider);

    ASSERT_TRUE(QFile::remove(folder + uuid(0) + QStringLiteral(".jsonl")));
    EXPECT_FALSE(snapshot(index, {P::claudeCode}).isPartial);
}

TEST_F(ExternalIndex, CancellationGivesTheEmptySnapshot) {
    writeClaude(1, work);
    CancellationToken token;
    pages[""] = {{codexSession(1, 1)}, std::nullopt};
    onRequest = [token] { token.cancel(); }; // cancelled once Codex answered
    auto index = makeIndex();
    EXPECT_EQ(snapshot(index, {P::codex, P::claudeCode}, token), QuickAnswerExternalDirectorySnapshot{});

    QuickAnswerExternalDirectorySnapshot partial;
    EXPECT_FALSE(index.scanFiles({P::claudeCode}, home, partial, token));
    EXPECT_TRUE(partial.sessions.isEmpty());
}

TEST_F(ExternalIndex, FailingListingNamesTheProviderAndKeepsTheOthers) {
    writeClaude(1, work);
    writeCursor(QStringLiteral("/.cursor/acp-sessions"), 2, 0);
    write(home + QStringLiteral("/.cursor/chats"), "not a folder");
    auto index = makeIndex();
    const auto result = snapshot(index, {P::claudeCode, P::cursor});
    EXPECT_EQ(result.failedProviders, std::set<P>{P::cursor});
    EXPECT_EQ(result.sessions.size(), 1);
}

} // namespace
