// The memory page over 20,000 memories: building the page to its first paint (target: 200 ms)
// and a search from the typed query to the results on the page (target: 50 ms), through the
// search service with the page's weights. Offscreen; the query embedding is unavailable, as on a
// machine without the backend, so the search runs on keywords.

#include "account/Namespace.h"
#include "history/HistoryStore.h"
#include "history/MemoryBackend.h"
#include "history/RecentMemoryStore.h"
#include "history/SQLiteDatabase.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "ui/memory/MemoryRevealRequest.h"
#include "ui/memory/MemoryView.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;
using namespace Qt::StringLiterals;

namespace {

const QUuid kUser = QUuid::fromString(u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEE0B31"_s);

class NoEmbedding final : public MemoryBackend {
public:
    QCoro::Task<MemoryEmbedResponse> embed(QList<QString>, CancellationToken) override {
        throw std::runtime_error("offline");
        co_return MemoryEmbedResponse{};
    }
    QCoro::Task<OrganizerOutput> organizeMemory(MemoryPacket, std::optional<QString>) override {
        co_return OrganizerOutput{};
    }
    QCoro::Task<ProfileDigestData> profileDigest(ProfileDigestRequest, CancellationToken) override {
        co_return ProfileDigestData{};
    }
};

[[noreturn]] void throwRaw(SQLiteFailure, const QString& message) { throw std::runtime_error(message.toStdString()); }

MemoryPacket packetNumber(int i, const QDateTime& now) {
    static const QStringList domains{u"www.youtube.com"_s, u"en.wikipedia.org"_s, u"docs.example.com"_s, QString()};
    MemoryPacket p;
    p.schemaVersion = 1;
    p.memoryID = u"mem-%1"_s.arg(i);
    p.historyItemID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    p.createdAt = now.addSecs(-60 * i);
    const QString domain = domains[i % domains.size()];
    if (!domain.isEmpty()) p.source.domain = domain;
    p.source.title = u"Source page %1"_s.arg(i % 311);
    p.content.userQuestion = u"Question %1 about topic %2"_s.arg(i).arg(i % 97);
    p.content.answerSummary = u"An answer on topic %1 with heron notes %2"_s.arg(i % 97).arg(i % 13);
    OrganizerOutput organizer;
    organizer.title = u"Memory %1"_s.arg(i);
    organizer.semanticTags = {u"topic-%1"_s.arg(i % 97), u"area %1"_s.arg(i % 11)};
    p.organizer = organizer;
    p.organizerStatus = MemoryPacket::OrganizerStatus::done;
    return p;
}

struct Fixture {
    std::unique_ptr<HistoryStore> store;
    NoEmbedding backend;
    MemoryRevealRequest reveal;

    Fixture() : store(std::make_unique<HistoryStore>(Namespace::user(kUser))) {
        RecentMemoryStore memory(store->ns());
        const QDateTime now = Clock::shared().now();
        memory.upsert(packetNumber(0, now)); // creates the schema
        // The rest goes in through one transaction: one connection per row would take minutes.
        SQLiteDatabase db(memory.dbURL(), &throwRaw);
        db.inTransaction([&] {
            SQLiteStatement row = db.prepare(
                "INSERT INTO recent_memory (memory_id, history_item_id, created_at, created_at_epoch, source_type, "
                "source_domain, source_title, user_question, answer_summary, title, semantic_tags, status, "
                "organizer_status, mcp_visibility, packet_json) VALUES (?,?,?,?,?,?,?,?,?,?,?,'active','done',"
                "'visible',?);");
            for (int i = 1; i < 20000; ++i) {
                const MemoryPacket p = packetNumber(i, now);
                row.reset();
                row.bind(1, p.memoryID)
                    .bind(2, p.historyItemID)
                    .bind(3, RecentMemoryStore::columnDateText(p.createdAt));
                row.bind(4, RecentMemoryStore::epochSeconds(p.createdAt)).bind(5, u"quick_answer"_s);
                row.bind(6, p.source.domain).bind(7, p.source.title);
                row.bind(8, p.content.userQuestion).bind(9, p.content.answerSummary).bind(10, p.organizer->title);
                row.bind(11, u"[\"%1\"]"_s.arg(p.organizer->semanticTags.join(u"\",\""_s)));
                row.bind(12, QString::fromUtf8(memoryPacketJsonText(p)));
                row.run();
            }
        });
    }

    MemoryViewState::Dependencies deps() {
        MemoryViewState::Dependencies d;
        HistoryStore* raw = store.get();
        d.store = [raw] { return raw; };
        d.backend = &backend;
        d.embedder = &backend;
        d.revealRequest = &reveal;
        d.autoOrganize = false;
        d.maintenance = false;
        return d;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_OpenToFirstPaint(benchmark::State& state) {
    Fixture& f = fixture();
    QImage image(QSize(900, 760), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        MemoryView page(f.deps());
        page.resize(900, 760);
        QCoro::waitFor(page.state().reload());
        page.refresh();
        page.render(&image);
    }
}

void BM_SearchToResults(benchmark::State& state) {
    Fixture& f = fixture();
    MemoryView page(f.deps());
    page.resize(900, 760);
    QCoro::waitFor(page.state().reload());
    page.state().setViewMode(MemoryViewMode::search);
    int i = 0;
    for (auto _ : state) {
        page.state().setSearchText(i++ % 2 ? u"heron topic 4"_s : u"answer topic 42"_s);
        while (page.state().isSearching()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        page.refresh();
        benchmark::DoNotOptimize(page.state().searchResults().size());
    }
}

// The parts of the first paint: loading the lists (off the GUI thread, to their end), deriving
// the filters and groups, drawing.
void BM_Reload(benchmark::State& state) {
    Fixture& f = fixture();
    MemoryViewState s(f.deps());
    for (auto _ : state) QCoro::waitFor(s.reload());
}
void BM_Derived(benchmark::State& state) {
    Fixture& f = fixture();
    MemoryViewState s(f.deps());
    QCoro::waitFor(s.reload());
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.sourceBuckets().size());
        benchmark::DoNotOptimize(s.tagFacets().size());
        benchmark::DoNotOptimize(s.sourceGroups().size());
    }
}
void BM_Refresh(benchmark::State& state) {
    Fixture& f = fixture();
    MemoryView page(f.deps());
    page.resize(900, 760);
    QCoro::waitFor(page.state().reload());
    for (auto _ : state) page.refresh();
}
BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Derived)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchToResults)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Settings and memories in a throwaway folder, never this user's.
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    ServiceRegistry::instance().install<UserDefaults>(
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.json"))));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ServiceRegistry::instance().reset();
    return 0;
}
