// The island during a recording: one refresh (derive the state, lay it out, rebuild and repaint
// the window's content) with the countdown and the levels moving (target: at most 2 ms). And the
// island at idle with a kept result open: the events the GUI thread handles over 10 s (target:
// only the measurement's own timer: the island wakes nothing up).

#include "BenchSmoke.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/ui/FakeNotchIslandSources.h"
#include "ui/island/NotchIslandController.h"
#include "ui/island/NotchIslandPanel.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;

namespace {

class EventCounter : public QObject {
public:
    std::atomic<long> events{0};
    bool eventFilter(QObject*, QEvent*) override {
        ++events;
        return false;
    }
};

void BM_IslandRefreshWhileRecording(benchmark::State& state) {
    auto sources = std::make_shared<test::FakeNotchIslandSources>();
    sources->recording = true;
    sources->activityValue.phase = NotchIslandTurnActivity::Phase::recording;
    NotchIslandController island;
    island.setSources(sources);
    island.show(state.range(0) ? NotchIslandController::Mode::quickAnswer : NotchIslandController::Mode::dictaline,
                std::nullopt);
    QWidget* root = island.panel()->rootView();
    QImage image(root->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    int elapsed = 545000;
    for (auto _ : state) {
        // A new second of the countdown and a new attachment count: a state that differs.
        sources->elapsed = (elapsed += 1000);
        sources->activityValue.attachmentCount = (elapsed / 1000) % 3;
        island.refresh();
        image.fill(Qt::transparent);
        root->render(&image);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    island.dismiss(true);
}

void BM_IslandIdleWithKeptResult(benchmark::State& state) {
    auto sources = std::make_shared<test::FakeNotchIslandSources>();
    sources->activityValue.phase = NotchIslandTurnActivity::Phase::resultReady;
    DictalinePreparedTurnResult kept;
    kept.turn = DictalineTurnID{QStringLiteral("s"), 1};
    kept.displayText = QStringLiteral("A result no input field took.");
    sources->retained = kept;
    NotchIslandController island;
    island.setSources(sources);
    island.show(NotchIslandController::Mode::dictaline, std::nullopt);
    // Let the window settle (its first paint and layout).
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EventCounter counter;
    for (auto _ : state) {
        const quint64 refreshes = island.refreshCount();
        counter.events = 0;
        qApp->installEventFilter(&counter);
        // Sleeps in the event loop until the one timer of the measurement ends it.
        QEventLoop loop;
        const TimerHandle quit = Clock::shared().after(Clock::fromSeconds(10), &loop, [&loop] { loop.quit(); });
        loop.exec();
        qApp->removeEventFilter(&counter);
        state.counters["events"] = double(counter.events);
        state.counters["refreshes"] = double(island.refreshCount() - refreshes);
    }
    island.dismiss(true);
}

BENCHMARK(BM_IslandRefreshWhileRecording)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IslandIdleWithKeptResult)->Iterations(bench::count(1))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Settings from a throwaway file, never this user's; the simulated desktop for the screens.
    QTemporaryDir dir;
    ServiceRegistry::instance().install<UserDefaults>(
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.json"))));
    auto desktop = std::make_unique<SimDesktop>();
    desktop->install();
    desktop->setScreens({Screen{1, CGRect(0, 0, 1440, 900), CGRect(0, 25, 1440, 875), 2, QStringLiteral("main")}});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    desktop.reset();
    ServiceRegistry::instance().reset();
    return 0;
}
