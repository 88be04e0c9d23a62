// The native frame registry offered 200 full-resolution window images (2560 × 1440, 14 MiB
// each) as fast as they come, with every other one claimed and released by the encoder: the time
// per offer, and the most live bytes and frames seen, which never pass the budget.

#include "gaze/NativeRawFrameRegistry.h"

#include <QImage>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

void BM_NativeRegistry200Offers(benchmark::State& state) {
    const QImage frame(2560, 1440, QImage::Format_ARGB32); // shared, as captured images are
    qint64 peakBytes = 0, peakFrames = 0;
    for (auto _ : state) {
        NativeRawFrameRegistry registry;
        for (int i = 0; i < 200; ++i) {
            const QString id = QStringLiteral("frm_%1").arg(i);
            registry.store(frame, id, 1);
            if (i % 2 && registry.claimForEncoding(id, 1)) registry.releaseInFlight(id);
            const NativeRawFrameRegistry::Totals totals = registry.totals();
            peakBytes = std::max(peakBytes, totals.liveBytes);
            peakFrames = std::max<qint64>(peakFrames, totals.liveFrames);
        }
    }
    if (peakBytes > NativeRawFrameRegistry::defaultMaxBytes || peakFrames > NativeRawFrameRegistry::defaultMaxFrames)
        state.SkipWithError("the registry went past its budget");
    state.counters["peak_live_MiB"] = double(peakBytes) / (1024.0 * 1024.0);
    state.counters["peak_live_frames"] = double(peakFrames);
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_NativeRegistry200Offers);

} // namespace

BENCHMARK_MAIN();
