// The microphone tap's audio-thread work per 1024-frame buffer of 48 kHz stereo float: the owned
// copy, the RMS and square sums, the bookkeeping under the tap lock, the level and the speech
// sink call, timed per buffer. It must stay under 5 % of the buffer's own duration (1.07 ms of
// 21.3 ms).

#include "promptbuilder/AudioLevelMonitor.h"
#include "recording/RecordingStateManager.h"
#include "runtime/Clock.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cmath>

using namespace ostrel;

static void BM_TapBuffer(benchmark::State& state) {
    const int channels = int(state.range(0));
    SystemClock clock;
    AudioLevelMonitor levels;
    RecordingStateManager::AudioTapLock tap(clock, &levels);
    qint64 sinkFrames = 0;
    tap.withLock([&](RecordingStateManager::AudioTapState& s) {
        s.dictalineSpeechSink = [&](const RecordingStateManager::AudioChunk&, quint64, DictalineAudioRange r) {
            sinkFrames += r.end - r.start;
        };
    });

    AudioBuffer buffer;
    buffer.format = AudioFormat{48000, channels, false};
    buffer.frameLength = 1024;
    for (int c = 0; c < channels; ++c) {
        std::vector<float> samples(1024);
        for (int i = 0; i < 1024; ++i) samples[size_t(i)] = 0.2f * float(std::sin(0.05 * i + c));
        buffer.channels.push_back(std::move(samples));
    }

    // A 9.5-minute recording is about 26,700 buffers; start a new one after that many.
    constexpr int buffersPerRecording = 26700;
    int n = 0;
    for (auto _ : state) {
        tap.handleTapBuffer(buffer, 0);
        if (++n == buffersPerRecording) {
            state.PauseTiming();
            tap.withLock([](RecordingStateManager::AudioTapState& s) { s.chunks.clear(); });
            n = 0;
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(sinkFrames);
}
BENCHMARK(BM_TapBuffer)->Arg(1)->Arg(2)->Repetitions(3);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
