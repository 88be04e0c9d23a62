// The welcome window's permission check (the poll's refresh, every 1.5 s) on the GUI thread,
// over the real Linux services on a private X server, accessibility bus and PulseAudio: what one
// check after the first costs. Target: under 2 ms.

#include "BenchSmoke.h"
#include "foundation/PermissionManager.h"
#include "platform/Platform.h"
#include "runtime/AppPaths.h"
#include "support/platform/PrivateDesktopSession.h"
#include "support/platform/PrivatePulseAudio.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

void BM_PermissionCheck(benchmark::State& state) {
    const test::PrivateDesktopClients clients = test::PrivateDesktopClients::join();
    if (!clients.failure.empty()) {
        state.SkipWithError(clients.failure.c_str());
        return;
    }
    const auto pulse = test::PrivatePulseAudio::start();
    if (!pulse->isRunning()) {
        state.SkipWithError(pulse->failure().toStdString().c_str());
        return;
    }
    pulse->useInThisProcess();
    const std::shared_ptr<Platform> platform = Platform::makeLinux();
    PermissionManager manager(platform.get()); // the first check opens what later ones keep
    if (!manager.accessibilityGranted.get() || !manager.microphoneGranted.get()) {
        state.SkipWithError("the private desktop grants too little to check");
        return;
    }
    for (auto _ : state) {
        manager.refresh();
        benchmark::DoNotOptimize(manager.allGranted());
    }
}
BENCHMARK(BM_PermissionCheck)->Unit(benchmark::kMillisecond)->Iterations(bench::count(200))->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The check's own folders and settings stay out of the user's.
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
