// Preprocessing prompt materials: a 20 MB CSV under the full-data preview, 80 MB of short rows
// under the full-data and full-file strategies (a cost per row shows there), an 8 MB table that
// does not parse (one character of combining marks in a quote never closed) and so falls back
// to its text, and a 300-page PDF of which the first ten pages are read. Reports the time per
// call and the resident memory the call adds at its peak (the process's high-water mark,
// lowered to the present size just before the first call, against its value after it).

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

// `head`, then `size` bytes of what `fill` repeats; written once, in pieces of about 1 MB.
template <class Fill>
QString fixture(const QString& name, const QByteArray& head, qint64 size, Fill fill) {
    size += head.size();
    const QString path = folder->filePath(name);
    if (QFile::exists(path)) return path;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(head);
    QByteArray chunk;
    while (chunk.size() < 1 << 20) fill(chunk);
    while (file.size() + chunk.size() <= size) file.write(chunk);
    chunk.truncate(size - file.size());
    file.write(chunk);
    return path;
}

// 10 million rows of "1,2.5,x" (the first is the header).
QString shortRowsPath() {
    return fixture(QStringLiteral("short.csv"), {}, 80'000'000, [](QByteArray& c) { c += "1,2.5,x\n"; });
}

QString combiningPath() {
    return fixture(QStringLiteral("combining.csv"), "a,b\n1,\"x", qint64(8) << 20,
                   [](QByteArray& c) { c += "\xcc\x81"; }); // U+0301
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

void BM_CsvShortRows80MB(benchmark::State& state, T4Strategy strategy) { run(state, shortRowsPath(), strategy); }
BENCHMARK_CAPTURE(BM_CsvShortRows80MB, fullData, T4Strategy::fullData)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CsvShortRows80MB, fullFile, T4Strategy::fullFile)->Unit(benchmark::kMillisecond);

void BM_CsvFallbackCombining8MB(benchmark::State& state) { run(state, combiningPath(), T4Strategy::fullData); }
BENCHMARK(BM_CsvFallbackCombining8MB)->Unit(benchmark::kMillisecond);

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
