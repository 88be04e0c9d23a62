// The permission check (the poll's refresh, every 1.5 s) on the GUI thread, over the real Linux
// services on a private X server, accessibility bus and PulseAudio: what one check after the first
// costs, alone and with the Getting Started page shown (the welcome window's and the page's poll),
// with the accessibility bus switched on and off. Target: under 2 ms.

#include "BenchSmoke.h"
#include "foundation/PermissionManager.h"
#include "platform/Platform.h"
#include "platform/linux/AccessibilityBusStatus.h"
#include "runtime/AppPaths.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/platform/PrivatePulseAudio.h"
#include "ui/guide/GettingStartedView.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;

namespace {

// range(0): the page is shown; range(1): the bus is switched on.
void BM_PermissionCheck(benchmark::State& state) {
    const test::PrivateDesktopClients clients = test::PrivateDesktopClients::join();
    if (!clients.failure.empty()) {
        state.SkipWithError(clients.failure.c_str());
        return;
    }
    // One audio server for the program: Qt's device list is of the first it joined.
    static const auto pulse = test::PrivatePulseAudio::start();
    if (!pulse->isRunning()) {
        state.SkipWithError(pulse->failure().toStdString().c_str());
        return;
    }
    pulse->useInThisProcess();
    const bool withPage = state.range(0) != 0;
    const bool busOn = state.range(1) != 0;
    if (!AccessibilityBusStatus::setEnabled(busOn, 10000)) {
        state.SkipWithError("the accessibility bus could not be switched");
        return;
    }
    static const std::shared_ptr<Platform> platform = [] {
        auto real = Platform::makeLinux();
        Platform::install(real);
        return real;
    }();
    PermissionManager& manager = PermissionManager::shared();
    manager.refresh(); // the first check opens what later ones keep
    if (manager.accessibilityGranted.get() != busOn || !manager.microphoneGranted.get()) {
        state.SkipWithError("the private desktop grants too little to check");
        return;
    }
    std::unique_ptr<GettingStartedView> page;
    if (withPage) {
        page = std::make_unique<GettingStartedView>();
        page->resize(900, 1400);
        page->show();
        QApplication::processEvents();
    }
    for (auto _ : state) {
        manager.refresh();
        // What the page let go of is deleted on the loop's next turn, and counted here.
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        benchmark::DoNotOptimize(manager.allGranted());
    }
    page.reset();
    AccessibilityBusStatus::setEnabled(true, 10000);
}
BENCHMARK(BM_PermissionCheck)
    ->ArgNames({"page", "bus"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::count(200))
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The check's own folders and settings stay out of the user's.
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
