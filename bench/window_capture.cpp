// One Base64 window capture of a 2560 x 1440 and a 3840 x 2160 window on the simulated desktop:
// the window image, scaled to a 1024 px limit, encoded as JPEG at 0.7 and written as Base64, which
// is what the Quick Answer context collector asks for. Also reports the peak resident memory the
// captures added and how far above the full-size image's own size that is, and the page faults a
// capture took. Run with the program's heap settings, then with glibc's (BothHeaps.h).

#include "BothHeaps.h"
#include "CaptureBench.h"
#include "capture/ScreenCaptureManager.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

bench::EditorWindow gEditor;

void BM_CaptureWindowBase64(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    gEditor.show(width, height);
    ScreenCaptureManager manager;
    const double before = bench::peakResidentMB();
    const double faultsBefore = bench::minorFaults();
    std::optional<QString> base64;
    for (auto _ : state) {
        base64 = manager.captureWindowBase64(1024, 0.7);
        benchmark::DoNotOptimize(base64);
    }
    if (!base64) state.SkipWithError("no capture");
    state.SetLabel(bench::heapLabel());
    state.counters["faults"] = (bench::minorFaults() - faultsBefore) / double(state.iterations());
    const double fullImageMB = double(width) * height * 4 / (1024.0 * 1024.0);
    state.counters["base64_kB"] = base64 ? double(base64->size()) / 1024.0 : 0;
    state.counters["full_image_MB"] = fullImageMB;
    state.counters["peak_added_MB"] = bench::peakResidentMB() - before;
}

BENCHMARK(BM_CaptureWindowBase64)->Apply(bench::captureSizes);

} // namespace

int main(int argc, char** argv) {
    bench::applyBenchHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    auto clock = std::make_shared<ManualClock>();
    ServiceRegistry::instance().install<Clock>(clock);
    gEditor = bench::EditorWindow::install();
    const bool ran = bench::runOnBothHeaps(argc, argv);
    gEditor = {}; // while the application object exists
    return ran ? 0 : 1;
}
