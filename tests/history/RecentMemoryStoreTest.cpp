// The recent memory database: schema and migration, the upsert's rules, the queries, soft
// delete and restore, the pointer file, and deletions kept after a failure.

#include "history/RecentMemoryStore.h"

#include "account/CurrentNamespace.h"
#include "account/SandboxedFileAccess.h"
#include "account/StateFileWriter.h"
#include "history/ExactBlobVectorIndex.h"
#include "history/MemoryTestSupport.h"
#include "history/SQLiteDatabase.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/NotificationCenter.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/StateFileLink.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace ostrel::test {
namespace {

using Visibility = MemoryPacket::MCPVisibility;

const QUuid kUserA = QUuid::fromString(QStringLiteral("5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEFFFF"));
const QUuid kUserB = QUuid::fromString(QStringLiteral("6F8DAB21-AAAA-4BBB-8CCC-DDDDEEEEFFFF"));

QStringList idsOf(const QList<MemoryPacket>& packets) {
    QStringList ids;
    for (const MemoryPacket& p : packets) ids << p.memoryID;
    return ids;
}

class RecentMemoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AppPaths::setTestRoot(dir.path());
        path = dir.path() + QStringLiteral("/db/recent.sqlite");
    }
    void TearDown() override { ServiceRegistry::instance().reset(); }

    RecentMemoryStore store() { return RecentMemoryStore(path, &clock); }
    qint64 nowEpoch() const { return clock.now().toSecsSinceEpoch(); }
    QString column(const QString& name, const QString& memoryID) {
        return scalar(path, QStringLiteral("SELECT %1 FROM recent_memory WHERE memory_id='%2';").arg(name, memoryID));
    }
    QString packetJsonField(const QString& memoryID, const QString& key) {
        const QJsonObject o =
            QJsonDocument::fromJson(column(QStringLiteral("packet_json"), memoryID).toUtf8()).object();
        return o.value(key).toString();
    }

    QTemporaryDir dir;
    QString path;
    ManualClock clock{utcDate("2025-03-10T00:00:00Z")};
};

TEST_F(RecentMemoryStoreTest, MissingFileReadsEmptyAndIsNotCreated) {
    RecentMemoryStore s = store();
    EXPECT_TRUE(s.fetchAll(10, 0).isEmpty());
    EXPECT_TRUE(s.fetchHidden(10, 0).isEmpty());
    EXPECT_TRUE(s.fetchDeleted(10, 0).isEmpty());
    EXPECT_EQ(s.countActive(true), 0);
    EXPECT_TRUE(s.fetch({QStringLiteral("m")}).isEmpty());
    EXPECT_TRUE(s.searchKeywordCandidates({QStringLiteral("a")}, 10).isEmpty());
    EXPECT_TRUE(s.historyItemIDs(10).isEmpty());
    s.markDeleted({QStringLiteral("m")}, clock.now());
    s.markDeletedByHistoryItem(QStringLiteral("h"), clock.now());
    s.restore({QStringLiteral("m")});
    s.setMCPVisibility({QStringLiteral("m")}, Visibility::hidden);
    EXPECT_EQ(s.purgeDeletedVectors(30, clock.now()), 0);
    EXPECT_EQ(s.backfillVisualText(), 0);
    s.deleteAll();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(RecentMemoryStoreTest, FirstUpsertOfANamespaceCreatesTheFolderAndSchemaVersion3) {
    RecentMemoryStore s(Namespace::user(kUserA), AppPaths::shared(), &clock);
    EXPECT_TRUE(s.dbURL().endsWith(
        QStringLiteral("/Ostrel/namespaces/user-5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEFFFF/memory/recent.sqlite")));
    s.upsert(makePacket(QStringLiteral("m1"), QStringLiteral("h1")));
    const QString db = s.dbURL();
    EXPECT_EQ(scalar(db, QStringLiteral("SELECT value FROM memory_store_meta WHERE key='schema_version';")), u"3");
    EXPECT_EQ(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('recent_memory');")), u"35");
    EXPECT_EQ(scalar(db, QStringLiteral("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                                        "WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name);")),
              u"idx_recent_active_time,idx_recent_layer,idx_recent_source_type,idx_recent_vector_filter,uq_recent_"
              u"history_item");
    EXPECT_EQ(scalar(db, QStringLiteral("PRAGMA journal_mode;")), u"wal");
}

// A file as the first release wrote it: no deleted_at_epoch, no visual_text, no meta row.
void writeVersion1File(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    SQLiteDatabase db = rawDatabase(path);
    db.execute(R"(CREATE TABLE recent_memory (
        memory_id TEXT PRIMARY KEY, history_item_id TEXT NOT NULL, schema_version INTEGER NOT NULL DEFAULT 1,
        created_at TEXT NOT NULL, created_at_epoch INTEGER NOT NULL, expires_at TEXT, expires_at_epoch INTEGER,
        memory_layer TEXT NOT NULL DEFAULT 'now', source_type TEXT NOT NULL, source_app TEXT, source_domain TEXT,
        source_title TEXT, source_url TEXT, user_question TEXT NOT NULL, refined_question TEXT,
        answer_summary TEXT NOT NULL, evidence_text TEXT,
        evidence_json TEXT NOT NULL DEFAULT '{"used_material_ids":[],"items":[]}', title TEXT, summary TEXT,
        intent TEXT, sensitivity TEXT, importance TEXT, should_promote INTEGER DEFAULT 0,
        system_tags TEXT NOT NULL DEFAULT '[]', semantic_tags TEXT NOT NULL DEFAULT '[]',
        entities TEXT NOT NULL DEFAULT '[]', recall_phrases TEXT NOT NULL DEFAULT '[]', backend_memory_id TEXT,
        organizer_status TEXT NOT NULL DEFAULT 'pending', mcp_visibility TEXT NOT NULL DEFAULT 'visible',
        status TEXT NOT NULL DEFAULT 'active', packet_json TEXT NOT NULL);
      INSERT INTO recent_memory (memory_id, history_item_id, created_at, created_at_epoch, source_type,
        user_question, answer_summary, organizer_status, status, packet_json) VALUES
        ('gone', 'h-gone', '2024-01-01T00:00:00.000Z', 1704067200, 'quick_answer', 'q', 'a', 'pending', 'deleted', '{}'),
        ('done', 'h-done', '2024-01-02T00:00:00.000Z', 1704153600, 'quick_answer', 'q', 'a', 'done', 'active',
         '{"organizer":{"visualText":"seen text"}}'),
        ('todo', 'h-todo', '2024-01-03T00:00:00.000Z', 1704240000, 'quick_answer', 'q', 'a', 'pending', 'active',
         '{"organizer":{"visualText":"not yet"}}');)");
}

TEST_F(RecentMemoryStoreTest, Version1FileMigratesToVersion3) {
    writeVersion1File(path);
    EXPECT_EQ(store().countActive(), 2); // any operation migrates
    EXPECT_EQ(scalar(path, QStringLiteral("SELECT value FROM memory_store_meta WHERE key='schema_version';")), u"3");
    EXPECT_EQ(column(QStringLiteral("deleted_at_epoch"), QStringLiteral("gone")), QString::number(nowEpoch()));
    EXPECT_EQ(column(QStringLiteral("deleted_at_epoch"), QStringLiteral("done")), QString());
    EXPECT_EQ(column(QStringLiteral("visual_text"), QStringLiteral("done")), u"seen text");
    EXPECT_EQ(column(QStringLiteral("visual_text"), QStringLiteral("todo")), QString());

    // Running again at a later time changes nothing more.
    clock.advance(std::chrono::hours(1));
    store().countActive();
    EXPECT_EQ(column(QStringLiteral("deleted_at_epoch"), QStringLiteral("gone")), QString::number(nowEpoch() - 3600));
}

TEST_F(RecentMemoryStoreTest, FileWithVisualTextButNoMetaRowIsOnlyStamped) {
    writeVersion1File(path);
    {
        SQLiteDatabase db = rawDatabase(path);
        db.execute("ALTER TABLE recent_memory ADD COLUMN visual_text TEXT;");
    }
    store().countActive();
    EXPECT_EQ(scalar(path, QStringLiteral("SELECT value FROM memory_store_meta WHERE key='schema_version';")), u"3");
    EXPECT_EQ(scalar(path, QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('recent_memory') "
                                          "WHERE name='deleted_at_epoch';")),
              u"0");
    EXPECT_EQ(column(QStringLiteral("visual_text"), QStringLiteral("done")), QString());
}

// Decoded packets are kept by their stored text: a row another connection rewrites reads anew.
TEST_F(RecentMemoryStoreTest, ARewrittenRowReadsAsItsNewText) {
    RecentMemoryStore s = store();
    MemoryPacket p = makePacket(QStringLiteral("m"), QStringLiteral("h"));
    s.upsert(p);
    const QByteArray before = memoryPacketJsonText(p);
    ASSERT_EQ(s.fetch({QStringLiteral("m")}).value(0), p);
    MemoryPacket changed = p;
    changed.content.userQuestion = QStringLiteral("another question");
    SQLiteDatabase other = rawDatabase(path);
    for (const MemoryPacket& expected : {changed, p}) {
        SQLiteStatement st = other.prepare("UPDATE recent_memory SET packet_json = ? WHERE memory_id = 'm';");
        st.bind(1, QString::fromUtf8(expected == p ? before : memoryPacketJsonText(expected)));
        st.run();
        EXPECT_EQ(s.fetch({QStringLiteral("m")}).value(0), expected);
        EXPECT_EQ(s.searchKeywordCandidates({QStringLiteral("question")}, 5).value(0), expected);
    }
}

TEST_F(RecentMemoryStoreTest, UpsertWritesTheColumnsFromThePacket) {
    MemoryPacket bare =
        makePacket(QStringLiteral("bare"), QStringLiteral("h-bare"), utcDate("2025-03-04T05:06:07.890Z"));
    MemoryPacket full = makePacket(QStringLiteral("full"), QStringLiteral("h-full"));
    full.expiresAt = utcDate("2025-04-01T00:00:00.250Z");
    full.source = {MemoryPacket::Source::Kind::dictaline, QStringLiteral("Editor"), QStringLiteral("example.org"),
                   QStringLiteral("Notes"), QStringLiteral("https://example.org/a/b")};
    full.organizer = makeOrganizer();
    full.organizerStatus = MemoryPacket::OrganizerStatus::done;
    RecentMemoryStore s = store();
    s.upsert(bare);
    s.upsert(full);

    EXPECT_EQ(column(QStringLiteral("created_at"), QStringLiteral("bare")), u"2025-03-04T05:06:07.890Z");
    EXPECT_EQ(column(QStringLiteral("created_at_epoch"), QStringLiteral("bare")), u"1741064767");
    EXPECT_EQ(packetJsonField(QStringLiteral("bare"), QStringLiteral("created_at")), u"2025-03-04T05:06:07Z");
    for (const char* c : {"expires_at", "expires_at_epoch", "title", "summary", "intent", "sensitivity", "importance",
                          "visual_text", "source_app", "backend_memory_id"})
        EXPECT_EQ(scalar(path, QStringLiteral("SELECT %1 IS NULL FROM recent_memory WHERE memory_id='bare';").arg(c)),
                  u"1")
            << c;
    for (const char* c : {"semantic_tags", "entities", "recall_phrases"})
        EXPECT_EQ(column(QString::fromLatin1(c), QStringLiteral("bare")), u"[]") << c;
    EXPECT_EQ(column(QStringLiteral("should_promote"), QStringLiteral("bare")), u"0");
    EXPECT_EQ(QJsonDocument::fromJson(column(QStringLiteral("evidence_json"), QStringLiteral("bare")).toUtf8()),
              QJsonDocument::fromJson(R"({"used_material_ids":[],"items":[]})"));

    EXPECT_EQ(column(QStringLiteral("expires_at"), QStringLiteral("full")), u"2025-04-01T00:00:00.250Z");
    EXPECT_EQ(column(QStringLiteral("expires_at_epoch"), QStringLiteral("full")), u"1743465600");
    EXPECT_EQ(column(QStringLiteral("source_type"), QStringLiteral("full")), u"dicta_line");
    EXPECT_EQ(column(QStringLiteral("source_url"), QStringLiteral("full")), u"https://example.org/a/b");
    EXPECT_EQ(column(QStringLiteral("sensitivity"), QStringLiteral("full")), u"private");
    EXPECT_EQ(column(QStringLiteral("importance"), QStringLiteral("full")), u"high");
    EXPECT_EQ(column(QStringLiteral("should_promote"), QStringLiteral("full")), u"1");
    EXPECT_EQ(column(QStringLiteral("semantic_tags"), QStringLiteral("full")), uR"(["birds"])");
    EXPECT_EQ(QJsonDocument::fromJson(column(QStringLiteral("entities"), QStringLiteral("full")).toUtf8()),
              QJsonDocument::fromJson(R"([{"name":"Grey heron","type":"species","confidence":0.5}])"));
    EXPECT_EQ(column(QStringLiteral("visual_text"), QStringLiteral("full")), u"Ardea cinerea");
    EXPECT_EQ(column(QStringLiteral("organizer_status"), QStringLiteral("full")), u"done");

    // What is stored reads back as the packet, to the whole second.
    bare.createdAt = utcDate("2025-03-04T05:06:07Z");
    full.expiresAt = utcDate("2025-04-01T00:00:00Z");
    EXPECT_EQ(s.fetch({QStringLiteral("bare")}), QList<MemoryPacket>{bare});
    EXPECT_EQ(s.fetch({QStringLiteral("full")}), QList<MemoryPacket>{full});
}

TEST_F(RecentMemoryStoreTest, UpsertReplacesTheHistoryItemsRowButNeverRevivesOrUnhides) {
    RecentMemoryStore s = store();
    s.upsert(makePacket(QStringLiteral("first"), QStringLiteral("h1")));
    MemoryPacket second = makePacket(QStringLiteral("second"), QStringLiteral("h1"));
    second.content.answerSummary = QStringLiteral("newer answer");
    s.upsert(second);
    EXPECT_EQ(scalar(path, QStringLiteral("SELECT group_concat(memory_id) FROM recent_memory;")), u"second");
    EXPECT_EQ(column(QStringLiteral("answer_summary"), QStringLiteral("second")), u"newer answer");

    // Deleted stays deleted with its first deletion time; the JSON follows the new packet.
    s.markDeletedByHistoryItem(QStringLiteral("h1"), clock.now());
    clock.advance(std::chrono::hours(2));
    s.upsert(second);
    EXPECT_EQ(column(QStringLiteral("status"), QStringLiteral("second")), u"deleted");
    EXPECT_EQ(column(QStringLiteral("deleted_at_epoch"), QStringLiteral("second")), QString::number(nowEpoch() - 7200));
    EXPECT_EQ(packetJsonField(QStringLiteral("second"), QStringLiteral("status")), u"active");

    // Hidden stays hidden, in the column and in the JSON outside readers see.
    s.upsert(makePacket(QStringLiteral("other"), QStringLiteral("h2")));
    s.setMCPVisibility({QStringLiteral("other")}, Visibility::hidden);
    s.upsert(makePacket(QStringLiteral("other"), QStringLiteral("h2")));
    EXPECT_EQ(column(QStringLiteral("mcp_visibility"), QStringLiteral("other")), u"hidden");
    EXPECT_EQ(packetJsonField(QStringLiteral("other"), QStringLiteral("mcp_visibility")), u"hidden");
    EXPECT_EQ(idsOf(s.fetchHidden(10, 0)), QStringList{QStringLiteral("other")});

    // A memory id taken by another history item is refused.
    try {
        s.upsert(makePacket(QStringLiteral("other"), QStringLiteral("h3")));
        ADD_FAILURE() << "expected a constraint failure";
    } catch (const RecentMemoryStoreError& e) {
        EXPECT_EQ(e.errorCase(), RecentMemoryStoreError::Case::sqlite);
        EXPECT_TRUE(e.message().contains(QStringLiteral("UNIQUE constraint failed"))) << e.message().toStdString();
    }
}

TEST_F(RecentMemoryStoreTest, NonFiniteGazePointFailsToEncodeAndWritesNothing) {
    MemoryPacket p = makePacket(QStringLiteral("m"), QStringLiteral("h"));
    MemoryPacket::Evidence::Item item;
    item.gazePoint = MemoryPacket::Evidence::Item::GazePoint{std::nan(""), 1};
    p.evidence.items = {item};
    try {
        store().upsert(p);
        ADD_FAILURE() << "expected encodeFailed";
    } catch (const RecentMemoryStoreError& e) {
        EXPECT_EQ(e.errorCase(), RecentMemoryStoreError::Case::encodeFailed);
        EXPECT_EQ(e.description(), u"Failed to encode recent memory packet");
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(RecentMemoryStoreTest, ActiveReadersHonourVisibilityAndExpiry) {
    RecentMemoryStore s = store();
    const QDateTime t0 = utcDate("2025-03-01T00:00:00Z");
    MemoryPacket old = makePacket(QStringLiteral("old"), QStringLiteral("h-old"), t0);
    MemoryPacket edge = makePacket(QStringLiteral("edge"), QStringLiteral("h-edge"), t0.addSecs(10));
    edge.expiresAt = clock.now(); // expires exactly now: still active
    MemoryPacket expired = makePacket(QStringLiteral("expired"), QStringLiteral("h-expired"), t0.addSecs(20));
    expired.expiresAt = clock.now().addSecs(-1);
    MemoryPacket hidden = makePacket(QStringLiteral("hidden"), QStringLiteral("h-hidden"), t0.addSecs(30));
    MemoryPacket fresh = makePacket(QStringLiteral("fresh"), QStringLiteral("h-fresh"), t0.addSecs(40));
    for (const MemoryPacket& p : {old, edge, expired, hidden, fresh}) s.upsert(p);
    s.setMCPVisibility({QStringLiteral("HIDDEN")}, Visibility::hidden);

    EXPECT_EQ(idsOf(s.fetchAll(10, 0)), (QStringList{"fresh", "edge", "old"}));
    EXPECT_EQ(idsOf(s.fetchAll(10, 0, true)), (QStringList{"fresh", "hidden", "edge", "old"}));
    EXPECT_EQ(idsOf(s.fetchAll(1, 1)), QStringList{"edge"});
    EXPECT_EQ(s.countActive(), 3);
    EXPECT_EQ(s.countActive(true), 4);
    const QStringList everything{"old", "edge", "expired", "hidden", "fresh"};
    EXPECT_EQ(s.fetch(everything).size(), 3);
    EXPECT_EQ(s.fetch(everything, true).size(), 4);
    EXPECT_TRUE(s.fetch({QStringLiteral("FRESH")}).isEmpty()); // ids match exactly here
    const QList<MemoryPacket> hiddenList = s.fetchHidden(10, 0);
    ASSERT_EQ(idsOf(hiddenList), QStringList{"hidden"});
    EXPECT_EQ(hiddenList[0].mcpVisibility, Visibility::hidden);
    EXPECT_EQ(s.searchKeywordCandidates({QStringLiteral("question")}, 10).size(), 3);
    EXPECT_EQ(s.searchKeywordCandidates({QStringLiteral("question")}, 10, true).size(), 4);
    EXPECT_EQ(s.historyItemIDs(10).size(), 5);
}

TEST_F(RecentMemoryStoreTest, KeywordCandidatesSearchTheColumnsWithLikePatterns) {
    RecentMemoryStore s = store();
    const QDateTime t0 = utcDate("2025-03-01T00:00:00Z");
    MemoryPacket a = makePacket(QStringLiteral("a"), QStringLiteral("ha"), t0);
    a.content.userQuestion = QStringLiteral("price of an A_B adapter");
    MemoryPacket b = makePacket(QStringLiteral("b"), QStringLiteral("hb"), t0.addSecs(1));
    b.content.userQuestion = QStringLiteral("price of an AxB adapter");
    MemoryPacket c = makePacket(QStringLiteral("c"), QStringLiteral("hc"), t0.addSecs(2));
    c.organizer = makeOrganizer(QStringLiteral("Tide Table 2025"));
    MemoryPacket d = makePacket(QStringLiteral("d"), QStringLiteral("hd"), t0.addSecs(3));
    d.content.evidenceText = QStringLiteral("adapter"); // evidence text is not searched
    for (const MemoryPacket& p : {a, b, c, d}) s.upsert(p);

    EXPECT_EQ(idsOf(s.searchKeywordCandidates({QStringLiteral("a_b")}, 10)), (QStringList{"b", "a"}));
    EXPECT_EQ(idsOf(s.searchKeywordCandidates({QStringLiteral("price%adapter")}, 10)), (QStringList{"b", "a"}));
    EXPECT_EQ(idsOf(s.searchKeywordCandidates({QStringLiteral("tide table")}, 10)), QStringList{"c"}); // visual text
    EXPECT_EQ(idsOf(s.searchKeywordCandidates({QStringLiteral("that heron")}, 10)), QStringList{"c"}); // recall phrases
    EXPECT_EQ(idsOf(s.searchKeywordCandidates({QStringLiteral("species")}, 10)), QStringList{"c"});    // entities JSON
    EXPECT_EQ(idsOf(s.searchKeywordCandidates({QStringLiteral("nothing"), QStringLiteral("AXB")}, 10)),
              QStringList{"b"});
    EXPECT_EQ(idsOf(s.searchKeywordCandidates({QStringLiteral("adapter")}, 1)), QStringList{"b"});
    EXPECT_TRUE(s.searchKeywordCandidates({}, 10).isEmpty());
    EXPECT_TRUE(s.searchKeywordCandidates({QString()}, 10).isEmpty());
    // A term is data, not SQL.
    EXPECT_TRUE(s.searchKeywordCandidates({QStringLiteral("') OR 1=1 --")}, 10).isEmpty());
}

TEST_F(RecentMemoryStoreTest, SoftDeleteAndRestore) {
    RecentMemoryStore s = store();
    s.upsert(makePacket(QStringLiteral("mem_a"), QStringLiteral("h-a"), utcDate("2025-03-01T00:00:00Z")));
    s.upsert(makePacket(QStringLiteral("mem_b"), QStringLiteral("h-b"), utcDate("2025-03-02T00:00:00Z")));
    s.upsert(makePacket(QStringLiteral("mem_c"), QStringLiteral("h-c"), utcDate("2025-03-03T00:00:00Z")));

    s.markDeleted({QStringLiteral("MEM_A"), QStringLiteral("no-such-id")}, clock.now()); // any letter case
    clock.advance(std::chrono::seconds(60));
    s.markDeleted({QStringLiteral("mem_a"), QStringLiteral("mem_b")}, clock.now()); // a keeps its first time
    s.markDeletedByHistoryItem(QStringLiteral("H-C"), clock.now().addSecs(60));
    EXPECT_TRUE(s.fetchAll(10, 0, true).isEmpty());

    const QList<DeletedMemoryRecord> deleted = s.fetchDeleted(10, 0);
    ASSERT_EQ(deleted.size(), 3);
    EXPECT_EQ(deleted[0].packet.memoryID, u"mem_c");
    EXPECT_EQ(deleted[1].packet.memoryID, u"mem_b");
    EXPECT_EQ(deleted[2].packet.memoryID, u"mem_a");
    EXPECT_EQ(deleted[2].deletedAtEpoch, nowEpoch() - 60);
    EXPECT_EQ(deleted[1].deletedAtEpoch, nowEpoch());
    for (const DeletedMemoryRecord& r : deleted)
        EXPECT_EQ(r.packet.status, MemoryPacket::Status::deleted); // JSON says active

    // Visibility changes skip deleted memories without failing.
    s.setMCPVisibility({QStringLiteral("mem_a")}, Visibility::hidden);
    EXPECT_EQ(column(QStringLiteral("mcp_visibility"), QStringLiteral("mem_a")), u"visible");

    // Restore matches ids in any letter case, as deletion does, so an undo never leaves one deleted.
    s.restore({QStringLiteral("MEM_A")});
    EXPECT_EQ(column(QStringLiteral("status"), QStringLiteral("mem_a")), u"active");
    s.markDeleted({QStringLiteral("mem_a")}, clock.now());
    s.restore({QStringLiteral("mem_a"), QStringLiteral("mem_b")});
    EXPECT_EQ(idsOf(s.fetchAll(10, 0)), (QStringList{"mem_b", "mem_a"}));
    EXPECT_EQ(column(QStringLiteral("deleted_at_epoch"), QStringLiteral("mem_a")), QString());
}

TEST_F(RecentMemoryStoreTest, VisibilityRewritesColumnAndJsonAndFailsOnUndecodableJson) {
    RecentMemoryStore s = store();
    s.upsert(makePacket(QStringLiteral("m1"), QStringLiteral("h1")));
    s.setMCPVisibility({QStringLiteral("m1")}, Visibility::hidden);
    EXPECT_EQ(column(QStringLiteral("mcp_visibility"), QStringLiteral("m1")), u"hidden");
    EXPECT_EQ(packetJsonField(QStringLiteral("m1"), QStringLiteral("mcp_visibility")), u"hidden");

    s.upsert(makePacket(QStringLiteral("m2"), QStringLiteral("h2")));
    rawDatabase(path).execute("UPDATE recent_memory SET packet_json='not json' WHERE memory_id='m2';");
    EXPECT_THROW(s.setMCPVisibility({QStringLiteral("m1"), QStringLiteral("m2")}, Visibility::visible), DecodingError);
    EXPECT_EQ(column(QStringLiteral("mcp_visibility"), QStringLiteral("m1")), u"hidden"); // rolled back
    // Readers drop the broken row and go on.
    EXPECT_EQ(idsOf(s.fetchAll(10, 0, true)), QStringList{"m1"});
}

TEST_F(RecentMemoryStoreTest, OldDeletionsLoseTheirVectorsAndDeleteAllEmptiesTheMemory) {
    RecentMemoryStore s = store();
    ExactBlobVectorIndex index(path, &clock);
    const VectorMetadata meta{QStringLiteral("embed-1"), 2, true, clock.now(), QStringLiteral("hash")};
    const float v[] = {1, 0};
    for (const char* id : {"d31", "d29", "novector", "active"}) {
        s.upsert(makePacket(QString::fromLatin1(id), QStringLiteral("h-") + QString::fromLatin1(id)));
        if (QByteArray(id) != "novector") index.upsert(QString::fromLatin1(id), v, meta);
    }
    s.markDeleted({QStringLiteral("d31"), QStringLiteral("novector")}, clock.now().addDays(-31));
    s.markDeleted({QStringLiteral("d29")}, clock.now().addDays(-29));

    EXPECT_EQ(s.purgeDeletedVectors(30, clock.now()), 1);
    EXPECT_FALSE(index.metadata(QStringLiteral("d31")));
    EXPECT_TRUE(index.metadata(QStringLiteral("d29")));
    EXPECT_EQ(s.fetchDeleted(10, 0).size(), 3); // the rows stay restorable
    EXPECT_EQ(s.purgeDeletedVectors(30, clock.now()), 0);

    s.deleteAll();
    EXPECT_EQ(scalar(path, QStringLiteral("SELECT COUNT(*) FROM recent_memory;")), u"0");
    EXPECT_EQ(scalar(path, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name='memory_vectors';")), u"0");
    EXPECT_EQ(scalar(path, QStringLiteral("SELECT value FROM memory_store_meta;")), u"3");
    index.upsert(QStringLiteral("again"), v, meta); // the vector table comes back on use
    EXPECT_TRUE(index.metadata(QStringLiteral("again")));
}

TEST_F(RecentMemoryStoreTest, VisualTextBackfillFillsOnlyDoneRowsMissingIt) {
    RecentMemoryStore s = store();
    MemoryPacket p = makePacket(QStringLiteral("m"), QStringLiteral("h"));
    p.organizer = makeOrganizer(QStringLiteral("seen"));
    p.organizerStatus = MemoryPacket::OrganizerStatus::done;
    s.upsert(p);
    s.upsert(makePacket(QStringLiteral("plain"), QStringLiteral("h2")));
    rawDatabase(path).execute("UPDATE recent_memory SET visual_text=NULL;");
    EXPECT_EQ(s.backfillVisualText(), 1);
    EXPECT_EQ(column(QStringLiteral("visual_text"), QStringLiteral("m")), u"seen");
    EXPECT_EQ(s.backfillVisualText(), 0);
}

TEST_F(RecentMemoryStoreTest, AFolderInTheDatabasesPlaceIsSetAsideWithWhatItHoldsAndTheStoreStartsEmpty) {
    QDir().mkpath(path + QStringLiteral("/kept")); // a folder where the database should be
    store().upsert(makePacket(QStringLiteral("m"), QStringLiteral("h")));
    EXPECT_EQ(idsOf(store().fetchAll(10, 0)), QStringList{"m"});
    const QDir folder = QFileInfo(path).absoluteDir();
    const QStringList aside = folder.entryList({QStringLiteral("recent.sqlite.corrupt-*")}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(QFileInfo(folder.filePath(aside.first()) + QStringLiteral("/kept")).isDir());
}

// A damaged file used to fail every later read and write for good.
TEST_F(RecentMemoryStoreTest, ADamagedFileIsSetAsideWithItsCompanionsAndAFreshOneStarted) {
    // A real database cut short, its second page overwritten.
    const QString donor = dir.path() + QStringLiteral("/donor.sqlite");
    for (int i = 0; i < 40; ++i)
        RecentMemoryStore(donor, &clock)
            .upsert(makePacket(QStringLiteral("m%1").arg(i), QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QByteArray truncated;
    {
        QFile f(donor);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        truncated = f.readAll();
    }
    truncated.truncate(truncated.size() / 2);
    truncated.replace(4096, 4096, QByteArray(4096, '\xee'));

    NotificationCenter& center = NotificationCenter::defaultCenter();
    QList<QVariantMap> announced;
    const auto token = center.addObserver(SQLiteDatabase::damagedFileSetAsideNotification, nullptr,
                                          [&](const Notification& n) { announced << n.userInfo; });
    const struct {
        const char* name;
        QByteArray bytes;
        std::function<void()> operation;
    } cases[] = {
        {"garbage, read", QByteArray(8192, 'x'), [&] { EXPECT_TRUE(store().fetchAll(10, 0).isEmpty()); }},
        {"garbage, write", QByteArray(8192, 'x'),
         [&] { store().upsert(makePacket(QStringLiteral("m"), QStringLiteral("h"))); }},
        {"garbage, vectors", QByteArray(8192, 'x'),
         [&] {
             EXPECT_TRUE(ExactBlobVectorIndex(path, &clock)
                             .search(std::vector<float>{1}, QStringLiteral("e"), true, true, 1)
                             .isEmpty());
         }},
        {"truncated, write", truncated, [&] { store().upsert(makePacket(QStringLiteral("m"), QStringLiteral("h"))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : QDir(dir.path() + QStringLiteral("/db")).entryList(QDir::Files))
            QFile::remove(dir.path() + QStringLiteral("/db/") + name);
        QDir().mkpath(dir.path() + QStringLiteral("/db"));
        for (const auto& [file, bytes] :
             {std::pair{path, c.bytes}, std::pair{path + "-wal", QByteArray("stale wal")}}) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        ASSERT_NO_THROW(c.operation());
        store().upsert(makePacket(QStringLiteral("after"), QStringLiteral("h2")));
        EXPECT_EQ(idsOf(store().fetchAll(10, 0)).contains(QStringLiteral("after")), true);

        const QDir folder(dir.path() + QStringLiteral("/db"));
        const QStringList aside = folder.entryList({QStringLiteral("recent.sqlite.corrupt-*")});
        ASSERT_FALSE(aside.isEmpty()) << folder.entryList(QDir::Files).join(',').toStdString();
        QFile kept(folder.filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.bytes);
        // The old file's log goes with it (SQLite may already have dropped one it could not use).
        QFile wal(path + QStringLiteral("-wal"));
        if (wal.open(QIODevice::ReadOnly)) {
            EXPECT_NE(wal.readAll(), QByteArray("stale wal"));
        }
        for (const QString& name : aside)
            EXPECT_TRUE(name == aside.first() || name == aside.first() + QStringLiteral("-wal") ||
                        name == aside.first() + QStringLiteral("-shm"))
                << name.toStdString();
    }
    center.removeObserver(token);
    ASSERT_EQ(announced.size(), 1); // the user hears of it once
    EXPECT_EQ(announced.first().value(QStringLiteral("store")).toString(), QStringLiteral("memory"));
}

// ---- Pointer file ------------------------------------------------------------------------------

TEST_F(RecentMemoryStoreTest, PointerFollowsTheCurrentNamespaceOnly) {
    const QString pointer = AppPaths::shared().applicationSupport() + QStringLiteral("/current-namespace.json");
    auto read = [&] {
        QFile f(pointer);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    };

    RecentMemoryStore before(Namespace::user(kUserA), AppPaths::shared(), &clock);
    EXPECT_FALSE(QFileInfo::exists(pointer)) << "no namespace is current yet";

    CurrentNamespace::shared().set(Namespace::user(kUserA));
    RecentMemoryStore a(Namespace::user(kUserA), AppPaths::shared(), &clock);
    EXPECT_EQ(read().value(QStringLiteral("namespace_id")).toString(), u"user-5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEFFFF");
    EXPECT_EQ(read().value(QStringLiteral("recent_sqlite_path")).toString(), a.dbURL());
    EXPECT_EQ(read().value(QStringLiteral("updated_at")).toString(), u"2025-03-10T00:00:00.000Z");

    CurrentNamespace::shared().set(Namespace::user(kUserB));
    RecentMemoryStore b(Namespace::user(kUserB), AppPaths::shared(), &clock);
    RecentMemoryStore late(Namespace::user(kUserA), AppPaths::shared(), &clock); // a task of the old account
    EXPECT_EQ(read().value(QStringLiteral("recent_sqlite_path")).toString(), b.dbURL());

    clock.advance(std::chrono::seconds(5));
    RecentMemoryStore bAgain(Namespace::user(kUserB), AppPaths::shared(), &clock);
    EXPECT_EQ(read().value(QStringLiteral("updated_at")).toString(), u"2025-03-10T00:00:00.000Z") << "not rewritten";

    EXPECT_THROW(RecentMemoryStore(Namespace::signedOut(), AppPaths::shared(), &clock), SandboxedFileAccessError);
}

TEST_F(RecentMemoryStoreTest, APointerLinkIsSetAsideAndAFailedPointerWriteIsLogged) {
    LogCapture log(&clock);
    const QString pointer = AppPaths::shared().applicationSupport() + QStringLiteral("/current-namespace.json");
    // A file in a folder every user can write: anyone could swap it.
    const QString shared = dir.path() + QStringLiteral("/shared");
    const QString outside = shared + QStringLiteral("/outside.json");
    QDir().mkpath(shared);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    QDir().mkpath(QFileInfo(pointer).path());
    ASSERT_TRUE(QFile::link(outside, pointer));
    CurrentNamespace::shared().set(Namespace::user(kUserA));
    RecentMemoryStore a(Namespace::user(kUserA), AppPaths::shared(), &clock);
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{}")) << "nothing was written through the link";
    EXPECT_TRUE(QFileInfo(pointer).isFile() && !QFileInfo(pointer).isSymLink());
    EXPECT_EQ(QDir(QFileInfo(pointer).path())
                  .entryList({QStringLiteral("current-namespace.json.link-*")}, QDir::AllEntries | QDir::System)
                  .size(),
              1);
    EXPECT_EQ(StateFileLink::takeUntold().size(), 1);

    // A link of the user's to a file of their own in a private folder is written through and stays.
    const QString own = dir.path() + QStringLiteral("/dotfiles/current-namespace.json");
    QDir().mkpath(QFileInfo(own).path());
    ASSERT_TRUE(QFile::remove(pointer));
    ASSERT_TRUE(QFile::link(own, pointer));
    {
        QFile f(own);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    RecentMemoryStore again(Namespace::user(kUserA), AppPaths::shared(), &clock);
    EXPECT_TRUE(QFileInfo(pointer).isSymLink());
    {
        QFile f(own);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("recent_sqlite_path")).toString(),
                  again.dbURL());
    }
    ASSERT_TRUE(QFile::remove(pointer));

    // A disk that is full: the store works on, and the log says the pointer was not written.
    struct FullDisk final : StateFileWriter {
        void writeAtomically(const QString& path, const QByteArray&) override {
            throw FileWriteError::outOfSpace(path);
        }
    };
    ServiceRegistry::instance().install<StateFileWriter>(std::make_shared<FullDisk>());
    CurrentNamespace::shared().set(Namespace::user(kUserB));
    RecentMemoryStore b(Namespace::user(kUserB), AppPaths::shared(), &clock);
    b.upsert(makePacket(QStringLiteral("m"), QStringLiteral("h")));
    const QList<QJsonObject> records = log.records();
    const bool logged = std::any_of(records.begin(), records.end(), [](const QJsonObject& r) {
        return r.value(QStringLiteral("event")).toString() == u"state_file_write_failed" &&
               r.value(QStringLiteral("error")).toString().contains(QStringLiteral("no space left"));
    });
    EXPECT_TRUE(logged);
}

// A link put in the pointer's place after the store looked, just before the write, is replaced.
TEST_F(RecentMemoryStoreTest, APointerLinkSwappedInBeforeTheWriteIsNotWrittenThrough) {
    const QString pointer = AppPaths::shared().applicationSupport() + QStringLiteral("/current-namespace.json");
    const QString outside = dir.path() + QStringLiteral("/outside.json");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    const auto bytesOf = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    struct LinkFirst final : StateFileWriter {
        QString target;
        void writeAtomically(const QString& path, const QByteArray& bytes) override {
            QFile::link(target, path);
            DiskStateFileWriter().writeAtomically(path, bytes);
        }
    };
    auto writer = std::make_shared<LinkFirst>();
    writer->target = outside;
    ServiceRegistry::instance().install<StateFileWriter>(writer);
    CurrentNamespace::shared().set(Namespace::user(kUserA));
    RecentMemoryStore a(Namespace::user(kUserA), AppPaths::shared(), &clock);

    EXPECT_EQ(bytesOf(outside), QByteArray("{}"));
    EXPECT_TRUE(QFileInfo(pointer).isFile() && !QFileInfo(pointer).isSymLink());
    EXPECT_EQ(QJsonDocument::fromJson(bytesOf(pointer)).object().value(QStringLiteral("recent_sqlite_path")).toString(),
              a.dbURL());
}

// A disk that filled up while the store was closed: SQLite reports the shared-memory file it
// cannot grow as an I/O error, and the user should read that the disk is full.
TEST_F(RecentMemoryStoreTest, AFullDiskIsReportedAsFull) {
    const QString mountPoint = dir.path() + QStringLiteral("/small-disk");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QByteArray target = QFile::encodeName(mountPoint);
    if (::mount("tmpfs", target.constData(), "tmpfs", 0, "size=2m,mode=0700") != 0)
        GTEST_SKIP() << "a small disk needs the right to mount a tmpfs";
    struct Unmount {
        QByteArray target;
        ~Unmount() { ::umount2(target.constData(), MNT_DETACH); }
    } unmount{target};

    const QString small = mountPoint + QStringLiteral("/recent.sqlite");
    {
        SQLiteDatabase db(small, &RecentMemoryStoreError::raise);
        db.execute("CREATE TABLE t(x);");
    }
    ASSERT_FALSE(QFileInfo::exists(small + QStringLiteral("-shm"))) << "the last connection removes its files";
    {
        QFile fill(mountPoint + QStringLiteral("/fill"));
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(1024, 'x');
        while (fill.write(block) == block.size()) {
        }
    }
    try {
        SQLiteDatabase db(small, &RecentMemoryStoreError::raise);
        db.prepare("SELECT count(*) FROM t;").step();
        ADD_FAILURE() << "a full disk took the shared-memory file";
    } catch (const RecentMemoryStoreError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("disk is full"))) << error.message().toStdString();
        EXPECT_FALSE(error.message().contains(QStringLiteral("I/O error"))) << error.message().toStdString();
    }
}

// ---- Deletions kept after a failure ------------------------------------------------------------

TEST_F(RecentMemoryStoreTest, KeptDeletionsRunBeforeTheNextOperation) {
    RecentMemoryStore s = store();
    s.upsert(makePacket(QStringLiteral("m1"), QStringLiteral("H1")));
    s.upsert(makePacket(QStringLiteral("m2"), QStringLiteral("H2")));
    s.deferDeletion(QStringLiteral("h1"), clock.now());
    EXPECT_EQ(idsOf(s.fetchAll(10, 0)), QStringList{"m2"});
    EXPECT_FALSE(QFileInfo::exists(s.pendingDeletionsPath()));

    // A delete-all kept for later does not wipe what is written after it runs.
    s.deferDeletion(QStringLiteral("H2"), clock.now());
    s.deferDeleteAll();
    s.upsert(makePacket(QStringLiteral("m3"), QStringLiteral("H3")));
    EXPECT_EQ(idsOf(s.fetchAll(10, 0)), QStringList{"m3"});
    EXPECT_TRUE(s.fetchDeleted(10, 0).isEmpty());
}

TEST_F(RecentMemoryStoreTest, UnreadableKeptDeletionsAreSetAsideAndTheStoreGoesOn) {
    LogCapture log(&clock);
    RecentMemoryStore s = store();
    s.upsert(makePacket(QStringLiteral("m1"), QStringLiteral("H1")));
    const QString path = s.pendingDeletionsPath();
    const QDir folder = QFileInfo(path).absoluteDir();
    const auto asideFiles = [&] { return folder.entryList({"pending-deletions.json.corrupt-*"}, QDir::Files); };
    for (const QByteArray& bad : {QByteArray("{\"op\": "), QByteArray("{\"op\": \"delete_all\"}")}) {
        SCOPED_TRACE(bad.toStdString());
        const qsizetype before = asideFiles().size();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bad);
        file.close();
        EXPECT_EQ(idsOf(s.fetchAll(10, 0)), QStringList{"m1"});
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(asideFiles().size(), before + 1);
        clock.advance(std::chrono::seconds(1)); // the next set-aside name differs
    }
    const QList<QJsonObject> records = log.records();
    EXPECT_EQ(std::count_if(records.cbegin(), records.cend(),
                            [](const QJsonObject& r) {
                                return r.value("event").toString() == "memory_pending_deletions_set_aside" &&
                                       r.value("file").toString().startsWith("pending-deletions.json.corrupt-");
                            }),
              2);

    // A deletion kept while the file is unreadable keeps the old file aside and still applies.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not json");
    file.close();
    s.deferDeletion(QStringLiteral("H1"), clock.now());
    EXPECT_EQ(asideFiles().size(), 3);
    EXPECT_TRUE(s.fetchAll(10, 0).isEmpty());
}

} // namespace
} // namespace ostrel::test
