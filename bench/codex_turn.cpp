// A Codex turn of 2000 answer deltas through the stand-in agent, a real child: what the bridge
// itself spends per delta (reading the pipe, framing, decoding, the collector and the stream up
// to its consumer), measured as this process's CPU time, so the child's own work is left out.

#include "BenchSmoke.h"
#include "ProcessorTime.h"
#include "providers/CodexAppServerBridge.h"
#include "runtime/AppPaths.h"
#include "runtime/Task.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

constexpr int kDeltas = 2000;

void BM_TwoThousandDeltaTurn(benchmark::State& state) {
    QTemporaryDir dir;
    const QString root = dir.path();
    {
        QFile f(root + QStringLiteral("/standin-script.json"));
        f.open(QIODevice::WriteOnly);
        const QJsonArray steps{
            QJsonObject{{QStringLiteral("deltas"), kDeltas}, {QStringLiteral("text"), QStringLiteral("word ")}},
            QJsonObject{{QStringLiteral("complete"), QStringLiteral("completed")}}};
        f.write(QJsonDocument(QJsonObject{{QStringLiteral("everyTurn"), steps}}).toJson());
    }
    CodexAppServerBridge::Configuration c;
    c.processFactory = [] { return std::make_unique<FoundationCodexProcessController>(); };
    c.executableResolver = [root] {
        return CodexAppServerExecutable{QStringLiteral(OSTREL_STANDIN_CODEX_AGENT), {root}};
    };
    c.workingDirectory = root + QStringLiteral("/work");
    auto bridge = std::make_shared<CodexAppServerBridge>(std::move(c));

    auto runTurn = [&](int n) {
        QuickAnswerProviderTurnRequest request;
        request.conversationID = QStringLiteral("bench");
        request.question = QStringLiteral("question %1").arg(n);
        request.modelID = QStringLiteral("gpt-bench");
        request.approvalMode = {QStringLiteral("ask")};
        QuickAnswerTurnStream stream = bridge->startTurn(request);
        int deltas = 0;
        bool ok = false;
        // The loop sleeps in poll while the child writes, so only real work is counted.
        QEventLoop loop;
        spawn([stream, &deltas, &ok, &loop]() -> QCoro::Task<void> {
            while (auto event = co_await stream.next()) {
                if (event->kind == QuickAnswerTurnEvent::Kind::delta) ++deltas;
                if (event->kind == QuickAnswerTurnEvent::Kind::completed) ok = true;
            }
            loop.quit();
        });
        loop.exec();
        return ok && deltas == kDeltas;
    };
    // The child, its handshake and the thread are brought up once, outside the measurement.
    if (!runTurn(0)) {
        state.SkipWithError("the warm-up turn failed");
        return;
    }
    int n = 1;
    double worst = 0, total = 0;
    for (auto _ : state) {
        const double start = bench::processorSeconds();
        const bool ok = runTurn(n++);
        const double spent = bench::processorSeconds() - start;
        state.SetIterationTime(spent);
        worst = std::max(worst, spent);
        total += spent;
        if (!ok) state.SkipWithError("a turn did not stream its deltas");
    }
    state.counters["bridge_us_per_delta"] = total * 1e6 / (double(kDeltas) * double(state.iterations()));
    state.counters["worst_us_per_delta"] = worst * 1e6 / kDeltas;
    bridge->shutdown();
}
BENCHMARK(BM_TwoThousandDeltaTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::count(30));

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, QFile::encodeName(home.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppPaths::setTestRoot(home.path());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
