// Embedding memories: the ingestor's batches, retries and failures, and the namespace backfill
// that drives it, against a scripted backend on the manual clock.

#include "history/MemoryEmbeddingBackfill.h"
#include "history/MemoryVectorIngestor.h"

#include "history/MemoryEmbeddingTestSupport.h"
#include "history/MemoryEmbeddingText.h"
#include "runtime/UserDefaults.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

const QList<Clock::Duration> kDelays{250ms, 500ms, 1000ms};

class MemoryVectorIngestionTest : public MemoryPipelineTest {
protected:
    MemoryIngestResult ingest(const QList<MemoryPacket>& packets, int batchSize, bool force,
                              CancellationToken token = {}, std::function<bool()> stillCurrent = {}) {
        MemoryVectorIngestor ingestor(*backend, index);
        return *drive([&] { return ingestor.ingest(packets, batchSize, force, kDelays, token, stillCurrent); })->value;
    }
    qsizetype vectorCount() const {
        return scalar(store.dbURL(), QStringLiteral("SELECT count(*) FROM memory_vectors;")).toLongLong();
    }
};

TEST_F(MemoryVectorIngestionTest, UpToDateDeletedAndEmptyListsSendNothing) {
    QList<MemoryPacket> packets = storePackets(3);
    EXPECT_EQ(ingest({}, 64, false), (MemoryIngestResult{0, false}));
    EXPECT_EQ(ingest(packets, 64, false), (MemoryIngestResult{3, false}));
    EXPECT_EQ(backend->embedCalls.size(), 1);

    EXPECT_EQ(ingest(packets, 64, false), (MemoryIngestResult{0, false})) << "same text hash";
    packets[1].status = MemoryPacket::Status::deleted;
    packets[2].content.answerSummary = QStringLiteral("changed");
    EXPECT_EQ(ingest(packets, 64, false), (MemoryIngestResult{1, false}));
    EXPECT_EQ(backend->embedCalls.last().size(), 1);
    EXPECT_EQ(ingest(packets, 64, true), (MemoryIngestResult{2, false})) << "force embeds matching ones again";

    const auto metadata = index.metadata(packets[2].memoryID);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->model, QStringLiteral("text-embed-1"));
    EXPECT_EQ(metadata->dimensions, 4);
    EXPECT_EQ(metadata->textHash, MemoryEmbeddingText(packets[2]).textHash);
    EXPECT_LE(metadata->embeddedAt, clock().now());
    EXPECT_GE(metadata->embeddedAt, utcDate("2025-01-01T00:00:00Z").addYears(-2));
}

TEST_F(MemoryVectorIngestionTest, BatchesByCountAndBytes) {
    QList<MemoryVectorIngestor::Pending> items;
    for (int i = 0; i < 30; ++i) items << MemoryVectorIngestor::Pending{packet(i), QString(7000, QLatin1Char('x')), {}};
    for (qsizetype maxItems : {25, 64}) {
        const auto batches = MemoryVectorIngestor::makeBatches(items, maxItems, 180000);
        ASSERT_EQ(batches.size(), 2);
        EXPECT_EQ(batches[0].size(), 25);
        EXPECT_EQ(batches[1].size(), 5);
    }
    items = {MemoryVectorIngestor::Pending{packet(0), QString(200000, QLatin1Char('x')), {}}, items[0]};
    EXPECT_EQ(MemoryVectorIngestor::makeBatches(items, 64, 180000).size(), 2) << "an oversized text goes alone";

    ingest(storePackets(3), 0, false);
    EXPECT_EQ(backend->embedCalls.size(), 3) << "a batch size below 1 is 1";
}

TEST_F(MemoryVectorIngestionTest, QuotaHaltsAtOnceOtherFailuresSkipTheBatch) {
    const QList<MemoryPacket> packets = storePackets(3);
    backend->embedSteps = {FakeMemoryBackend::replying(QStringLiteral("m")), FakeMemoryBackend::failing(402)};
    EXPECT_EQ(ingest(packets, 1, false), (MemoryIngestResult{1, true}));
    EXPECT_EQ(backend->embedCalls.size(), 2) << "not retried, third batch never sent";
    QList<QJsonObject> logged = embedFailures();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].value("reason").toString(), QStringLiteral("quota_exhausted_batch_halted"));
    EXPECT_EQ(logged[0].value("written").toInt(), 1);

    backend->embedCalls.clear();
    for (int i = 0; i < 4; ++i) backend->embedSteps.push_back(FakeMemoryBackend::failing(503));
    backend->embedSteps.push_back(FakeMemoryBackend::replying(QStringLiteral("m"), 1));
    const QDateTime start = clock().now();
    EXPECT_EQ(ingest(packets, 2, true), (MemoryIngestResult{0, false}));
    EXPECT_EQ(backend->embedCalls.size(), 5) << "four attempts, then the next batch";
    EXPECT_GE(start.msecsTo(clock().now()), 1750);
    logged = embedFailures();
    ASSERT_EQ(logged.size(), 3);
    EXPECT_EQ(logged[1].value("reason").toString(), QStringLiteral("embed_call_failed"));
    EXPECT_EQ(logged[1].value("attempts").toInt(), 4);
    EXPECT_FALSE(logged[1].value("error").toString().isEmpty());
    EXPECT_EQ(logged[2].value("reason").toString(), QStringLiteral("count_mismatch"));
    EXPECT_EQ(logged[2].value("expected").toInt(), 1);
    EXPECT_EQ(logged[2].value("got").toInt(), 0);
    EXPECT_EQ(vectorCount(), 1);
}

TEST_F(MemoryVectorIngestionTest, ModelNamesAreKeptTrimmedAndCompareTrimmed) {
    const QList<MemoryPacket> packets = storePackets(1);
    backend->embedSteps = {FakeMemoryBackend::replying(QStringLiteral(" m2 \n"))};
    ingest(packets, 64, false);
    EXPECT_EQ(UserDefaults::standard().stringForKey(kEmbedModelKey), QStringLiteral("m2"));
    EXPECT_EQ(storedEmbedModel(), QStringLiteral("m2"));
    storeEmbedModel(QStringLiteral("   "));
    EXPECT_EQ(storedEmbedModel(), QStringLiteral("m2"));

    const MemoryVectorBackfill backfill(store, index, *backend);
    EXPECT_FALSE(backfill.needsEmbedding(packets[0], storedEmbedModel())) << "no re-embedding for a blank";
    EXPECT_FALSE(backfill.needsEmbedding(packets[0], std::nullopt));
    EXPECT_TRUE(backfill.needsEmbedding(packets[0], QStringLiteral("m3")));
    EXPECT_TRUE(backfill.needsEmbedding(packet(7), std::nullopt)) << "no vector";
}

TEST_F(MemoryVectorIngestionTest, CancellationAndAnAccountSwitchEndTheRunAtOnce) {
    const QList<MemoryPacket> packets = storePackets(2);
    CancellationToken token;
    backend->embedSteps = {FakeMemoryBackend::failing(503)};
    MemoryVectorIngestor ingestor(*backend, index);
    auto run = startTask([&] { return ingestor.ingest(packets, 1, false, kDelays, token); });
    ASSERT_TRUE(waitUntil([&] { return backend->embedCalls.size() == 1; }));
    clock().advance(100ms); // inside the first retry delay
    token.cancel();
    finish(run);
    EXPECT_EQ(*run->value, (MemoryIngestResult{0, false}));
    EXPECT_EQ(backend->embedCalls.size(), 1) << "no retry, no second batch";
    EXPECT_TRUE(embedFailures().isEmpty());

    backend->embedCalls.clear();
    backend->delay = 1s;
    bool current = true;
    auto switched = startTask([&] { return ingestor.ingest(packets, 1, false, kDelays, {}, [&] { return current; }); });
    ASSERT_TRUE(waitUntil([&] { return backend->embedCalls.size() == 1; }));
    current = false; // the account changes while the first batch is out
    finish(switched);
    EXPECT_EQ(switched->value->written, 0);
    EXPECT_EQ(backend->embedCalls.size(), 1);
    EXPECT_EQ(vectorCount(), 0);
}

// ---- The namespace backfill ----------------------------------------------------------------------

class MemoryBackfillTest : public MemoryPipelineTest {
protected:
    void backfill() {
        drive([&] { return backfillMemoryVectors(ns); });
    }
    QStringList sentIDs(qsizetype call) const {
        QStringList ids;
        for (const QString& text : backend->embedCalls[call])
            for (const QString& line : text.split(QLatin1Char('\n')))
                if (line.startsWith(QLatin1String("Question: "))) ids << line.mid(22);
        return ids;
    }
};

TEST_F(MemoryBackfillTest, EmptyMemorySendsOnlyTheProbe) {
    backfill();
    ASSERT_EQ(backend->embedCalls.size(), 1);
    EXPECT_EQ(backend->embedCalls[0], QList<QString>{QStringLiteral("__ostrel_model_probe__")});
    EXPECT_EQ(storedEmbedModel(), QStringLiteral("text-embed-1"));
}

TEST_F(MemoryBackfillTest, BatchesOf64NewestFirstWithAPauseAfterEach) {
    storePackets(130);
    const Clock::Duration start = clock().uptime();
    backfill();
    const Clock::Duration end = clock().uptime();
    ASSERT_EQ(backend->embedCalls.size(), 4);
    EXPECT_EQ(backend->embedCalls[1].size(), 64);
    EXPECT_EQ(sentIDs(1).first(), QStringLiteral("mem_qa_129"));
    EXPECT_EQ(backend->embedCalls[2].size(), 64);
    EXPECT_EQ(sentIDs(3), (QStringList{QStringLiteral("mem_qa_1"), QStringLiteral("mem_qa_0")}));
    // Virtual time also moves while the pool stores vectors, so only the least gap is certain.
    const QList<Clock::Duration>& at = backend->embedTimes;
    EXPECT_EQ(at[0], start);
    for (qsizetype i = 2; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 50ms);
    EXPECT_GE(end - at[3], 50ms) << "the last batch is followed by a pause too";
    EXPECT_EQ(scalar(store.dbURL(), QStringLiteral("SELECT count(*) FROM memory_vectors;")), QStringLiteral("130"));
}

TEST_F(MemoryBackfillTest, QuotaHaltLogsHowFarItGot) {
    storePackets(130);
    backend->embedSteps = {FakeMemoryBackend::replying(QStringLiteral("m")),
                           FakeMemoryBackend::replying(QStringLiteral("m")), FakeMemoryBackend::failing(402)};
    backfill();
    EXPECT_EQ(backend->embedCalls.size(), 3);
    const QList<QJsonObject> logged = embedFailures();
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(logged[1].value("reason").toString(), QStringLiteral("backfill_halted_quota_exhausted"));
    EXPECT_EQ(logged[1].value("done").toInt(), 128);
    EXPECT_EQ(logged[1].value("total").toInt(), 130);
}

TEST_F(MemoryBackfillTest, ANewModelOrAChangedTextMakesACandidate) {
    QList<MemoryPacket> packets = storePackets(3);
    backfill();
    ASSERT_EQ(backend->embedCalls.size(), 2);

    backend->defaultModel = QStringLiteral("text-embed-2");
    backfill();
    ASSERT_EQ(backend->embedCalls.size(), 4) << "every vector of the old model";
    EXPECT_EQ(backend->embedCalls[3].size(), 3);
    EXPECT_EQ(storedEmbedModel(), QStringLiteral("text-embed-2"));

    packets[1].content.answerSummary = QStringLiteral("edited");
    store.upsert(packets[1]);
    backend->embedSteps = {FakeMemoryBackend::failing(503)};
    backfill();
    ASSERT_EQ(backend->embedCalls.size(), 6) << "a failed probe leaves the stored model in charge";
    EXPECT_EQ(sentIDs(5), QStringList{QStringLiteral("mem_qa_1")});
}

TEST_F(MemoryBackfillTest, HiddenAndDeletedMemoriesAreNeverEmbedded) {
    storePackets(3);
    store.setMCPVisibility({QStringLiteral("mem_qa_0")}, MemoryPacket::MCPVisibility::hidden);
    store.markDeleted({QStringLiteral("mem_qa_1")}, clock().now());
    backfill();
    ASSERT_EQ(backend->embedCalls.size(), 2);
    EXPECT_EQ(sentIDs(1), QStringList{QStringLiteral("mem_qa_2")});
}

TEST_F(MemoryBackfillTest, AnAccountSwitchStopsTheRun) {
    storePackets(65);
    auto run = startTask([&] { return backfillMemoryVectors(ns); });
    ASSERT_TRUE(waitUntil([&] { return backend->embedCalls.size() == 2; }));
    CurrentNamespace::shared().set(Namespace::user(kOtherUser));
    finish(run);
    EXPECT_EQ(backend->embedCalls.size(), 2);
}

TEST_F(MemoryBackfillTest, ANewMemoryIsEmbeddedOnceWhileItsTextStands) {
    const MemoryPacket p = storePackets(1)[0];
    drive([&] { return embedMemoryPacket(p, ns); });
    drive([&] { return embedMemoryPacket(p, ns); });
    EXPECT_EQ(backend->embedCalls.size(), 1);
    EXPECT_TRUE(index.metadata(p.memoryID));
}

TEST(MemoryBackfillChunks, SplitsInOrder) {
    QList<MemoryPacket> packets;
    for (int i = 0; i < 5; ++i) packets << makePacket(QString::number(i), QString::number(i));
    const auto chunks = chunked(packets, 2);
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks[2].size(), 1);
    EXPECT_EQ(chunks[2][0].memoryID, QStringLiteral("4"));
    EXPECT_TRUE(chunked({}, 64).isEmpty());
}

} // namespace
} // namespace ostrel::test
