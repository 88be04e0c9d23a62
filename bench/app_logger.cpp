// The cost of AppLogger::log on the calling thread: reading the clock and handing the record to
// the write queue (target at most 0.5 us). Formatting and writing run on the queue, untimed.

#include "BenchSmoke.h"
#include "foundation/AppLogger.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace ostrel;

static void BM_AppLoggerLog(benchmark::State& state) {
    QTemporaryDir dir;
    AppLogger logger(dir.filePath(QStringLiteral("logs")));
    const AppLogger::Fields fields{
        {QStringLiteral("duration_ms"), qint64(1234)},
        {QStringLiteral("provider"), QStringLiteral("ostrel_backend")},
        {QStringLiteral("ratio"), 0.75},
        {QStringLiteral("success"), true},
        {QStringLiteral("attempt"), 2},
        {QStringLiteral("window_key_hash"), QStringLiteral("3f9c0a1b2d4e5f60")},
    };
    int n = 0;
    for (auto _ : state) {
        logger.log(AppLogger::Level::info, AppLogger::Event::transcriptionCompleted, fields);
        // Let the writer keep up so the queue does not grow without bound.
        if (++n % 4096 == 0) {
            state.PauseTiming();
            logger.flush();
            state.ResumeTiming();
        }
    }
    logger.flush();
}
BENCHMARK(BM_AppLoggerLog)->Iterations(bench::count(200000))->Repetitions(bench::count(3));

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
