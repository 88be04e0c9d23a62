// The client's own time on a dictation's road, with a local backend that answers at once:
// from the release hand-off to the request's first bytes at the server (the speech check is
// not part of it; a 10 s recording's WAV is), and from the transcript's last byte leaving the
// server to the call that puts the text into the target. Targets: 30 ms and 20 ms.

#include "BenchSmoke.h"
#include "LocalBackend.h"
#include "RecordingRoad.h"

#include "backend/BackendManager.h"
#include "delivery/TextInjector.h"
#include "history/HistoryStore.h"
#include "platform/sim/SimDesktop.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "recording/RecordingStateManager.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "transport/BackendSessionProvider.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <optional>

using namespace ostrel;
using ostrel::bench::wall;

namespace {

// Answers every request with a transcript, noting when its first bytes arrived and when the
// answer was written.
struct InstantBackend : bench::LocalBackend {
    InstantBackend()
        : bench::LocalBackend([this](const QByteArray&, qint64 arrivedAt) {
              firstBytesAt = arrivedAt;
              return Reply{"200 OK", "application/json",
                           R"({"code":200,"message":"ok","data":{"text":"hello from the bench"}})"};
          }) {
        onAnswered = [this](const QByteArray&) { answeredAt = wall().nsecsElapsed(); };
    }
    std::optional<qint64> firstBytesAt;
    std::optional<qint64> answeredAt;
};

class TimingInjector : public TextInjector {
public:
    QCoro::Task<bool> activateTarget(FocusSnapshot) override { co_return true; }
    QCoro::Task<InjectionResult> injectText(QString) override {
        calledAt = wall().nsecsElapsed();
        co_return InjectionResult::clipboard;
    }
    std::optional<qint64> calledAt;
};

struct Road {
    Road() {
        desktop.install();
        ServiceRegistry::instance().install<Clock>(clock);
        defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        ServiceRegistry::instance().install<UserDefaults>(defaults);
        ServiceRegistry::instance().install<TextInjector>(injector);
        ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
            std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok")), clock.get()));
        pid = desktop.launch(QStringLiteral("com.bench.editor"), QStringLiteral("Editor"));
        manager = parts.makeManager(clock.get(), defaults.get());
    }

    // A released turn with speech, its store fresh so the history does not grow.
    void release() {
        store = bench::freshHistoryStore(dir, clock.get(), defaults.get());
        manager->testHistoryStoreOverride = store;
        manager->beginTranscriptSession(false);
        manager->recordingMode.set(RecordingMode::transcript);
        manager->isProcessing.set(true);
        FocusSnapshot focus{QStringLiteral("Editor"), QStringLiteral("com.bench.editor"), true, QStringLiteral("ax")};
        focus.targetAppPID = pid;
        manager->focusSnapshot = focus;
        manager->lastAudioWAV = wav;
        backend.firstBytesAt.reset();
        backend.answeredAt.reset();
        injector->calledAt.reset();
    }
    void runUntilDelivered() {
        while (!injector->calledAt || manager->transcriptDelivery.transcriptRequestTask)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    QTemporaryDir dir;
    SimDesktop desktop;
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<TimingInjector> injector = std::make_shared<TimingInjector>();
    InstantBackend backend;
    qint64 pid = 0;
    bench::RecordingRoad parts;
    std::unique_ptr<RecordingStateManager> manager;
    std::shared_ptr<HistoryStore> store;
    const QByteArray wav = bench::recordingWAV(10);
};

Road& road() {
    static Road* r = new Road;
    return *r;
}

void BM_ReleaseToRequestOnTheWire(benchmark::State& state) {
    Road& r = road();
    for (auto _ : state) {
        r.release();
        const qint64 start = wall().nsecsElapsed();
        r.manager->startTranscriptSubmissionHandoff(true);
        while (!r.backend.firstBytesAt) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(*r.backend.firstBytesAt - start) / 1e9);
        r.runUntilDelivered();
    }
}
BENCHMARK(BM_ReleaseToRequestOnTheWire)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::count(30))
    ->Repetitions(bench::count(3));

void BM_TranscriptToDeliveryCall(benchmark::State& state) {
    Road& r = road();
    for (auto _ : state) {
        r.release();
        r.manager->startTranscriptSubmissionHandoff(true);
        r.runUntilDelivered();
        state.SetIterationTime(double(*r.injector->calledAt - *r.backend.answeredAt) / 1e9);
    }
}
BENCHMARK(BM_TranscriptToDeliveryCall)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::count(30))
    ->Repetitions(bench::count(3));

} // namespace

int main(int argc, char** argv) { return bench::runRoadBenchmarks(argc, argv); }
