// What turns leave resident in this process: the real recording manager on the simulated
// desktop, pressed, fed three seconds of spoken audio and released (the speech detector's real
// check, the WAV, the upload to a local backend that answers at once, the delivery and the
// history), then Quick Answers on the same road as quickanswer_road. Prints resident and
// anonymous memory at the start (idle, no turn yet), after 1, 10 and 100 dictation turns and
// after 100 Quick Answers, each after a second idle, and after 100 turns and 32 s idle. Goal:
// after 100 turns within 60 MB of the start.
//
// BM_MemoryAfterClosedAnswers asks as the program does: each question opens the store's fresh
// conversation, its window shows the answer and is closed by its close button. After ten answers
// that warm the caches, it prints what 100 more leave in the heap (malloc's bytes in use, freed
// memory it holds not counted) and resident, a question, and resident with both ends past the
// release of the kept pictures and the heap's trim: with one history store for all (/0, as the
// program) and with a fresh store for each (/1), which leaves the history's own items out. Goal:
// 60 KB a question beyond the history's items. Each benchmark's first-answer figures are those of
// a process that runs it alone (--benchmark_filter). The heap's thresholds are the program's
// (OSTREL_BENCH_GLIBC_THRESHOLDS=1 leaves glibc's own).

#include "BenchSmoke.h"
#include "LocalBackend.h"
#include "ProcessMemory.h"
#include "RecordingRoad.h"

#include "backend/BackendManager.h"
#include "delivery/TextInjector.h"
#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "platform/Accessibility.h"
#include "platform/sim/SimDesktop.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "recording/RecordingStateManager.h"
#include "runtime/Clock.h"
#include "runtime/HeapTrim.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Task.h"
#include "runtime/UserDefaults.h"
#include "transport/BackendSessionProvider.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <malloc.h>

using namespace ostrel;

namespace {

const QByteArray kAnswerPath = "/api/quickanswer/attention/stream";

// Answers a Quick Answer's stream with a short answer and every other request with a transcript.
struct InstantBackend : bench::LocalBackend {
    InstantBackend()
        : bench::LocalBackend([](const QByteArray& requestLine, qint64) {
              if (requestLine.contains(kAnswerPath))
                  return Reply{"200 OK", "text/event-stream",
                               "event: token\r\ndata: {\"text\":\"A short answer.\"}\r\n\r\n"
                               "event: done\r\ndata: {}\r\n\r\n"};
              return Reply{"200 OK", "application/json",
                           R"({"code":200,"message":"ok","data":{"text":"hello there"}})"};
          }) {
        onAnswered = [this](const QByteArray& requestLine) {
            if (requestLine.contains(kAnswerPath)) answered = true;
        };
    }
    bool answered = false;
};

class CountingInjector : public TextInjector {
public:
    QCoro::Task<bool> activateTarget(FocusSnapshot) override { co_return true; }
    QCoro::Task<InjectionResult> injectText(QString) override {
        ++delivered;
        co_return InjectionResult::clipboard;
    }
    int delivered = 0;
};

// Three seconds of a spoken sentence at 16 kHz mono, or empty without espeak-ng and sox.
std::vector<float> spokenSamples(const QTemporaryDir& dir) {
    const QString spoken = dir.filePath(QStringLiteral("spoken.wav"));
    const QString cut = dir.filePath(QStringLiteral("cut.wav"));
    const auto run = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    };
    if (!run(QStringLiteral("espeak-ng"),
             {QStringLiteral("-w"), spoken, QStringLiteral("Please send the quarterly report before Friday.")}) ||
        !run(QStringLiteral("sox"),
             {spoken, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
              QStringLiteral("-b"), QStringLiteral("16"), cut, QStringLiteral("pad"), QStringLiteral("0"),
              QStringLiteral("3"), QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("3")}))
        return {};
    QFile file(cut);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples;
    for (qsizetype at = bytes.indexOf("data") + 8; at > 8 && at + 1 < bytes.size(); at += 2)
        samples.push_back(float(qint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8)) / 32768.0f);
    return samples;
}

// A window's picture with text-like detail, so its encodings are of a real window's size.
QImage windowPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(250, 250, 250));
    quint32 state = 12345;
    for (int y = 8; y + 12 < height; y += 18)
        for (int x = 8; x + 6 < width; x += 7) {
            state = state * 1664525u + 1013904223u;
            if (state >> 30 == 0) continue; // a space
            for (int dy = 0; dy < 11; ++dy)
                for (int dx = 0; dx < 5; ++dx)
                    if ((state >> (dy + dx) % 24) & 1) image.setPixel(x + dx, y + dy, qRgb(40, 40, 50));
        }
    return image;
}

struct Road {
    Road() {
        desktop.install();
        desktop.setMicrophoneAuthorization(AuthorizationStatus::authorized);
        desktop.setDefaultInputDevice(QStringLiteral("Bench microphone"), AudioFormat{16000, 1, false});
        ServiceRegistry::instance().install<Clock>(clock);
        defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        ServiceRegistry::instance().install<UserDefaults>(defaults);
        defaults->setBool(MemoryLink::enabledKey, false); // the memory's own traffic is not a turn's
        ServiceRegistry::instance().install<TextInjector>(injector);
        ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
            std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok")), clock.get()));
        const qint64 pid = desktop.launch(QStringLiteral("com.bench.editor"), QStringLiteral("Editor"));
        window = desktop.addWindow(pid, CGRect(0, 0, 1200, 800), QStringLiteral("Notes"));
        desktop.focus(desktop.addTextField(desktop.windowElement(window), CGRect(10, 10, 1000, 600), QString()));
        manager = parts.makeManager(clock.get(), defaults.get());
        // One store for all turns: what the history keeps is part of what a turn leaves.
        store = bench::freshHistoryStore(dir, clock.get(), defaults.get());
        manager->testHistoryStoreOverride = store;
        speech = spokenSamples(dir);
        // Closing a conversation's window ends it here, as the program installs it.
        parts.widgets.setQuickAnswerSessionEnding({
            [this] { return parts.attention.qaConversationID(); },
            [this](const QString& conversationID) {
                ConversationStore::shared().closeSession(conversationID);
                parts.attention.endSession();
            },
            [](const QString&) {},
        });
    }

    // The shared services made on this road follow its clock and defaults: they go with it, so
    // the next benchmark's road starts as the program does.
    ~Road() { ServiceRegistry::instance().reset(); }

    // The program's loop also runs the deletions that windows and views ask for, which plain
    // event processing outside a loop leaves queued.
    void idle(int ms) {
        QElapsedTimer timer;
        timer.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } while (timer.elapsed() < ms);
    }

    // Pressed, spoken to in 0.1 s buffers, released, and run until delivered and idle.
    void dictate() {
        const int before = injector->delivered;
        manager->startRecording(RecordingMode::transcript);
        for (size_t at = 0; at < speech.size(); at += 1600) {
            const size_t end = std::min(speech.size(), at + 1600);
            desktop.feedAudio({std::vector<float>(speech.begin() + qsizetype(at), speech.begin() + qsizetype(end))});
            QCoreApplication::processEvents();
        }
        manager->stopRecording();
        while (injector->delivered == before || manager->isProcessing.get() || manager->isStoppingRecording.get() ||
               manager->transcriptDelivery.transcriptRequestTask)
            idle(0);
    }

    // The release of a question of the conversation whose capture has begun: its recording and
    // the hand-off of quickanswer_road.
    void release(const QString& conversationID) {
        manager->materialSession.dictalineSessionCoordinator.beginSession(conversationID);
        QuickAnswerDestinationCoordinator::shared().resetSelection();
        manager->recordingMode.set(RecordingMode::qa);
        manager->isProcessing.set(true);
        manager->processingTurnID = QUuid::createUuid();
        manager->lastAudioWAV = wav;
        manager->recordingStartTime = clock->now().addSecs(-3);
        backend.answered = false;
        RecordingStateManager* m = manager.get();
        manager->qaTurn.quickAnswerTask =
            spawn([m, d = m->captureDestinationSnapshot()]() { return m->runQuickAnswerReleaseHandoff(d, {}); });
    }

    // A released Quick Answer of a fresh conversation (quickanswer_road's hand-off).
    void ask() {
        const QString conversationID = QStringLiteral("conv-%1").arg(++questions);
        auto fresh = std::make_unique<QuickAnswerConversationViewModel>(conversationID);
        parts.attention.setQAConversationID(conversationID);
        parts.attention.registerConversationViewModel(fresh.get());
        conversation = std::move(fresh);
        parts.attention.beginQuickAnswerCapture();
        release(conversationID);
        while (!backend.answered || !manager->qaTurn.quickAnswerTask->isFinished()) idle(0);
        parts.attention.endQuickAnswerCapture();
        manager->materialSession.dictalineSessionCoordinator.endSession(std::nullopt);
    }

    // A released Quick Answer in the store's fresh conversation, as a press with no conversation
    // open starts one; its window shows the answer and its close button ends it.
    void askInWindow() {
        parts.attention.beginQuickAnswerCapture();
        const QString conversationID = parts.attention.qaConversationID();
        release(conversationID);
        const auto window = [&] {
            return parts.widgets.resultWindow(WidgetWindowManager::sessionKeyPrefix + conversationID);
        };
        const auto answered = [&] {
            const std::shared_ptr<QAConversationSession> session = ConversationStore::shared().session(conversationID);
            if (!session || session->hasTurnInFlight()) return false;
            const QList<QuickAnswerConversationTurn> turns = session->viewModel->turns.get();
            return !turns.isEmpty() && !turns.last().streamVM->isStreaming.get();
        };
        while (!backend.answered || !manager->qaTurn.quickAnswerTask->isFinished() || !window() || !answered()) idle(0);
        {
            const auto session = ConversationStore::shared().session(conversationID);
            shownModels.push_back(session->viewModel);
            shownStreams.push_back(session->viewModel->turns.get().last().streamVM);
            shownPanels.append(window());
        }
        parts.attention.endQuickAnswerCapture();
        manager->materialSession.dictalineSessionCoordinator.endSession(std::nullopt);
        idle(20); // the answer is painted
        auto* close = window()->findChild<QAbstractButton*>(QStringLiteral("close"));
        if (!close) qFatal("the conversation window has no close button");
        close->click();
        idle(20);
        ++questions;
    }

    // What each answer showed, to tell that none of it outlives its window.
    std::vector<std::weak_ptr<QuickAnswerConversationViewModel>> shownModels;
    std::vector<std::weak_ptr<QAStreamViewModel>> shownStreams;
    QList<QPointer<QWidget>> shownPanels;
    QTemporaryDir dir;
    SimDesktop desktop;
    quint32 window = 0;
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<CountingInjector> injector = std::make_shared<CountingInjector>();
    InstantBackend backend;
    bench::RecordingRoad parts;
    std::unique_ptr<RecordingStateManager> manager;
    std::unique_ptr<QuickAnswerConversationViewModel> conversation;
    std::shared_ptr<HistoryStore> store;
    std::vector<float> speech;
    const QByteArray wav = bench::recordingWAV(3);
    int questions = 0;
};

void print(const char* when, const bench::ResidentMemory& m, const bench::ResidentMemory& start) {
    std::printf("%-22s rss %6.1f MB (%+6.1f)  anonymous %6.1f MB (%+6.1f)  libonnxruntime %5.1f MB", when, m.rssMB,
                m.rssMB - start.rssMB, m.anonymousMB, m.anonymousMB - start.anonymousMB,
                bench::residentOfMappingMB("libonnxruntime"));
    if (qEnvironmentVariableIsSet("OSTREL_BENCH_TRIM")) { // how much of it is free memory malloc holds
        malloc_trim(0);
        std::printf("  anonymous after malloc_trim %6.1f MB", bench::residentMemory().anonymousMB);
    }
    std::printf("\n");
    // Windows keep their backing stores (offscreen, in this process) while they exist.
    QMap<QString, QPair<int, int>> windows; // class: (count, visible)
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        auto& n = windows[QString::fromLatin1(w->metaObject()->className())];
        ++n.first;
        n.second += w->isVisible();
    }
    QStringList parts;
    for (auto it = windows.cbegin(); it != windows.cend(); ++it)
        parts << QStringLiteral("%1 %2 (%3 shown)").arg(it.key()).arg(it->first).arg(it->second);
    std::printf("  windows: %s\n", qPrintable(parts.join(QStringLiteral(", "))));
    std::fflush(stdout);
}

void BM_MemoryAfterTurns(benchmark::State& state) {
    const int turns = bench::count(100);
    for (auto _ : state) {
        Road road;
        if (road.speech.empty()) {
            state.SkipWithError("no espeak-ng or sox for the spoken fixture");
            return;
        }
        road.idle(1000);
        const bench::ResidentMemory start = bench::residentMemory();
        print("start", start, start);
        bench::ResidentMemory after;
        for (int turn = 1; turn <= turns; ++turn) {
            road.dictate();
            if (turn == 1 || turn == 10 || turn == turns) {
                road.idle(1000);
                after = bench::residentMemory();
                print(qPrintable(QStringLiteral("after %1 dictations").arg(turn)), after, start);
            }
        }
        // The text recognizer's engines end once none has run for 10 s; the rest is what a user
        // finds half a minute after a turn.
        road.idle(bench::smokeRun() ? 0 : 32000);
        const bench::ResidentMemory rested = bench::residentMemory();
        print("  and 32 s idle", rested, start);
        state.counters["turns_rss_above_start_MB"] = after.rssMB - start.rssMB;
        state.counters["turns_rested_rss_above_start_MB"] = rested.rssMB - start.rssMB;
        for (int question = 0; question < turns; ++question) road.ask();
        road.idle(1000);
        const bench::ResidentMemory answered = bench::residentMemory();
        print(qPrintable(QStringLiteral("after %1 answers").arg(turns)), answered, start);
        state.counters["answers_rss_above_start_MB"] = answered.rssMB - start.rssMB;
        state.counters["delivered"] = road.injector->delivered;
    }
}
BENCHMARK(BM_MemoryAfterTurns)->Iterations(1)->Unit(benchmark::kSecond);

// Bytes malloc has handed out and not had back.
double heapInUseKB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1024.0;
}

void BM_MemoryAfterClosedAnswers(benchmark::State& state) {
    const int questions = bench::count(100);
    const bool freshStores = state.range(0) == 1;
    for (auto _ : state) {
        Road road;
        road.desktop.setWindowImage(road.window, windowPicture(1200, 800));
        road.idle(1000);
        const bench::ResidentMemory first = bench::residentMemory();
        const double heapFirst = heapInUseKB();
        print("before the first answer", first, first);
        road.askInWindow();
        road.idle(1000);
        print("after 1 answer", bench::residentMemory(), first);
        for (int question = 1; question < 10; ++question) road.askInWindow();
        road.idle(1000);
        const bench::ResidentMemory start = bench::residentMemory();
        const double heapStart = heapInUseKB();
        print("after 10 answers", start, first);
        // Past the release of the kept pictures and the heap's trim that follows it.
        const auto rest =
            QuickAnswerAttentionController::encodingsKeptAfterCapture + HeapTrim::delay + std::chrono::seconds(2);
        const int restMs =
            bench::smokeRun() ? 0 : int(std::chrono::duration_cast<std::chrono::milliseconds>(rest).count());
        road.idle(restMs);
        const bench::ResidentMemory restedStart = bench::residentMemory();
        print("  and 22 s idle", restedStart, first);
        for (int question = 0; question < questions; ++question) {
            if (freshStores) {
                road.store = bench::freshHistoryStore(road.dir, road.clock.get(), road.defaults.get());
                road.manager->testHistoryStoreOverride = road.store;
            }
            road.askInWindow();
        }
        road.idle(1000);
        const bench::ResidentMemory after = bench::residentMemory();
        const double heap = (heapInUseKB() - heapStart) / questions;
        const double rss = (after.rssMB - start.rssMB) * 1024.0 / questions;
        print(qPrintable(QStringLiteral("after %1 more").arg(questions)), after, first);
        road.idle(restMs);
        const bench::ResidentMemory rested = bench::residentMemory();
        const int all = questions + 10;
        const double rssAll = (rested.rssMB - first.rssMB) * 1024.0 / all;
        const double rssRested = (rested.rssMB - restedStart.rssMB) * 1024.0 / questions;
        print("  and 22 s idle", rested, first);
        std::printf("  a question after the first 10: heap %+.1f KB, rss %+.1f KB, rested at both ends %+.1f KB; over "
                    "all %d, rested: heap %+.1f KB, rss %+.1f KB\n",
                    heap, rss, rssRested, all, (heapInUseKB() - heapFirst) / all, rssAll);
        std::fflush(stdout);
        state.counters["heap_KB_per_answer"] = heap;
        state.counters["rss_KB_per_answer"] = rss;
        state.counters["rested_rss_KB_per_answer"] = rssRested;
        state.counters["rested_rss_KB_per_answer_over_all"] = rssAll;
        const auto alive = [](const auto& list) {
            return std::count_if(list.cbegin(), list.cend(), [](const auto& w) { return !w.expired(); });
        };
        const auto panels = std::count_if(road.shownPanels.cbegin(), road.shownPanels.cend(),
                                          [](const QPointer<QWidget>& w) { return !w.isNull(); });
        if (alive(road.shownModels) || alive(road.shownStreams) || panels ||
            !road.parts.widgets.resultWindows().isEmpty())
            state.SkipWithError("a closed answer's window, model or stream outlived it");
    }
}
BENCHMARK(BM_MemoryAfterClosedAnswers)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) { return bench::runRoadBenchmarks(argc, argv); }
