// The exact vector index: what it stores, and its top-k against a brute-force reference.

#include "history/ExactBlobVectorIndex.h"

#include "history/MemoryTestSupport.h"
#include "history/RecentMemoryStore.h"
#include "runtime/Clock.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace ostrel::test {
namespace {

class ExactBlobVectorIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.path() + QStringLiteral("/memory/recent.sqlite");
    }
    VectorMetadata meta(qint64 dims, const QString& model = QStringLiteral("embed-1")) const {
        return {model, dims, false, utcDate("2025-03-04T05:06:07.890Z"),
                QStringLiteral("hash-") + QString::number(dims)};
    }
    std::vector<float> storedVector(const QString& id) {
        SQLiteDatabase db = rawDatabase(path);
        SQLiteStatement st = db.prepare("SELECT vector FROM memory_vectors WHERE memory_id=?;");
        st.bind(1, id);
        if (!st.step()) return {};
        const auto blob = st.columnBlob(0);
        std::vector<float> out(blob.size() / sizeof(float));
        std::memcpy(out.data(), blob.data(), blob.size());
        return out;
    }

    QTemporaryDir dir;
    QString path;
    ManualClock clock{utcDate("2025-03-10T00:00:00Z")};
};

TEST_F(ExactBlobVectorIndexTest, StoresTheUnitVectorAndItsMetadata) {
    ExactBlobVectorIndex index(path, &clock);
    const float v[] = {3, 4};
    index.upsert(QStringLiteral("m"), v, meta(2));
    EXPECT_EQ(storedVector(QStringLiteral("m")), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(
        scalar(path, QStringLiteral("SELECT length(vector) || ',' || dim || ',' || normalized || ',' || embedded_at "
                                    "FROM memory_vectors;")),
        u"8,2,1,2025-03-04T05:06:07.890Z");
    const std::optional<VectorMetadata> m = index.metadata(QStringLiteral("m"));
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (VectorMetadata{QStringLiteral("embed-1"), 2, true, utcDate("2025-03-04T05:06:07.890Z"),
                                  QStringLiteral("hash-2")}));

    // A second upsert replaces everything; a zero vector stays zero and scores 0.
    const float zero[] = {0, 0};
    index.upsert(QStringLiteral("m"), zero, meta(2, QStringLiteral("embed-2")));
    EXPECT_EQ(storedVector(QStringLiteral("m")), (std::vector<float>{0, 0}));
    EXPECT_EQ(index.metadata(QStringLiteral("m"))->model, u"embed-2");

    rawDatabase(path).execute("UPDATE memory_vectors SET embedded_at='yesterday';");
    EXPECT_EQ(index.metadata(QStringLiteral("m"))->embeddedAt, QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    EXPECT_FALSE(index.metadata(QStringLiteral("M"))); // exact id
    index.remove(QStringLiteral("m"));
    index.remove(QStringLiteral("m")); // no vector: no error
    EXPECT_FALSE(index.metadata(QStringLiteral("m")));
}

TEST_F(ExactBlobVectorIndexTest, BadInputFailsBeforeAnyFileIsTouched) {
    ExactBlobVectorIndex index(path, &clock);
    const float two[] = {1, 2};
    try {
        index.upsert(QStringLiteral("m"), two, meta(3));
        ADD_FAILURE();
    } catch (const VectorIndexError& e) {
        EXPECT_EQ(e.errorCase(), VectorIndexError::Case::dimensionMismatch);
        EXPECT_EQ(e.expectedDimensions(), 3);
        EXPECT_EQ(e.actualDimensions(), 2);
    }
    EXPECT_THROW(index.upsert(QStringLiteral("m"), std::span<const float>(), meta(0)), VectorIndexError);
    EXPECT_THROW(index.search(std::span<const float>(), QStringLiteral("embed-1"), true, true, 5), VectorIndexError);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(index.search(two, QStringLiteral("embed-1"), true, true, 5).isEmpty()); // no file: no hits
    EXPECT_FALSE(index.metadata(QStringLiteral("m")));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(ExactBlobVectorIndexTest, TopKMatchesABruteForceReferenceUnderTheFilters) {
    RecentMemoryStore store(path, &clock);
    ExactBlobVectorIndex index(path, &clock);
    std::mt19937 random(7);
    std::normal_distribution<float> component;
    constexpr int dims = 24;
    struct Row {
        QString id;
        std::vector<float> v;
        bool eligible;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 60; ++i) {
        const QString id = QStringLiteral("m%1").arg(i);
        MemoryPacket p = makePacket(id, QStringLiteral("h%1").arg(i));
        bool eligible = true;
        if (i % 10 == 3) eligible = false, p.expiresAt = clock.now(); // expiring exactly now is out here
        if (i % 10 == 5) p.expiresAt = clock.now().addSecs(1);
        store.upsert(p);
        if (i % 10 == 7) eligible = false, store.markDeleted({id}, clock.now());
        std::vector<float> v(dims);
        for (float& x : v) x = component(random);
        QString model = QStringLiteral("embed-1");
        if (i % 10 == 8) eligible = false, model = QStringLiteral("embed-other");
        if (i % 10 == 9) eligible = false, v.resize(dims + 1);
        index.upsert(id, v, meta(qint64(v.size()), model));
        rows.push_back({id, v, eligible});
    }
    const float orphan[dims] = {1};
    index.upsert(QStringLiteral("no-row"), orphan, meta(dims)); // a vector without a memory is never returned

    std::vector<float> query(dims);
    for (float& x : query) x = component(random);
    auto norm = [](const std::vector<float>& v) {
        double s = 0;
        for (float x : v) s += double(x) * x;
        return std::sqrt(s);
    };
    std::vector<std::pair<double, QString>> reference;
    for (const Row& r : rows) {
        if (!r.eligible) continue;
        double dot = 0;
        for (int i = 0; i < dims; ++i) dot += double(r.v[i]) * query[i];
        reference.emplace_back(dot / (norm(r.v) * norm(query)), r.id);
    }
    std::sort(reference.begin(), reference.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    const QList<VectorHit> hits = index.search(query, QStringLiteral("embed-1"), true, true, 20);
    ASSERT_EQ(hits.size(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(hits[i].memoryID, reference[i].second) << i;
        EXPECT_NEAR(hits[i].score, reference[i].first, 1e-5) << i;
    }
    // Without the filters the deleted and expired memories compete too.
    const QList<VectorHit> all = index.search(query, QStringLiteral("embed-1"), false, false, 1000);
    EXPECT_EQ(all.size(), 60 - 6 - 6); // other model and other dimension stay out
    EXPECT_TRUE(index.search(query, QStringLiteral("embed-1"), true, true, 0).isEmpty());
}

TEST_F(ExactBlobVectorIndexTest, EqualScoresKeepTheScanOrder) {
    RecentMemoryStore store(path, &clock);
    ExactBlobVectorIndex index(path, &clock);
    const float same[] = {1, 1};
    const float worse[] = {1, -1};
    for (const char* id : {"a", "b", "c"}) {
        store.upsert(makePacket(QString::fromLatin1(id), QStringLiteral("h") + QString::fromLatin1(id)));
        index.upsert(QString::fromLatin1(id), QByteArray(id) == "b" ? worse : same, meta(2));
    }
    const QList<VectorHit> hits = index.search(same, QStringLiteral("embed-1"), true, true, 2);
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].memoryID, u"a");
    EXPECT_EQ(hits[1].memoryID, u"c");
    EXPECT_FLOAT_EQ(hits[0].score, 1.0f);
}

TEST_F(ExactBlobVectorIndexTest, ALargeIndexScannedInPartsGivesTheWholeScansOrder) {
    RecentMemoryStore store(path, &clock);
    ExactBlobVectorIndex index(path, &clock);
    store.upsert(makePacket(QStringLiteral("m0"), QStringLiteral("h0")));
    const float same[] = {1, 1};
    index.upsert(QStringLiteral("m0"), same, meta(2));
    // 20,000 more memories with equal vectors, but every 7th worse and every 3000th deleted: the
    // scan runs in several rowid ranges, and ties must still come out in rowid order.
    cloneMemoryRows(path, QStringLiteral("m0"), 20000, QStringLiteral("m"),
                    QStringLiteral("CASE WHEN i % 3000 = 0 THEN 'deleted' ELSE 'active' END"));
    SQLiteDatabase db = rawDatabase(path);
    const std::vector<float> unitSame = l2Normalized(same);
    const float worseRaw[] = {1, -1};
    const std::vector<float> unitWorse = l2Normalized(worseRaw);
    db.inTransaction([&] {
        SQLiteStatement st = db.prepare("INSERT INTO memory_vectors (memory_id, model, dim, normalized, embedded_at, "
                                        "text_hash, vector) VALUES (?, 'embed-1', 2, 1, '2025-01-01T00:00:00.000Z', "
                                        "'h', ?);");
        for (int i = 1; i <= 20000; ++i) {
            const std::vector<float>& v = i % 7 == 0 ? unitWorse : unitSame;
            st.reset();
            st.bind(1, QStringLiteral("m") + QString::number(i));
            st.bindBlob(2, v.data(), v.size() * sizeof(float));
            st.run();
        }
    });

    const QList<VectorHit> hits = index.search(same, QStringLiteral("embed-1"), true, true, 20000);
    QStringList expected{QStringLiteral("m0")};
    QStringList worse;
    for (int i = 1; i <= 20000; ++i)
        if (i % 3000 != 0) (i % 7 == 0 ? worse : expected) << QStringLiteral("m") + QString::number(i);
    expected << worse;
    QStringList got;
    for (const VectorHit& h : hits) got << h.memoryID;
    EXPECT_EQ(got, expected);
    const QList<VectorHit> top = index.search(same, QStringLiteral("embed-1"), true, true, 3);
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[2].memoryID, u"m2");
}

// Searches read the vectors from memory: every change to the file, through the stores, another
// connection or a new file at the path, must show in the next search exactly as a scan of the
// file gives it.
TEST_F(ExactBlobVectorIndexTest, TheNextSearchSeesEveryChangeExactlyAsAScanOfTheFile) {
    RecentMemoryStore store(path, &clock);
    ExactBlobVectorIndex index(path, &clock);
    constexpr int dims = 16;
    std::mt19937 random(11);
    std::normal_distribution<float> component;
    const auto randomVector = [&] {
        std::vector<float> v(dims);
        for (float& x : v) x = component(random);
        return v;
    };
    for (int i = 0; i < 40; ++i) {
        const QString id = QStringLiteral("m%1").arg(i);
        MemoryPacket p = makePacket(id, QStringLiteral("h%1").arg(i));
        if (i % 9 == 4) p.expiresAt = clock.now().addSecs(30);
        store.upsert(p);
        index.upsert(id, randomVector(), meta(dims));
    }
    const std::vector<float> query = randomVector();
    // The whole table read afresh: the join's filters, ties in rowid order.
    const auto scanOfTheFile = [&](bool filtered) {
        const std::vector<float> q = l2Normalized(query);
        SQLiteDatabase db = rawDatabase(path);
        SQLiteStatement st = db.prepare("SELECT v.memory_id, v.vector, r.status, r.expires_at_epoch FROM "
                                        "memory_vectors v JOIN recent_memory r ON r.memory_id = v.memory_id "
                                        "WHERE v.model = 'embed-1' AND v.dim = 16 ORDER BY v.rowid;");
        const qint64 now = RecentMemoryStore::epochSeconds(clock.now());
        std::vector<VectorHit> all;
        while (st.step()) {
            if (filtered && (st.columnText(2) != u"active" || (!st.isNull(3) && st.columnInt64(3) <= now))) continue;
            std::vector<float> v(dims);
            std::memcpy(v.data(), st.columnBlob(1).data(), sizeof(float) * dims);
            all.push_back({st.columnText(0), dotProduct(q.data(), v.data(), dims)});
        }
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
        all.resize(std::min<std::size_t>(all.size(), 10));
        return QList<VectorHit>(all.begin(), all.end());
    };
    const auto expectLikeTheFile = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(index.search(query, QStringLiteral("embed-1"), true, true, 10), scanOfTheFile(true));
        EXPECT_EQ(index.search(query, QStringLiteral("embed-1"), false, false, 10), scanOfTheFile(false));
    };
    expectLikeTheFile("first search");
    expectLikeTheFile("unchanged");

    index.upsert(QStringLiteral("m7"), query, meta(dims)); // now the best match
    expectLikeTheFile("vector replaced");
    EXPECT_EQ(index.search(query, QStringLiteral("embed-1"), true, true, 1).first().memoryID, u"m7");
    index.remove(QStringLiteral("m7"));
    expectLikeTheFile("vector removed");
    index.upsert(QStringLiteral("m7"), query, meta(dims));
    store.markDeleted({QStringLiteral("m7")}, clock.now());
    expectLikeTheFile("memory deleted");
    store.restore({QStringLiteral("m7")});
    expectLikeTheFile("memory restored");
    clock.advance(std::chrono::seconds(60)); // the expiring ones run out with no write at all
    expectLikeTheFile("expired");

    // Another connection, in another process as far as the index can tell.
    const std::vector<float> unit = l2Normalized(query);
    SQLiteDatabase other = rawDatabase(path);
    SQLiteStatement change = other.prepare("UPDATE memory_vectors SET vector = ? WHERE memory_id = 'm20';");
    change.bindBlob(1, unit.data(), unit.size() * sizeof(float));
    change.run();
    expectLikeTheFile("changed by another connection");
    other.execute("UPDATE recent_memory SET status = 'deleted' WHERE memory_id = 'm7';");
    expectLikeTheFile("deleted by another connection");
    EXPECT_EQ(index.search(query, QStringLiteral("embed-1"), true, true, 1).first().memoryID, u"m20");

    // Writers and readers side by side: each search sees one state of the file.
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) index.upsert(QStringLiteral("m%1").arg(i), randomVector(), meta(dims));
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                EXPECT_EQ(index.search(query, QStringLiteral("embed-1"), true, true, 10).size(), 10);
        });
    writer.join();
    for (std::thread& t : readers) t.join();
    expectLikeTheFile("after concurrent writes");

    // A new file at the path: the memory store starts afresh.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    EXPECT_TRUE(index.search(query, QStringLiteral("embed-1"), true, true, 10).isEmpty());
    store.upsert(makePacket(QStringLiteral("new"), QStringLiteral("h-new")));
    index.upsert(QStringLiteral("new"), randomVector(), meta(dims));
    expectLikeTheFile("new file");
    EXPECT_EQ(index.search(query, QStringLiteral("embed-1"), true, true, 10).size(), 1);
}

TEST_F(ExactBlobVectorIndexTest, WritesWaitForAnotherWritersLockInsteadOfFailing) {
    RecentMemoryStore store(path, &clock);
    store.upsert(makePacket(QStringLiteral("m"), QStringLiteral("h")));
    SQLiteDatabase other = rawDatabase(path);
    other.execute("BEGIN IMMEDIATE TRANSACTION;");
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        other.execute("COMMIT;");
    });
    const float v[] = {1, 2};
    EXPECT_NO_THROW(ExactBlobVectorIndex(path, &clock).upsert(QStringLiteral("m"), v, meta(2)));
    EXPECT_TRUE(released) << "the write went ahead while the lock was held";
    holder.join();
    EXPECT_TRUE(ExactBlobVectorIndex(path, &clock).metadata(QStringLiteral("m")));
}

TEST(VectorMath, NormalisesAndDotsLongVectors) {
    std::vector<float> v(1027);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = float(i % 7) - 3;
    const std::vector<float> unit = l2Normalized(v);
    EXPECT_NEAR(dotProduct(unit.data(), unit.data(), unit.size()), 1.0f, 1e-5);
    double reference = 0;
    for (std::size_t i = 0; i < v.size(); ++i) reference += double(v[i]) * v[i];
    EXPECT_NEAR(dotProduct(v.data(), v.data(), v.size()), reference, 1e-2);
    EXPECT_EQ(l2Normalized(std::vector<float>{0, 0, 0}), (std::vector<float>{0, 0, 0}));
}

} // namespace
} // namespace ostrel::test
