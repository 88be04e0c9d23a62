// The event tap callback's own work for one event, on the calling thread (the platform's hop
// to the tap thread left out): an ordinary key that passes, a recording hotkey press and
// release that is swallowed and dispatched, and Escape with nothing recording. The platform
// disables a tap whose callback keeps events waiting for about a second; the target is a few
// microseconds per event.

#include "foundation/AppLogger.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;

namespace {

std::shared_ptr<HotkeyManager> manager;

InputEvent event(EventType type, quint16 keyCode, quint64 flags = 0) {
    InputEvent e;
    e.type = type;
    e.keyCode = keyCode;
    e.flags = flags;
    return e;
}

// Runs what the callbacks dispatched to the main queue, outside the timing.
void drain(benchmark::State& state, int every, int i) {
    if (i % every != 0) return;
    state.PauseTiming();
    QCoreApplication::processEvents();
    state.ResumeTiming();
}

void BM_OrdinaryKeyPasses(benchmark::State& state) {
    const auto down = event(EventType::keyDown, 0);
    const auto up = event(EventType::keyUp, 0);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager->handleTapEvent(down));
        benchmark::DoNotOptimize(manager->handleTapEvent(up));
        drain(state, 256, ++i);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_OrdinaryKeyPasses);

void BM_EscapeWithNothingRecording(benchmark::State& state) {
    const auto down = event(EventType::keyDown, 53);
    const auto up = event(EventType::keyUp, 53);
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager->handleTapEvent(down));
        benchmark::DoNotOptimize(manager->handleTapEvent(up));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_EscapeWithNothingRecording);

// Last: its log records keep the logger's writer busy for a while afterwards.
void BM_HotkeyPressAndReleaseDispatched(benchmark::State& state) {
    const auto down = event(EventType::keyDown, 18, EventFlag::alternate);
    const auto up = event(EventType::keyUp, 18, EventFlag::alternate);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager->handleTapEvent(down));
        benchmark::DoNotOptimize(manager->handleTapEvent(up));
        drain(state, 64, ++i);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_HotkeyPressAndReleaseDispatched);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    ServiceRegistry::instance().install<Clock>(std::make_shared<SystemClock>());
    auto desktop = std::make_shared<SimDesktop>();
    desktop->install();
    manager = std::make_shared<HotkeyManager>();
    manager->setHotkeyPreviewOnly(true); // presses are matched and published; nothing records
    manager->setHotkeyGateState(HotkeyManager::HotkeyGateState::ready);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    QCoreApplication::processEvents();
    manager.reset();
    ServiceRegistry::instance().reset();
    return 0;
}
