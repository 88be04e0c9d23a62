// One text recognition of a 1600 x 1000 screenshot-like image (25 lines of 22 px words), with a
// warmed engine, on the calling thread, which is what the utility pool runs for recognizeText().

#include "BenchSmoke.h"
#include "backend/ScreenshotTextRecognizer.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

using namespace ostrel;

namespace {

QString screenshotPath;

bool setUp(const QTemporaryDir& dir) {
    QImage image(1600, 1000, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QStringList words = QStringLiteral("the quarterly planning notes list owners dates open questions budget "
                                             "review meeting moved Thursday release schedule design feedback")
                                  .split(QLatin1Char(' '));
    for (int line = 0; line < 25; ++line) {
        QStringList text;
        for (int w = 0; w < 8 + line % 5; ++w) text << words[(line * 7 + w * 3) % words.size()];
        painter.drawText(40, 40 + line * 38, text.join(QLatin1Char(' ')));
    }
    painter.end();
    screenshotPath = dir.filePath(QStringLiteral("screenshot.png"));
    return image.save(screenshotPath);
}

void BM_RecognizeScreenshot(benchmark::State& state) {
    const ScreenshotTextRecognizer recognizer;
    QString text = recognizer.recognizeTextBlocking(screenshotPath); // starts the engine once
    if (text.isEmpty()) state.SkipWithError("nothing recognised");
    for (auto _ : state) {
        text = recognizer.recognizeTextBlocking(screenshotPath);
        benchmark::DoNotOptimize(text);
    }
    state.counters["lines"] = double(text.count(QLatin1Char('\n')) + 1);
}

BENCHMARK(BM_RecognizeScreenshot)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::count(5))
    ->Repetitions(bench::count(3));

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    if (!setUp(dir)) {
        std::fprintf(stderr, "could not write the screenshot fixture\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
