// The history index of 10,000 items: loading it (read, decode, repair check), saving it, and a
// search over its timeline. Targets: load <= 150 ms, search <= 20 ms.
// The resident memory a loaded history holds per item, against the index's size on disk:
// target at most 2x the file. And what one change costs the GUI thread at 100,000 items.

#include "BenchSmoke.h"
#include "account/StateFileWriter.h"
#include "history/HistoryStore.h"
#include "runtime/Clock.h"
#include "runtime/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <memory>
#include <unistd.h>

using namespace ostrel;

namespace {

constexpr int kItems = 10000;

struct Fixture {
    QTemporaryDir dir;
    ManualClock clock;
    DiskStateFileWriter writer;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<HistoryStore> store;
};

Fixture* fixture = nullptr;

HistoryItem sampleItem(int n, const QDateTime& start) {
    const QDateTime at = start.addSecs(-qint64(n) * 600);
    const QString words = QStringLiteral("meeting notes about the quarterly roadmap and the launch plan ");
    if (n % 2 == 0) {
        HistoryItem item =
            HistoryItem::make(HistoryItem::ItemType::qa, QStringLiteral("What does section %1 say?").arg(n), at);
        item.answer = words.repeated(10);
        item.url = QStringLiteral("https://example.com/docs/%1").arg(n % 50);
        QuickAnswerContextEnvelope envelope;
        envelope.schemaVersion = 1;
        envelope.sessionId = QStringLiteral("session-%1").arg(n / 4);
        envelope.rawQuestion = item.text;
        envelope.refinedQuestion = QStringLiteral("Summarise section %1 of the document").arg(n);
        QuickAnswerEvidenceItem evidence;
        evidence.id = QStringLiteral("e-%1").arg(n);
        evidence.kind = QStringLiteral("selected_text");
        evidence.textPreview = words.repeated(3);
        envelope.evidenceItems = QList<QuickAnswerEvidenceItem>{evidence, evidence};
        item.quickAnswerContextEnvelope = envelope;
        QuickAnswerDeliveryRecord delivery;
        delivery.attemptID = QUuid::createUuid();
        delivery.stage = QuickAnswerDeliveryRecord::Stage::completed;
        delivery.startedAt = at; // a record without its start and update times cannot be stored
        delivery.updatedAt = at.addSecs(8);
        delivery.submittedAt = at;
        delivery.acceptedAt = at.addSecs(1);
        delivery.finishedAt = at.addSecs(8);
        QuickAnswerDeliveryRecord::Destination destination;
        destination.conversationID = QStringLiteral("conversation-%1").arg(n / 6);
        delivery.destination = destination;
        item.quickAnswerDelivery = delivery;
        item.quickAnswerStatus = QuickAnswerHistoryStatus::completed;
        return item;
    }
    HistoryItem item = HistoryItem::make(HistoryItem::ItemType::transcript, words.repeated(3), at);
    item.duration = 12.5;
    item.windowTitle = QStringLiteral("Editor");
    item.deliveryText = item.text;
    DictalineContext context;
    context.appName = QStringLiteral("Editor");
    context.windowTitle = QStringLiteral("notes.md");
    item.dictalineContext = context;
    SerializedDLMaterial shot;
    shot.materialID = QStringLiteral("9F0C0000-0000-4000-8000-000000000000");
    shot.capturedAt = 1.25;
    shot.kind = SerializedDLMaterial::Kind::screenshot;
    shot.filePath = QStringLiteral("screenshot_0.png");
    item.serializedMaterials = QList<SerializedDLMaterial>{shot};
    item.transcriptStatus = TranscriptHistoryStatus::completed;
    return item;
}

bool setUp() {
    fixture = new Fixture;
    if (!fixture->dir.isValid()) return false;
    fixture->defaults = std::make_unique<UserDefaults>(fixture->dir.filePath(QStringLiteral("defaults.json")));
    auto access = std::make_shared<SandboxedFileAccess>(fixture->dir.filePath(QStringLiteral("ns")));
    fixture->store = std::make_unique<HistoryStore>(Namespace::preLoginInstall(), access, &fixture->writer,
                                                    &fixture->clock, fixture->defaults.get());
    QList<HistoryItem> items;
    for (int n = 0; n < kItems; ++n) items.append(sampleItem(n, fixture->clock.now()));
    fixture->store->items.set(std::move(items));
    return fixture->store->saveIndex() && QFileInfo(fixture->store->indexPath()).size() > 0;
}

void BM_LoadIndex10k(benchmark::State& state) {
    for (auto _ : state) {
        fixture->store->loadIndex();
        benchmark::DoNotOptimize(fixture->store->items->size());
    }
    state.counters["bytes"] = double(QFileInfo(fixture->store->indexPath()).size());
}
BENCHMARK(BM_LoadIndex10k)->Unit(benchmark::kMillisecond);

void BM_SaveIndex10k(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(fixture->store->saveIndex());
}
BENCHMARK(BM_SaveIndex10k)->Unit(benchmark::kMillisecond);

void BM_SearchTimeline10k(benchmark::State& state) {
    const QList<HistoryItem> items = fixture->store->items.get();
    for (auto _ : state) {
        auto rows = HistoryStore::buildTimelineRows(items, std::nullopt, QStringLiteral("Section 4242"));
        benchmark::DoNotOptimize(rows.size());
    }
}
BENCHMARK(BM_SearchTimeline10k)->Unit(benchmark::kMillisecond);

void BM_RecentRows10k(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(fixture->store->timelineRows(5).size());
}
BENCHMARK(BM_RecentRows10k)->Unit(benchmark::kMillisecond);

// Resident bytes of the process, after handing freed heap back to the system.
double residentBytes() {
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) : 0;
}

// A second store opened on the fixture's index: how much its loaded list keeps resident.
void BM_ResidentMemory10k(benchmark::State& state) {
    const double indexBytes = double(QFileInfo(fixture->store->indexPath()).size());
    double growth = 0;
    for (auto _ : state) {
        const double before = residentBytes();
        auto access = std::make_shared<SandboxedFileAccess>(fixture->dir.filePath(QStringLiteral("ns")));
        auto store = std::make_unique<HistoryStore>(Namespace::preLoginInstall(), access, &fixture->writer,
                                                    &fixture->clock, fixture->defaults.get());
        growth = residentBytes() - before;
        benchmark::DoNotOptimize(store->items->size());
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["rss_per_item"] = growth / kItems;
    state.counters["index_per_item"] = indexBytes / kItems;
    state.counters["rss_over_index"] = indexBytes > 0 ? growth / indexBytes : 0;
}
BENCHMARK(BM_ResidentMemory10k)->Unit(benchmark::kMillisecond)->Iterations(bench::count(3));

// One change of one item in a history of 100,000: the time the GUI thread spends on it.
void BM_ChangeOneItem100k(benchmark::State& state) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    auto access = std::make_shared<SandboxedFileAccess>(dir.filePath(QStringLiteral("ns")));
    HistoryStore store(Namespace::preLoginInstall(), access, &fixture->writer, &fixture->clock, &defaults);
    QList<HistoryItem> items;
    for (int n = 0; n < 10 * kItems; ++n) items.append(sampleItem(n, fixture->clock.now()));
    const QUuid id = items.at(5).id;
    store.items.set(std::move(items));
    store.saveIndex();
    int n = 0;
    for (auto _ : state) {
        store.updateAnswer(id, QStringLiteral("answer %1").arg(++n));
        state.PauseTiming();
        store.saveIndex(); // the write itself, off the clock
        state.ResumeTiming();
    }
    state.counters["bytes"] = double(QFileInfo(store.indexPath()).size());
}
BENCHMARK(BM_ChangeOneItem100k)->Unit(benchmark::kMillisecond)->Iterations(bench::count(5));

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "could not write the history index\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete fixture;
    return 0;
}
