// One selection capture on the GUI thread with the script cache warm (the browser strategy
// answers from the cache: a lock and a look-up), and one polling tick of the capture
// coordinator that holds the selections of 20 windows, on the simulated desktop.

#include "capture/SelectionCaptureCoordinator.h"
#include "capture/SelectionStrategy.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"

#include <QApplication>
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;

namespace {

struct World {
    std::shared_ptr<SimDesktop> desktop = std::make_shared<SimDesktop>();
    qint64 pid = 0;
    SimElementId field = 0;

    World() {
        desktop->install();
        pid = desktop->launch(QStringLiteral("com.google.Chrome"), QStringLiteral("Chrome"));
        const quint32 window = desktop->addWindow(pid, CGRect(0, 0, 1200, 800), QStringLiteral("Page"));
        field = desktop->addTextField(desktop->windowElement(window), CGRect(10, 10, 400, 20),
                                      QStringLiteral("a paragraph the user selected part of"));
        desktop->setAttribute(field, AXNames::selectedTextRange, AXRange{2, 9});
        desktop->focus(field);
        desktop->setScriptAnswer(AutomationPurpose::browserSelection,
                                 {AutomationResult::Status::succeeded, QStringLiteral("selected words"), {}});
    }
};

void BM_WarmScriptCacheCapture(benchmark::State& state) {
    World world;
    ScriptSelectionCache::reset();
    ScriptSelectionCache::setRequestContext(1, QStringLiteral("Chrome \u2014 Page #100"));
    BrowserJSSelectionStrategy browser(QStringLiteral("Google Chrome"));
    const QString bundle = QStringLiteral("com.google.Chrome");
    // Warm: one run answers and is stored.
    browser.capture(qint32(world.pid), bundle, QStringLiteral("Chrome"));
    while (ScriptSelectionCache::inFlightCount() > 0) QCoreApplication::processEvents();
    std::optional<QString> text;
    for (auto _ : state) {
        text = browser.capture(qint32(world.pid), bundle, QStringLiteral("Chrome"));
        benchmark::DoNotOptimize(text);
    }
    if (!text) state.SkipWithError("the cache served nothing");
    while (ScriptSelectionCache::inFlightCount() > 0) QCoreApplication::processEvents();
}
// Within the second an answer is served.
BENCHMARK(BM_WarmScriptCacheCapture)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.15)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_PollTickWithTwentyWindows(benchmark::State& state) {
    World world;
    SelectionCaptureCoordinator coordinator;
    coordinator.selectionStrategiesOverride = [](const std::optional<QString>&, bool) {
        return QList<std::shared_ptr<SelectionStrategy>>{std::make_shared<AXSelectionStrategy>()};
    };
    coordinator.startTracking();
    for (int w = 0; w < 20; ++w)
        coordinator.recordSnapshot(QStringLiteral("selection %1").arg(w),
                                   QStringLiteral("Chrome \u2014 Tab %1 #%2").arg(w).arg(200 + w), SelectionSource::ax);
    coordinator.captureNow(QStringLiteral("Chrome \u2014 Page #100"));
    for (auto _ : state) coordinator.pollSelection();
    if (coordinator.snapshots().size() != 21) state.SkipWithError("the windows were not kept");
    coordinator.stopTracking();
}
BENCHMARK(BM_PollTickWithTwentyWindows)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ServiceRegistry::instance().reset();
    return 0;
}
