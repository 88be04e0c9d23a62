// The cost of AppLogger::log on the calling thread: reading the clock and handing the record to
// the write queue (target at most 0.5 us). Formatting and writing run on the queue, untimed.
// BM_AppLoggerDrain times the queue's side: a backlog handed over while the queue is held is
// formatted and written, and "items_per_second" is records a second through the drain. System
// calls per record: strace -f -c build/bin/bench_app_logger --benchmark_filter=Drain.

#include "BenchSmoke.h"
#include "foundation/AppLogger.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <future>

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

static void BM_AppLoggerDrain(benchmark::State& state) {
    const auto backlog = std::size_t(state.range(0));
    QTemporaryDir dir;
    AppLogger logger(dir.filePath(QStringLiteral("logs")), nullptr, QTimeZone::utc(), backlog);
    logger.flush(); // the start-up sweep
    const AppLogger::Fields fields{
        {QStringLiteral("duration_ms"), qint64(1234)},
        {QStringLiteral("provider"), QStringLiteral("ostrel_backend")},
        {QStringLiteral("ratio"), 0.75},
        {QStringLiteral("success"), true},
        {QStringLiteral("window_key_hash"), QStringLiteral("3f9c0a1b2d4e5f60")},
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        logger.writeQueue().async([released] { released.wait(); });
        for (std::size_t i = 0; i < backlog; ++i)
            logger.log(AppLogger::Level::info, AppLogger::Event::transcriptionCompleted, fields);
        state.ResumeTiming();
        release.set_value();
        logger.flush();
    }
    state.SetItemsProcessed(state.iterations() * qint64(backlog));
}
BENCHMARK(BM_AppLoggerDrain)
    ->Arg(10000)
    ->Iterations(bench::count(10))
    ->Repetitions(bench::count(3))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
