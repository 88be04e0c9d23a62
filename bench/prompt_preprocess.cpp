// Preprocessing prompt materials: a 20 MB CSV under the full-data preview and a 300-page PDF
// of which the first ten pages are read. Reports the time per call and the resident memory
// the call adds at its peak (the process's high-water mark, lowered to the present size just
// before the first call, against its value after it).

#include "promptbuilder/T4Preprocessor.h"
#include "runtime/Clock.h"

#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fstream>
#include <malloc.h>
#include <string>

using namespace ostrel;

namespace {

QTemporaryDir* folder = nullptr;

// Lowers the process's resident high-water mark to its present size, so every measurement
// starts afresh (the benchmark body runs several times, after the fixtures are made).
void resetPeak() {
    malloc_trim(0); // memory freed earlier (making the fixtures) would hide what the call takes
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// The process's peak resident size so far, in kB.
long peakKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

QString csvPath() {
    const QString path = folder->filePath(QStringLiteral("big.csv"));
    if (QFile::exists(path)) return path;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("id,price,ok,name,note\n");
    QByteArray chunk;
    for (int row = 0; file.size() + chunk.size() < 20 * 1024 * 1024; ++row) {
        chunk += QByteArray::number(row) + ',' + QByteArray::number(row) + ".25," + (row % 2 ? "true" : "false") +
                 ",name" + QByteArray::number(row) + ",\"a note, with a comma\"\n";
        if (chunk.size() > 1 << 20) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return path;
}

QString pdfPath() {
    const QString path = folder->filePath(QStringLiteral("big.pdf"));
    if (QFile::exists(path)) return path;
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    for (int page = 1; page <= 300; ++page) {
        if (page > 1) writer.newPage();
        for (int line = 0; line < 40; ++line)
            painter.drawText(QPointF(200, 300 + line * 250),
                             QStringLiteral("Page %1 line %2 of the report text").arg(page).arg(line));
    }
    painter.end();
    return path;
}

void run(benchmark::State& state, const QString& path, T4Strategy strategy) {
    SystemClock clock;
    const QUrl url = QUrl::fromLocalFile(path);
    resetPeak();
    const long before = peakKB();
    T4Preprocessor::preprocess(url, strategy, T4SourceType::file, clock);
    state.counters["peak_added_kB"] = static_cast<double>(peakKB() - before);
    for (auto _ : state) benchmark::DoNotOptimize(T4Preprocessor::preprocess(url, strategy, T4SourceType::file, clock));
}

void BM_Csv20MB(benchmark::State& state) { run(state, csvPath(), T4Strategy::fullData); }
BENCHMARK(BM_Csv20MB)->Unit(benchmark::kMillisecond);

void BM_Pdf300Pages(benchmark::State& state) { run(state, pdfPath(), T4Strategy::summaryOnly); }
BENCHMARK(BM_Pdf300Pages)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    folder = &dir;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
