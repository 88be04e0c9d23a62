// The dashboard over 10,000 stored items: its five figures and the five newest rows, as one
// drawing of the page computes them, the pool's share and the GUI thread's (target: 30 ms
// together).

#include "account/Namespace.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "runtime/AppPaths.h"
#include "runtime/Calendar.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "ui/pages/DashboardFigures.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;
using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<HistoryStore> filledStore() {
    auto store =
        std::make_unique<HistoryStore>(Namespace::user(QUuid::fromString(u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEE0D0B"_s)));
    QList<HistoryItem> items;
    const QDateTime now = Clock::shared().now();
    for (int i = 0; i < 10000; ++i) {
        const auto type = i % 3 == 0 ? HistoryItem::ItemType::transcript
                                     : (i % 3 == 1 ? HistoryItem::ItemType::qa : HistoryItem::ItemType::prompt);
        HistoryItem item = HistoryItem::make(type, u"Stored line number %1"_s.arg(i), now.addSecs(-60 * i));
        if (i % 4 == 0) item.duration = 12.5 + i % 40;
        if (type == HistoryItem::ItemType::qa) {
            QuickAnswerContextEnvelope envelope;
            envelope.conversationGroupId = u"conv-%1"_s.arg(i / 9);
            item.quickAnswerContextEnvelope = envelope;
            item.answer = u"An answer to question %1"_s.arg(i);
        }
        items.append(item);
    }
    store->items.set(items);
    return store;
}

// What the pool does for one drawing of the page: counts, trends, durations and the newest rows.
void BM_StatsOffTheGuiThread(benchmark::State& state) {
    const auto store = filledStore();
    const QList<HistoryItem> snapshot = store->itemsSnapshot();
    const QDateTime cutoff = DashboardStats::trendCutoff(Clock::shared().now(), Calendar::current());
    for (auto _ : state) {
        const DashboardStats stats = DashboardStats::compute(snapshot, cutoff);
        benchmark::DoNotOptimize(stats.totalSeconds + double(stats.recent.size()));
    }
}

// What stays on the GUI thread: the snapshot taken, and the texts made from the pool's numbers.
void BM_GuiThreadShare(benchmark::State& state) {
    const auto store = filledStore();
    const DashboardStats stats = DashboardStats::compute(
        store->itemsSnapshot(), DashboardStats::trendCutoff(Clock::shared().now(), Calendar::current()));
    for (auto _ : state) {
        const QList<HistoryItem> snapshot = store->itemsSnapshot();
        const DashboardFigures figures = DashboardFigures::make(stats, true, Loc::shared());
        const QList<DashboardRecentRow> rows = dashboardRecentRows(stats.recent, Loc::shared());
        benchmark::DoNotOptimize(figures.totalUsage.size() + rows.size() + snapshot.size());
    }
}

BENCHMARK(BM_StatsOffTheGuiThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiThreadShare)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Settings and history in a throwaway folder, never this user's.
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
