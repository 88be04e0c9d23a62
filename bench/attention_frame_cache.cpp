// The attention frame cache taking in a 2560 x 1440 and a 3840 x 2160 window on the simulated
// desktop: the window image, scaled to the 1280 px upload limit, JPEG at 0.75 in Base64, appended
// under its window key (forced, so every iteration captures). Also the same with native retention
// on, where the full-size image also waits in the registry and is encoded off the GUI thread; the
// peak resident memory the captures added and the page faults a capture took. Run with the
// program's heap settings, then with glibc's (BothHeaps.h).

#include "BothHeaps.h"
#include "CaptureBench.h"
#include "quickanswer/AttentionFrameCache.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

bench::EditorWindow gEditor;
std::shared_ptr<ManualClock> gClock;

AttentionWindowSnapshot snapshot(int width, int height) {
    AttentionWindowSnapshot s;
    s.windowId = gEditor.number;
    s.windowKey = QStringLiteral("com.example.editor|%1|Document|no-url").arg(gEditor.number);
    s.windowTitle = QStringLiteral("Document");
    s.processName = QStringLiteral("Editor");
    s.bundleId = QStringLiteral("com.example.editor");
    s.bounds = CGRect(0, 0, width, height);
    s.screenBounds = CGRect(0, 0, width, height);
    return s;
}

void intake(benchmark::State& state, bool retention) {
    const int width = int(state.range(0)), height = int(state.range(1));
    gEditor.show(width, height);
    AttentionFrameCache cache;
    cache.setNativeRetentionEnabled(retention);
    const AttentionWindowSnapshot window = snapshot(width, height);
    const double before = bench::peakResidentMB();
    const double faultsBefore = bench::minorFaults();
    std::optional<QuickAnswerFrame> frame;
    double turnTime = 0;
    for (auto _ : state) {
        gClock->advance(std::chrono::milliseconds(40)); // past the 30 ms dedupe
        turnTime += 0.04;
        frame = cache.captureFrame(true, window, false, turnTime);
        benchmark::DoNotOptimize(frame);
        if (retention) QCoreApplication::processEvents(); // let encodings report back
    }
    if (!frame) state.SkipWithError("no capture");
    state.SetLabel(bench::heapLabel());
    state.counters["faults"] = (bench::minorFaults() - faultsBefore) / double(state.iterations());
    state.counters["base64_kB"] = frame ? double(frame->imageBase64.size()) / 1024.0 : 0;
    state.counters["peak_added_MB"] = bench::peakResidentMB() - before;
    state.counters["live_raw_frames"] = double(cache.pendingNativeRaws().totals().liveFrames);
}

void BM_FrameCacheIntake(benchmark::State& state) { intake(state, false); }
void BM_FrameCacheIntakeWithRetention(benchmark::State& state) { intake(state, true); }

BENCHMARK(BM_FrameCacheIntake)->Apply(bench::captureSizes);
BENCHMARK(BM_FrameCacheIntakeWithRetention)->Apply(bench::captureSizes);

} // namespace

int main(int argc, char** argv) {
    bench::applyBenchHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    gClock = std::make_shared<ManualClock>();
    ServiceRegistry::instance().install<Clock>(gClock);
    gEditor = bench::EditorWindow::install();
    const bool ran = bench::runOnBothHeaps(argc, argv);
    gEditor = {}; // while the application object exists
    return ran ? 0 : 1;
}
