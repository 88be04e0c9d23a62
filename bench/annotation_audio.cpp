// The audio-thread step of the streaming speech adapter per 1024-frame buffer of 48 kHz audio
// (it must stay under 2 % of the buffer's 21.3 ms, 427 us), and the masking of a 10-minute
// 48 kHz recording with 20 excluded ranges (it must run at 200 times real time or faster: the
// "x_realtime" counter).

#include "BenchSmoke.h"
#include "recording/DictalineAnnotationAudioMasking.h"
#include "recording/DictalineStreamingSpeechAdapter.h"
#include "runtime/SerialQueue.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cmath>

using namespace ostrel;

namespace {

std::shared_ptr<const AudioBuffer> sine(qint64 frames, int channels, qint64 offset) {
    auto b = std::make_shared<AudioBuffer>();
    b->format = AudioFormat{48000, channels, false};
    b->frameLength = frames;
    for (int c = 0; c < channels; ++c) {
        std::vector<float> samples(static_cast<size_t>(frames));
        for (qint64 i = 0; i < frames; ++i) samples[size_t(i)] = 0.2f * float(std::sin(0.01 * double(offset + i) + c));
        b->channels.push_back(std::move(samples));
    }
    return b;
}

} // namespace

static void BM_AdapterSubmit(benchmark::State& state) {
    SerialQueue worker(DictalineStreamingSpeechAdapter::workerQueueLabel);
    SerialQueue delivery(QStringLiteral("bench.delivery"));
    // The whole-batch classifier answers at once: the worker keeps up and only the hand-off is timed.
    auto adapter = DictalineStreamingSpeechAdapter::make(
        1, worker.executor(), delivery.executor(), [](const DictalineStreamingSpeechResult&) {},
        [](const std::vector<DictalineStreamingSpeechAdapter::Buffer>&) { return false; });
    const auto buffer = sine(1024, int(state.range(0)), 0);
    qint64 at = 0;
    qint64 refused = 0;
    for (auto _ : state) {
        if (!adapter->submit(buffer, 1, {at, at + 1024})) ++refused;
        at += 1024;
    }
    state.counters["refused"] = double(refused);
    worker.sync([] {});
}
BENCHMARK(BM_AdapterSubmit)->Arg(1)->Arg(2)->Repetitions(bench::count(3));

static void BM_MaskTenMinutes(benchmark::State& state) {
    const int channels = int(state.range(0));
    constexpr qint64 total = 48000LL * 600;
    DictalinePCMBuffers buffers;
    for (qint64 at = 0; at < total; at += 1024)
        buffers.push_back(sine(std::min<qint64>(1024, total - at), channels, at));
    QList<DictalineAudioRange> ranges;
    for (int i = 0; i < 20; ++i)
        ranges.append({qint64(i) * 30 * 48000 + 12345, qint64(i) * 30 * 48000 + 12345 + 96000});
    for (auto _ : state) {
        auto masked = maskExcludedAudio(buffers, ranges, total);
        if (!masked) state.SkipWithError("masking failed");
        benchmark::DoNotOptimize(masked);
    }
    // Seconds of audio masked per second.
    state.counters["x_realtime"] = benchmark::Counter(600.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MaskTenMinutes)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(bench::count(3));

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
