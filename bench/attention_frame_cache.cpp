// The attention frame cache taking in a 2560 x 1440 window on the simulated desktop: the window
// image, scaled to the 1280 px upload limit, JPEG at 0.75 in Base64, appended under its window
// key (forced, so every iteration captures). Also the same with native retention on, where the
// full-size image also waits in the registry and is encoded off the GUI thread; and the peak
// resident memory the captures added.

#include "platform/sim/SimDesktop.h"
#include "quickanswer/AttentionFrameCache.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace ostrel;

namespace {

constexpr int kWidth = 2560;
constexpr int kHeight = 1440;
quint32 gWindow = 0;
std::shared_ptr<ManualClock> gClock;

double peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

QImage windowPicture() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(QColor(245, 245, 245));
    QPainter painter(&image);
    for (int y = 0; y < kHeight; y += 24) {
        painter.fillRect(40, y + 6, 400 + (y * 37) % 1800, 12, QColor(40, 40, 40));
        painter.fillRect(0, y, kWidth, 1, QColor(220, 220, 230));
    }
    painter.end();
    return image;
}

AttentionWindowSnapshot snapshot() {
    AttentionWindowSnapshot s;
    s.windowId = gWindow;
    s.windowKey = QStringLiteral("com.example.editor|%1|Document|no-url").arg(gWindow);
    s.windowTitle = QStringLiteral("Document");
    s.processName = QStringLiteral("Editor");
    s.bundleId = QStringLiteral("com.example.editor");
    s.bounds = CGRect(0, 0, kWidth, kHeight);
    s.screenBounds = CGRect(0, 0, kWidth, kHeight);
    return s;
}

void intake(benchmark::State& state, bool retention) {
    AttentionFrameCache cache;
    cache.setNativeRetentionEnabled(retention);
    const AttentionWindowSnapshot window = snapshot();
    const double before = peakResidentMB();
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
    state.counters["base64_kB"] = frame ? double(frame->imageBase64.size()) / 1024.0 : 0;
    state.counters["peak_added_MB"] = peakResidentMB() - before;
    state.counters["live_raw_frames"] = double(cache.pendingNativeRaws().totals().liveFrames);
}

void BM_FrameCacheIntake(benchmark::State& state) { intake(state, false); }
void BM_FrameCacheIntakeWithRetention(benchmark::State& state) { intake(state, true); }

BENCHMARK(BM_FrameCacheIntake)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_FrameCacheIntakeWithRetention)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    gClock = std::make_shared<ManualClock>();
    ServiceRegistry::instance().install<Clock>(gClock);
    auto desktop = std::make_shared<SimDesktop>();
    desktop->install();
    desktop->setScreenRecordingAllowed(true);
    const qint64 pid = desktop->launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    gWindow = desktop->addWindow(pid, CGRect(0, 0, kWidth, kHeight), QStringLiteral("Document"));
    desktop->setWindowImage(gWindow, windowPicture());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
