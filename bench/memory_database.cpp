// The recent memory database at 20,000 memories with 1,024-dimension vectors: the exact cosine
// top-20 with its join filters beside a plain dot-product scan of the same floats held in one
// contiguous array (both at 5,000 and 40,000 memories too; goal: at most 1.5x the plain scan),
// the keyword-candidate query, the whole memory search (limit 200, the memory page's) with each
// of its steps, and the upsert of one packet.

#include "BenchSmoke.h"
#include "history/ExactBlobVectorIndex.h"
#include "history/MemorySearchService.h"
#include "history/RecentMemoryStore.h"
#include "history/SQLiteDatabase.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

using namespace ostrel;

namespace {

constexpr int kMemories = 20'000;
constexpr int kDims = 1024;
const QString kModel = QStringLiteral("embed-bench");

[[noreturn]] void throwRaw(SQLiteFailure, const QString& message) { throw std::runtime_error(message.toStdString()); }

MemoryPacket packetNumber(int i) {
    static const char* const topics[] = {"heron",  "adapter", "invoice", "tide table",
                                         "kernel", "recipe",  "visa",    "chart"};
    MemoryPacket p;
    p.schemaVersion = 1;
    p.memoryID = QStringLiteral("mem_qa_%1").arg(i, 8, 10, QLatin1Char('0'));
    p.historyItemID = QStringLiteral("H-%1").arg(i, 8, 10, QLatin1Char('0'));
    p.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i * 60, QTimeZone::utc());
    p.source = {MemoryPacket::Source::Kind::quickAnswer, QStringLiteral("Browser"), QStringLiteral("example.org"),
                QStringLiteral("Page %1").arg(i), QStringLiteral("https://example.org/p/%1").arg(i)};
    const QString topic = QString::fromLatin1(topics[i % 8]);
    p.content.userQuestion = QStringLiteral("question %1 about the %2 on the screen").arg(i).arg(topic);
    p.content.answerSummary = QStringLiteral("A fairly long answer about the %1, number %2, with some detail. ")
                                  .arg(topic)
                                  .arg(i)
                                  .repeated(4);
    p.systemTags = {QStringLiteral("memory_layer:now"), QStringLiteral("domain:example.org")};
    if (i % 10 == 3) p.status = MemoryPacket::Status::deleted;
    if (i % 10 == 5) p.expiresAt = QDateTime::fromSecsSinceEpoch(1'600'000'000, QTimeZone::utc()); // long expired
    return p;
}

struct Fixture {
    QTemporaryDir dir;
    QString path;
    int memories;
    std::vector<float> contiguous; // the same unit vectors, row after row
    std::vector<float> query;

    explicit Fixture(int count) : memories(count) {
        path = dir.path() + QStringLiteral("/memory/recent.sqlite");
        RecentMemoryStore store(path);
        store.upsert(packetNumber(0)); // creates the schema
        ExactBlobVectorIndex index(path);
        std::mt19937 random(42);
        std::normal_distribution<float> component;
        std::vector<float> v(kDims);
        for (float& x : v) x = component(random);
        index.upsert(packetNumber(0).memoryID, v,
                     {kModel, kDims, true, QDateTime::currentDateTimeUtc(), QStringLiteral("h")});

        // The rest goes in through one transaction: one connection per row would take minutes.
        SQLiteDatabase db(path, &throwRaw);
        db.inTransaction([&] {
            SQLiteStatement row = db.prepare(
                "INSERT INTO recent_memory (memory_id, history_item_id, created_at, created_at_epoch, "
                "expires_at_epoch, "
                "source_type, user_question, answer_summary, status, packet_json) VALUES (?,?,?,?,?,?,?,?,?,?);");
            SQLiteStatement vec = db.prepare(
                "INSERT INTO memory_vectors (memory_id, model, dim, normalized, embedded_at, text_hash, vector) "
                "VALUES (?,?,?,1,'2025-01-01T00:00:00.000Z','h',?);");
            for (int i = 1; i < memories; ++i) {
                const MemoryPacket p = packetNumber(i);
                row.reset();
                row.bind(1, p.memoryID)
                    .bind(2, p.historyItemID)
                    .bind(3, RecentMemoryStore::columnDateText(p.createdAt));
                row.bind(4, RecentMemoryStore::epochSeconds(p.createdAt));
                row.bind(5, p.expiresAt ? std::optional<qint64>(RecentMemoryStore::epochSeconds(*p.expiresAt))
                                        : std::nullopt);
                row.bind(6, QStringLiteral("quick_answer"))
                    .bind(7, p.content.userQuestion)
                    .bind(8, p.content.answerSummary);
                row.bind(9, toString(p.status)).bind(10, QString::fromUtf8(memoryPacketJsonText(p)));
                row.run();
                for (float& x : v) x = component(random);
                const std::vector<float> unit = l2Normalized(v);
                vec.reset();
                vec.bind(1, p.memoryID)
                    .bind(2, kModel)
                    .bind(3, kDims)
                    .bindBlob(4, unit.data(), unit.size() * sizeof(float));
                vec.run();
            }
        });
        SQLiteStatement all = db.prepare("SELECT vector FROM memory_vectors ORDER BY rowid;");
        contiguous.reserve(std::size_t(memories) * kDims);
        while (all.step()) {
            const auto blob = all.columnBlob(0);
            const float* f = reinterpret_cast<const float*>(blob.data());
            contiguous.insert(contiguous.end(), f, f + kDims);
        }
        query.resize(kDims);
        for (float& x : query) x = component(random);
    }
};

// The database of `count` memories, made on first use and kept.
Fixture& fixture(int count = kMemories) {
    static std::map<int, std::unique_ptr<Fixture>> made;
    std::unique_ptr<Fixture>& f = made[count];
    if (!f) f = std::make_unique<Fixture>(count);
    return *f;
}

void BM_VectorSearchTop20(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    ExactBlobVectorIndex index(f.path);
    index.search(f.query, kModel, true, true, 20); // the first search reads the vectors into memory
    for (auto _ : state) {
        QList<VectorHit> hits = index.search(f.query, kModel, true, true, 20);
        benchmark::DoNotOptimize(hits);
    }
    state.counters["vectors"] = f.memories;
}
BENCHMARK(BM_VectorSearchTop20)->Arg(5'000)->Arg(kMemories)->Arg(40'000)->Unit(benchmark::kMillisecond);

// The floor: the same dot products over one contiguous array, then the same top 20.
void BM_PlainDotScanTop20(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)));
    std::vector<std::pair<float, int>> scores(std::size_t(f.memories));
    for (auto _ : state) {
        const std::vector<float> q = l2Normalized(f.query);
        for (int i = 0; i < f.memories; ++i)
            scores[std::size_t(i)] = {dotProduct(q.data(), f.contiguous.data() + std::size_t(i) * kDims, kDims), i};
        std::partial_sort(scores.begin(), scores.begin() + 20, scores.end(),
                          [](const auto& a, const auto& b) { return a.first > b.first; });
        benchmark::DoNotOptimize(scores.data());
    }
}
BENCHMARK(BM_PlainDotScanTop20)->Arg(5'000)->Arg(kMemories)->Arg(40'000)->Unit(benchmark::kMillisecond);

void BM_KeywordCandidates(benchmark::State& state) {
    Fixture& f = fixture();
    RecentMemoryStore store(f.path);
    for (auto _ : state) {
        QList<MemoryPacket> packets =
            store.searchKeywordCandidates({QStringLiteral("heron"), QStringLiteral("tide")}, 500);
        benchmark::DoNotOptimize(packets);
    }
}
BENCHMARK(BM_KeywordCandidates)->Unit(benchmark::kMillisecond);

// Answers every query with the fixture's query vector at once: the search without the network.
class FixedEmbedding final : public MemoryEmbedding {
public:
    explicit FixedEmbedding(std::vector<float> vector) : vector_(std::move(vector)) {}
    QCoro::Task<MemoryEmbedResponse> embed(QList<QString> texts, CancellationToken) override {
        MemoryEmbedResponse r;
        r.model = kModel;
        r.dimensions = kDims;
        for (qsizetype i = 0; i < texts.size(); ++i) r.embeddings << vector_;
        co_return r;
    }

private:
    std::vector<float> vector_;
};

struct SearchBench {
    FixedEmbedding embedding{fixture().query};
    MemorySearchService service{RecentMemoryStore(fixture().path), ExactBlobVectorIndex(fixture().path), embedding};
    MemorySearchQuery query;
    QList<QString> tokens;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000 + kMemories * 60, QTimeZone::utc());
    SearchBench() {
        query.text = QStringLiteral("heron tide table");
        query.limit = 200;
        tokens = MemorySearchService::tokenize(query.text);
        service.vectorScores(fixture().query, kModel, query.limit); // reads the vectors into memory
    }
};

void BM_MemorySearchWhole(benchmark::State& state) {
    SearchBench b;
    for (auto _ : state) {
        MemorySearchOutcome found = QCoro::waitFor(b.service.search(b.query, b.now));
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_MemorySearchWhole)->Unit(benchmark::kMillisecond);

void BM_MemorySearchStepVector(benchmark::State& state) {
    SearchBench b;
    for (auto _ : state) {
        QHash<QString, float> scores = b.service.vectorScores(fixture().query, kModel, b.query.limit);
        benchmark::DoNotOptimize(scores);
    }
}
BENCHMARK(BM_MemorySearchStepVector)->Unit(benchmark::kMillisecond);

void BM_MemorySearchStepKeyword(benchmark::State& state) {
    SearchBench b;
    for (auto _ : state) {
        QList<MemoryPacket> found = b.service.keywordCandidates(b.tokens, b.query);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_MemorySearchStepKeyword)->Unit(benchmark::kMillisecond);

void BM_MemorySearchStepLoadVectorHits(benchmark::State& state) {
    SearchBench b;
    const QHash<QString, float> scores = b.service.vectorScores(fixture().query, kModel, b.query.limit);
    for (auto _ : state) {
        QHash<QString, MemoryPacket> found = b.service.loadVectorHits(scores, b.query);
        benchmark::DoNotOptimize(found);
    }
    state.counters["loaded"] = double(scores.size());
}
BENCHMARK(BM_MemorySearchStepLoadVectorHits)->Unit(benchmark::kMillisecond);

void BM_MemorySearchStepScore(benchmark::State& state) {
    SearchBench b;
    const QHash<QString, float> scores = b.service.vectorScores(fixture().query, kModel, b.query.limit);
    const QHash<QString, MemoryPacket> found = MemorySearchService::candidates(
        b.service.keywordCandidates(b.tokens, b.query), b.service.loadVectorHits(scores, b.query));
    for (auto _ : state) {
        QList<MemorySearchResult> results =
            b.service.score(found, scores, b.tokens, b.query, MemorySearchMatchMode::hybrid, b.now);
        benchmark::DoNotOptimize(results);
    }
    state.counters["candidates"] = double(found.size());
}
BENCHMARK(BM_MemorySearchStepScore)->Unit(benchmark::kMillisecond);

void BM_UpsertOnePacket(benchmark::State& state) {
    Fixture& f = fixture();
    RecentMemoryStore store(f.path);
    int next = kMemories;
    for (auto _ : state) store.upsert(packetNumber(next++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpsertOnePacket)->Unit(benchmark::kMillisecond)->Iterations(bench::count(200));

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the search's coroutine is awaited on an event loop
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
