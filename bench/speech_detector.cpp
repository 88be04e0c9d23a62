// The release check over 60 s of speech at 16 kHz (3750 windows of 256 samples) with the real
// model on one intra-op thread, as the GUI thread runs it on release (on the copy of the model the
// detector made for that window, which it checked against the model); then the model as fetched
// under onnxruntime-node over the same WAV, and the ratio of the two per-window times. Also the
// transcription WAV encoding of 60 s of 48 kHz stereo.

#include "BenchSmoke.h"
#include "ProcessMemory.h"
#include "recording/SileroVADDetector.h"
#include "recording/TranscriptionWAV.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

using namespace ostrel;

namespace {

QString wavPath;
std::vector<float> samples;
std::unique_ptr<SileroVADDetector> detector;

bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    if (output) *output = process.readAllStandardOutput();
    return true;
}

// 60 s of speech: a spoken paragraph repeated and cut to length, as 16 kHz mono 16-bit.
bool makeSpeech(const QTemporaryDir& dir) {
    const QString spoken = dir.filePath(QStringLiteral("spoken.wav"));
    wavPath = dir.filePath(QStringLiteral("speech60.wav"));
    return run(QStringLiteral("espeak-ng"),
               {QStringLiteral("-w"), spoken,
                QStringLiteral("Please send the quarterly report to the whole team before Friday afternoon. "
                               "The meeting moved to Thursday, and the design review needs two more people.")}) &&
           run(QStringLiteral("sox"),
               {spoken, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                QStringLiteral("-b"), QStringLiteral("16"), wavPath, QStringLiteral("repeat"), QStringLiteral("12"),
                QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("60")});
}

bool loadSamples() {
    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    if (data < 0) return false;
    for (qsizetype at = data + 8; at + 1 < bytes.size(); at += 2)
        samples.push_back(qint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8) / 32768.0f);
    return samples.size() >= 16000 * 59;
}

double windowsOf60s() { return double(samples.size() / 256); }

void BM_ReleaseCheckScan60s(benchmark::State& state) {
    SileroVADDetector::SpeechScan scan;
    for (auto _ : state) {
        scan = detector->speechRatio(samples);
        benchmark::DoNotOptimize(scan);
    }
    state.counters["windows"] = windowsOf60s();
    state.counters["speech_ratio"] = scan.ratio;
    state.counters["per_window"] =
        benchmark::Counter(windowsOf60s(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReleaseCheckScan60s)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::count(3))
    ->Repetitions(bench::count(3));

void BM_TranscriptionWAV60sStereo48k(benchmark::State& state) {
    const qint64 frames = 48000 * 60;
    std::vector<std::shared_ptr<const AudioBuffer>> buffers;
    for (qint64 start = 0; start < frames; start += 4800) {
        AudioBuffer b;
        b.format = {48000, 2, false};
        b.frameLength = 4800;
        b.channels.assign(2, std::vector<float>(4800));
        for (qint64 i = 0; i < 4800; ++i) {
            b.channels[0][i] = float(0.4 * std::sin(2 * std::numbers::pi * 440 * double(start + i) / 48000));
            b.channels[1][i] = -b.channels[0][i] / 2;
        }
        buffers.push_back(std::make_shared<const AudioBuffer>(std::move(b)));
    }
    for (auto _ : state) {
        std::optional<QByteArray> wav = makeTranscriptionWAV(buffers);
        benchmark::DoNotOptimize(wav);
    }
    state.SetBytesProcessed(state.iterations() * frames * 2 * qint64(sizeof(float)));
}
BENCHMARK(BM_TranscriptionWAV60sStereo48k)->Unit(benchmark::kMillisecond);

// Our figure outside the framework, best of a few passes, to set beside node's best.
double oursMsPerWindow() {
    double best = INFINITY;
    for (int pass = 0; pass < bench::count(3); ++pass) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(detector->speechRatio(samples));
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / windowsOf60s());
    }
    return best;
}

void compareWithNode() {
    const QString script = QStringLiteral(OSTREL_BENCH_SOURCE_DIR "/silero_node.mjs");
    QByteArray output;
    qputenv("NODE_PATH", OSTREL_ONNXRUNTIME_NODE_MODULES); // where the fetch put onnxruntime-node
    const QString passes = QString::number(bench::count(3));
    if (!run(QStringLiteral("node"), {script, QStringLiteral(OSTREL_SILERO_MODEL), wavPath, passes}, &output)) {
        std::fprintf(stderr, "node comparison skipped\n");
        return;
    }
    const QList<QByteArray> fields = output.trimmed().split(' ');
    const double node = fields.value(0).toDouble();
    const double ours = oursMsPerWindow();
    std::printf("release check, 60 s at 16 kHz, %s windows of 256 samples (node heard %s as speech)\n",
                fields.value(1).constData(), fields.value(2).constData());
    const SileroVADDetector::ReleaseCheckModel copy = detector->releaseCheckModel();
    const char* ran = copy == SileroVADDetector::ReleaseCheckModel::singleFrame   ? "the single-frame copy"
                      : copy == SileroVADDetector::ReleaseCheckModel::fixedShapes ? "the fixed-shape copy"
                                                                                  : "the model itself";
    std::printf("  ours: %.4f ms per window (%s)\n  node: %.4f ms per window\n  ratio ours/node: %.2f (goal <= 0.40)\n",
                ours, ran, node, node > 0 ? ours / node : NAN);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!makeSpeech(dir) || !loadSamples()) {
        std::fprintf(stderr, "could not make the 60 s speech fixture\n");
        return 1;
    }
    // What the detector costs once made, and once it has run a release check.
    const bench::ResidentMemory before = bench::residentMemory();
    const auto makeStart = std::chrono::steady_clock::now();
    detector = std::make_unique<SileroVADDetector>(QStringLiteral(OSTREL_SILERO_MODEL));
    const std::chrono::duration<double, std::milli> making = std::chrono::steady_clock::now() - makeStart;
    if (!detector->hasSession()) {
        std::fprintf(stderr, "the model did not load\n");
        return 1;
    }
    const bench::ResidentMemory made = bench::residentMemory();
    benchmark::DoNotOptimize(detector->speechRatio(samples));
    const bench::ResidentMemory ran = bench::residentMemory();
    std::printf("detector made in %.1f ms: rss +%.1f MB, anonymous +%.1f MB; after a 60 s check: rss +%.1f MB, "
                "anonymous +%.1f MB; libonnxruntime resident %.1f MB\n",
                making.count(), made.rssMB - before.rssMB, made.anonymousMB - before.anonymousMB,
                ran.rssMB - before.rssMB, ran.anonymousMB - before.anonymousMB,
                bench::residentOfMappingMB("libonnxruntime"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compareWithNode();
    return 0;
}
