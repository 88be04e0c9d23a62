// The memory page over 20,000 memories: building the page to its first paint (target: 200 ms)
// and a search from the typed query to the results on the page (target: 50 ms), through the
// search service with the page's weights. Offscreen; the query embedding is unavailable, as on a
// machine without the backend, so the search runs on keywords.

#include "account/Namespace.h"
#include "history/HistoryStore.h"
#include "history/MemoryBackend.h"
#include "history/RecentMemoryStore.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "ui/MemoryRevealRequest.h"
#include "ui/memory/MemoryView.h"

#include <QApplication>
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
    QCoro::Task<ProfileDigestData> profileDigest(ProfileDigestRequest) override { co_return ProfileDigestData{}; }
};

struct Fixture {
    std::unique_ptr<HistoryStore> store;
    NoEmbedding backend;
    MemoryRevealRequest reveal;

    Fixture() : store(std::make_unique<HistoryStore>(Namespace::user(kUser))) {
        RecentMemoryStore memory(store->ns());
        const QDateTime now = Clock::shared().now();
        const QStringList domains{u"www.youtube.com"_s, u"en.wikipedia.org"_s, u"docs.example.com"_s, QString()};
        for (int i = 0; i < 20000; ++i) {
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
            memory.upsert(p);
        }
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
        page.state().reload();
        page.refresh();
        page.render(&image);
    }
}

void BM_SearchToResults(benchmark::State& state) {
    Fixture& f = fixture();
    MemoryView page(f.deps());
    page.resize(900, 760);
    page.state().reload();
    page.state().setViewMode(MemoryViewMode::search);
    int i = 0;
    for (auto _ : state) {
        page.state().setSearchText(i++ % 2 ? u"heron topic 4"_s : u"answer topic 42"_s);
        while (page.state().isSearching()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        page.refresh();
        benchmark::DoNotOptimize(page.state().searchResults().size());
    }
}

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
