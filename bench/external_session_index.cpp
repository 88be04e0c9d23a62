// A full scan of outside agents' session files: 20,000 Claude Code transcripts (with records of
// a realistic size) read cold by a fresh index, and again warm through its per-file cache.
// Target: the warm scan at least 10x faster than the cold one.

#include "BenchSmoke.h"
#include "providers/QuickAnswerExternalSessionIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

using namespace ostrel;

namespace {

// The smoke run reads a few hundred: writing and removing the whole set alone takes a minute.
const int kFiles = bench::smokeRun() ? 200 : 20000;
constexpr int kFolders = 50;

QTemporaryDir* root = nullptr;

bool writeFixture() {
    const QString home = root->path();
    const QString work = home + QStringLiteral("/work");
    if (!QDir().mkpath(work)) return false;
    const QByteArray filler = QByteArray(400, 'x');
    for (int i = 0; i < kFiles; ++i) {
        const QString folder = home + QStringLiteral("/.claude/projects/p%1").arg(i % kFolders);
        if (i < kFolders && !QDir().mkpath(folder)) return false;
        QFile file(folder + QStringLiteral("/00000000-0000-4000-8000-%1.jsonl").arg(i, 12, 10, QChar(u'0')));
        if (!file.open(QIODevice::WriteOnly)) return false;
        for (int r = 0; r < 8; ++r) {
            QJsonObject record{
                {QStringLiteral("cwd"), work},
                {QStringLiteral("type"), r == 0 ? QStringLiteral("user") : QStringLiteral("assistant")},
                {QStringLiteral("timestamp"), QStringLiteral("2026-01-05T08:30:00.%1Z").arg(r, 3, 10, QChar(u'0'))},
                {QStringLiteral("message"), QJsonObject{{QStringLiteral("content"), QString::fromLatin1(filler)}}}};
            file.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
        }
    }
    return true;
}

void scan(benchmark::State& state, QuickAnswerExternalSessionIndex& index) {
    QuickAnswerExternalDirectorySnapshot snapshot;
    index.scanFiles({QuickAnswerProviderID::claudeCode}, root->path(), snapshot, CancellationToken());
    if (snapshot.sessions.size() != kFiles) state.SkipWithError("not every session was read");
    benchmark::DoNotOptimize(snapshot);
}

void BM_ScanCold(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto index = std::make_unique<QuickAnswerExternalSessionIndex>(nullptr, root->path());
        state.ResumeTiming();
        scan(state, *index);
        state.PauseTiming();
        index.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ScanCold)->Unit(benchmark::kMillisecond)->Iterations(bench::count(3));

void BM_ScanWarm(benchmark::State& state) {
    QuickAnswerExternalSessionIndex index(nullptr, root->path());
    scan(state, index);
    for (auto _ : state) scan(state, index);
}
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond)->Iterations(bench::count(5));

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    root = new QTemporaryDir;
    if (!root->isValid() || !writeFixture()) {
        std::fprintf(stderr, "could not write the session files\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete root;
    return 0;
}
