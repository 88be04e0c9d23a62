// One frame of the recording widget's level bars, redrawn up to 30 times a second while a
// turn records: the 13 bars alone, and the whole dictation pill around them (target: under
// 1 ms a frame). Offscreen, into an image at the panel's size and at a 2x pixel ratio.

#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "ui/widgets/WaveWidgetView.h"
#include "ui/widgets/WidgetModels.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;

namespace {

QList<float> levelsFor(int frame) {
    QList<float> levels(13);
    for (int i = 0; i < 13; ++i) levels[i] = float(((frame * 7 + i * 5) % 11) / 10.0);
    return levels;
}

QImage frameImage(QSize size, double ratio) {
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    return image;
}

void BM_LevelBarsFrame(benchmark::State& state) {
    const double ratio = double(state.range(0));
    WaveBarsView bars(QColor(0x2D, 0x5B, 0xFF));
    QImage image = frameImage(bars.size(), ratio);
    int frame = 0;
    for (auto _ : state) {
        bars.setLevels(levelsFor(frame++));
        image.fill(Qt::transparent);
        QPainter p(&image);
        bars.paintBars(p);
    }
}

void BM_RecordingPillFrame(benchmark::State& state) {
    const double ratio = double(state.range(0));
    WaveWidgetView view(RecordingMode::transcript);
    view.resize(172, 28);
    view.ensurePolished();
    QImage image = frameImage(view.size(), ratio);
    int frame = 0;
    for (auto _ : state) {
        WidgetRecordingModel::shared().levels = levelsFor(frame++);
        image.fill(Qt::transparent);
        view.render(&image);
    }
}

BENCHMARK(BM_LevelBarsFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordingPillFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Settings from a throwaway file, never this user's.
    QTemporaryDir dir;
    ServiceRegistry::instance().install<UserDefaults>(
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.json"))));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ServiceRegistry::instance().reset();
    return 0;
}
