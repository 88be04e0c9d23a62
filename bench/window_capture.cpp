// One Base64 window capture of a 2560 x 1440 window on the simulated desktop: the window image,
// scaled to a 1024 px limit, encoded as JPEG at 0.7 and written as Base64, which is what the
// Quick Answer context collector asks for. Also reports the peak resident memory the captures
// added and how far above the full-size image's own size that is.

#include "capture/ScreenCaptureManager.h"
#include "platform/sim/SimDesktop.h"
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

void BM_CaptureWindowBase64(benchmark::State& state) {
    ScreenCaptureManager manager;
    const double before = peakResidentMB();
    std::optional<QString> base64;
    for (auto _ : state) {
        base64 = manager.captureWindowBase64(1024, 0.7);
        benchmark::DoNotOptimize(base64);
    }
    if (!base64) state.SkipWithError("no capture");
    const double fullImageMB = double(kWidth) * kHeight * 4 / (1024.0 * 1024.0);
    state.counters["base64_kB"] = base64 ? double(base64->size()) / 1024.0 : 0;
    state.counters["full_image_MB"] = fullImageMB;
    state.counters["peak_added_MB"] = peakResidentMB() - before;
}

BENCHMARK(BM_CaptureWindowBase64)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    auto clock = std::make_shared<ManualClock>();
    ServiceRegistry::instance().install<Clock>(clock);
    auto desktop = std::make_shared<SimDesktop>();
    desktop->install();
    desktop->setScreenRecordingAllowed(true);
    const qint64 pid = desktop->launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    const quint32 window = desktop->addWindow(pid, CGRect(0, 0, kWidth, kHeight), QStringLiteral("Document"));
    desktop->setWindowImage(window, windowPicture());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
