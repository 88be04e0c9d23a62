// The paper lane's material assembly against the stand-in plug-in on the loopback port: 40
// candidate regions of one paper, each resolved and the first ones cropped with crop times that
// differ by region. Reports the whole assembly, the slowest single crop, their ratio (the
// concurrency window should keep it under 1.5), and the process's peak memory.

#include "BenchSmoke.h"
#include "quickanswer/ZoteroMaterialAssembler.h"
#include "runtime/AppPaths.h"
#include "support/quickanswer/FakeZoteroPlugin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

constexpr int kRegions = 40;

// Crop time of a region: 60 to 240 ms. Every fifth region is a paragraph (resolved, not cropped).
std::chrono::milliseconds cropDelay(qint64 region) { return std::chrono::milliseconds(60 + ((region + 2) * 37) % 181); }

void BM_AssembleFortyRegions(benchmark::State& state) {
    test::FakeZoteroPlugin plugin;
    const QJsonObject crop = test::FakeZoteroPlugin::cropReply(480, 320);
    plugin.respond(QStringLiteral("/ostrel/resolve"), [](const QUrlQuery& q) {
        const qint64 region = q.queryItemValue(QStringLiteral("pageIndex")).toLongLong();
        QJsonObject hit{
            {QStringLiteral("found"), true},
            {QStringLiteral("type"), region % 5 == 4 ? QStringLiteral("paragraph") : QStringLiteral("table")},
            {QStringLiteral("pageRects"), QJsonArray{QJsonArray{region, 10, 10, 200, 100 + region}}},
            {QStringLiteral("textPreview"), QStringLiteral("Region %1").arg(region)}};
        const QJsonObject reply{{QStringLiteral("ok"), true}, {QStringLiteral("hit"), hit}};
        return test::FakeZoteroPlugin::Response::json(200, QJsonDocument(reply).toJson()).after(15ms);
    });
    plugin.respond(QStringLiteral("/ostrel/crop"), [crop](const QUrlQuery& q) {
        return test::FakeZoteroPlugin::Response::json(200, QJsonDocument(crop).toJson())
            .after(cropDelay(q.queryItemValue(QStringLiteral("pageIndex")).toLongLong()));
    });
    SystemClock clock;
    const auto client = plugin.client(&clock);
    const ZoteroMaterialAssembler assembler = ZoteroMaterialAssembler::bound(*client, &clock);

    QList<ZoteroReferent> referents;
    DocumentCandidate doc;
    doc.identity = {1, QStringLiteral("PDF1")};
    doc.item.key = QStringLiteral("ITEM1");
    doc.item.libraryID = 1;
    doc.item.title = QStringLiteral("Paper");
    doc.attachment = {QStringLiteral("PDF1"), QStringLiteral("paper.pdf")};
    for (int i = 0; i < kRegions; ++i) {
        ZoteroReferent r;
        r.id = QStringLiteral("region-%1").arg(i);
        r.document = doc;
        r.target.source = ZoteroLaneTarget::Source::anchor;
        r.target.pageIndex = i;
        r.target.x = 50;
        r.target.y = 50;
        referents.append(r);
    }

    double slowestCropMs = 0;
    for (int i = 0; i < assembler.budget.maximumCrops; ++i)
        slowestCropMs = std::max(slowestCropMs, double(cropDelay(i).count()) + 15);
    double worstRatio = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::optional<ZoteroMaterialAssembly> result;
        auto handle = spawn([&]() -> QCoro::Task<void> {
            auto assembling = assembler.assemble(referents, {doc}, {}, std::nullopt);
            result = co_await std::move(assembling);
        });
        while (!handle.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        if (!result || !result->ready) state.SkipWithError("the assembly gave no bundle");
        worstRatio = std::max(worstRatio, ms / slowestCropMs);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["slowest_crop_ms"] = slowestCropMs;
    state.counters["worst_total_over_slowest_crop"] = worstRatio;
    state.counters["peak_rss_mib"] = double(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_AssembleFortyRegions)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::count(20));

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, QFile::encodeName(home.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppPaths::setTestRoot(home.path());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
