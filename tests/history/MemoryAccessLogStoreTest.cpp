#include "history/MemoryAccessLogStore.h"
#include "runtime/AppPaths.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace ostrel::test {
namespace {

// An audit file as the memory server writes it, built with plain SQL.
class AuditFile {
public:
    explicit AuditFile(const QString& path, const char* schema = "CREATE TABLE audit_events (id INTEGER PRIMARY KEY, "
                                                                 "ts_epoch INTEGER, tool TEXT, query_hash TEXT, "
                                                                 "result_memory_ids TEXT, client TEXT);") {
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db_), SQLITE_OK);
        exec(schema);
    }
    ~AuditFile() { sqlite3_close(db_); }
    void exec(const QByteArray& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.constData(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    }

private:
    sqlite3* db_ = nullptr;
};

class MemoryAccessLogStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.path() + "/ns/memory/audit.sqlite"; }
    QTemporaryDir dir;
};

TEST_F(MemoryAccessLogStoreTest, NewestFirstUpToTheLimit) {
    AuditFile file(path());
    file.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
              "INSERT INTO audit_events (id, ts_epoch, tool, query_hash, result_memory_ids, client) "
              "SELECT i, 1700000000 + ((i * 37) % 250), 'search_ostrel_memory', 'h', '[]', 'Claude' FROM n;");
    const auto store = MemoryAccessLogStore::atPath(path());
    const QList<MemoryAccessLogEvent> events = store.fetchRecent(200);
    ASSERT_EQ(events.size(), 200);
    EXPECT_EQ(events.front().tsEpoch, 1700000000 + 249);
    EXPECT_EQ(events.back().tsEpoch, 1700000000 + 50);
    for (int i = 1; i < events.size(); ++i) EXPECT_GT(events[i - 1].tsEpoch, events[i].tsEpoch);
    // The background read gives the same list.
    EXPECT_EQ(await(store.fetchRecentInBackground(200)), events);
    EXPECT_TRUE(store.fetchRecent(0).isEmpty());
    EXPECT_TRUE(store.fetchRecent(-3).isEmpty());
}

TEST_F(MemoryAccessLogStoreTest, DecodesNullsAndMemoryIdentifiers) {
    AuditFile file(path());
    file.exec("INSERT INTO audit_events VALUES (1, NULL, NULL, NULL, NULL, NULL);"
              "INSERT INTO audit_events VALUES (2, 20, 'list_recent_ostrel_memories', 'abc', "
              "'[\"m1\", 7, null, \"\", \"m1\"]', '  Codex \n');");
    const QList<MemoryAccessLogEvent> events = MemoryAccessLogStore::atPath(path()).fetchRecent(10);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].id, 2);
    EXPECT_EQ(events[0].queryHash, QString("abc"));
    EXPECT_EQ(events[0].resultMemoryIDs, QStringList({"m1", "", "m1"}));
    EXPECT_EQ(events[0].clientLabel("Unknown client"), "Codex");
    const MemoryAccessLogEvent& empty = events[1];
    EXPECT_EQ(empty.tsEpoch, 0);
    EXPECT_EQ(empty.tool, "");
    EXPECT_FALSE(empty.queryHash);
    EXPECT_FALSE(empty.client);
    EXPECT_TRUE(empty.resultMemoryIDs.isEmpty());
    EXPECT_EQ(empty.clientLabel("Unknown client"), "Unknown client");
}

TEST_F(MemoryAccessLogStoreTest, MemoryIdentifiersOtherThanAnArrayOfStringsGiveNone) {
    const QList<std::pair<std::optional<QString>, QStringList>> cases{
        {std::nullopt, {}},
        {QString(""), {}},
        {QString("{\"a\": \"b\"}"), {}},
        {QString("not json"), {}},
        {QString("\"m1\""), {}},
        {QString("[1, [\"m\"]]"), {}},
        {QString("[\"a\", \"b\"]"), {"a", "b"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(MemoryAccessLogStore::parseMemoryIDs(text), expected) << text.value_or("<null>").toStdString();
}

TEST_F(MemoryAccessLogStoreTest, BrokenOrMissingFilesReadAsEmptyAndAreNotCreated) {
    const QString missing = dir.path() + "/missing/memory/audit.sqlite";
    EXPECT_TRUE(MemoryAccessLogStore::atPath(missing).fetchRecent(200).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/missing/memory"));

    {
        AuditFile noTable(dir.path() + "/a.sqlite", "CREATE TABLE other (id INTEGER);");
        AuditFile noClient(dir.path() + "/b.sqlite",
                           "CREATE TABLE audit_events (id INTEGER, ts_epoch INTEGER, tool TEXT, query_hash TEXT, "
                           "result_memory_ids TEXT); INSERT INTO audit_events VALUES (1, 1, 't', 'h', '[]');");
    }
    EXPECT_TRUE(MemoryAccessLogStore::atPath(dir.path() + "/a.sqlite").fetchRecent(200).isEmpty());
    EXPECT_TRUE(MemoryAccessLogStore::atPath(dir.path() + "/b.sqlite").fetchRecent(200).isEmpty());

    QFile garbage(dir.path() + "/c.sqlite");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    EXPECT_TRUE(MemoryAccessLogStore::atPath(garbage.fileName()).fetchRecent(200).isEmpty());
    EXPECT_EQ(QFileInfo(garbage.fileName()).size(), 4096);
}

TEST_F(MemoryAccessLogStoreTest, TheSignedOutNamespaceHasNoLog) {
    AppPaths::setTestRoot(dir.path());
    EXPECT_ANY_THROW(MemoryAccessLogStore{Namespace::signedOut()});
    const MemoryAccessLogStore store(Namespace::preLoginInstall());
    EXPECT_TRUE(store.auditDBPath().endsWith("/memory/audit.sqlite"));
    EXPECT_TRUE(store.fetchRecent(200).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(store.auditDBPath()).absolutePath()));
}

} // namespace
} // namespace ostrel::test
