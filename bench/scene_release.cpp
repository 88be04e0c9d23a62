// The release stage of a dictation turn against the text the window shows: a terminal's picture
// (rendered as a terminal draws its lines, with its frame scaled and compressed as the frame
// buffer does) is the turn's start frame, the scene prefetch reads it from the press, the hotkey
// is held 0.8 s, the release finishes the reading (as the recording's stop does), and
// the time is from the release hand-off to the transcription request's first bytes at a local
// backend. Each turn the terminal either shows the same text or has one more line at its bottom
// (scrolling up once it is full), as a terminal that echoes each dictation does.
//
// Counters: first_ms (a window's first turn, nothing of it read before), median_ms and max_ms of
// the turns; scene_wait_ms, the median time the request waited after the release for the screen
// text (the step that grew with the text on screen, when each frame was read whole);
// screen_chars, the median characters of screen text the request carried (what was read by the
// release: a window's first turn may carry less than a warm one); read_cpu_first_ms and
// read_cpu_median_ms, the processor time of the turn's threads other than the GUI thread (the
// screen reading, mostly), of the first turn and the median one.
//
// Target: a window full of text (1920 x 1080 and 3840 x 2160) within 30 ms of an empty one.

#include "BenchSmoke.h"
#include "LocalBackend.h"
#include "ProcessorTime.h"
#include "RecordingRoad.h"

#include "backend/BackendManager.h"
#include "capture/ScreenCaptureManager.h"
#include "delivery/TextInjector.h"
#include "dictation/DictalineFrameBuffer.h"
#include "history/HistoryStore.h"
#include "platform/sim/SimDesktop.h"
#include "recording/RecordingStateManager.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "transport/BackendSessionProvider.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace ostrel;
using ostrel::bench::wall;

namespace {

constexpr int kHoldMs = 800;

// The processor time of the process's threads but the calling one, which here spins its loop, in ns.
qint64 otherThreadsCpuNs() {
    return qint64((bench::processorSeconds(RUSAGE_SELF) - bench::processorSeconds(RUSAGE_THREAD)) * 1e9);
}

struct TranscribeBackend : bench::LocalBackend {
    TranscribeBackend()
        : bench::LocalBackend([this](const QByteArray& line, qint64 arrivedAt) {
              if (line.contains("/api/transcribe")) transcribeAt = arrivedAt;
              return Reply{"200 OK", "application/json",
                           R"({"code":200,"message":"ok","data":{"text":"hello from the bench"}})"};
          }) {}
    std::optional<qint64> transcribeAt;
};

class NoInjection : public TextInjector {
public:
    QCoro::Task<bool> activateTarget(FocusSnapshot) override { co_return true; }
    QCoro::Task<InjectionResult> injectText(QString) override {
        delivered = true;
        co_return InjectionResult::clipboard;
    }
    bool delivered = false;
};

QFont terminalFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(11);
    return font;
}

// A terminal's rows: the font's line spacing, as terminals space them.
int rowHeight() { return QFontMetrics(terminalFont()).lineSpacing(); }

// A terminal window of `size` pixels in a monospace font of 11 px, each row full of words.
// Row r shows line `first + r` of an endless output whose words depend on `seed`.
QImage terminal(QSize size, int rows, int first, int seed) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QFont font = terminalFont();
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font);
    const int columns = std::max(1, (size.width() - 4) / std::max(1, metrics.horizontalAdvance(u'm')));
    static const QStringList words =
        QStringLiteral("the quarterly planning notes list owners dates open questions budget review meeting moved "
                       "Thursday release schedule design feedback build passed tests failed commit branch merge")
            .split(u' ');
    for (int r = 0; r < rows; ++r) {
        const int line = first + r;
        QString text = QStringLiteral("%1$ ").arg(line);
        for (int w = 0; text.size() < columns; ++w) text += words[(line * 7 + w * 3 + seed) % words.size()] + u' ';
        painter.drawText(2, 2 + metrics.ascent() + rowHeight() * r, text.left(columns));
    }
    return image;
}

QString frameOf(const QImage& window) {
    const auto scaled = ScreenCaptureManager::scaledImage(window, DictalineFrameBuffer::maxScreenshotDimension);
    const auto jpeg = ScreenCaptureManager::jpegData(*scaled, DictalineFrameBuffer::screenshotQuality);
    return QString::fromLatin1(jpeg->toBase64());
}

struct Road {
    Road() {
        desktop.install();
        ServiceRegistry::instance().install<Clock>(clock);
        defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        ServiceRegistry::instance().install<UserDefaults>(defaults);
        ServiceRegistry::instance().install<TextInjector>(injector);
        ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
            std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok")), clock.get()));
        pid = desktop.launch(QStringLiteral("com.bench.terminal"), QStringLiteral("Terminal"));
        manager = parts.makeManager(clock.get(), defaults.get());
    }

    static void runFor(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // One turn over a frame: the press starts the prefetch, the hold, the release hand-off.
    struct Turn {
        qint64 request = 0; // the release to the request, in ns
        qint64 scene = 0;   // the release to the screen text, in ns
        qsizetype screenCharacters = 0;
        qint64 readCpu = 0; // the other threads' processor time over the turn, in ns
    };
    Turn turn(const QImage& window, const QString& shot) {
        const qint64 cpuBefore = otherThreadsCpuNs();
        manager->testHistoryStoreOverride = bench::freshHistoryStore(dir, clock.get(), defaults.get());
        manager->beginTranscriptSession(false);
        DictalineFrame frame;
        frame.id = QStringLiteral("START");
        frame.reason = DictalineFrame::Reason::start;
        frame.appName = QStringLiteral("Terminal");
        frame.bundleID = QStringLiteral("com.bench.terminal");
        frame.screenshotBase64 = shot;
        parts.frames.startTurn();
        parts.frames.append(frame, window);
        manager->startScenePrefetch();
        runFor(kHoldMs);

        manager->recordingMode.set(RecordingMode::transcript);
        manager->isProcessing.set(true);
        FocusSnapshot focus{QStringLiteral("Terminal"), QStringLiteral("com.bench.terminal"), true,
                            QStringLiteral("ax")};
        focus.targetAppPID = pid;
        manager->focusSnapshot = focus;
        manager->lastAudioWAV = wav;
        backend.transcribeAt.reset();
        injector->delivered = false;
        const qint64 release = wall().nsecsElapsed();
        manager->finishSceneReadings();
        std::optional<qint64> sceneAt;
        if (manager->scenePrefetch.dictalineScenePrefetchInputs) sceneAt = release;
        manager->startTranscriptSubmissionHandoff(true);
        while (!backend.transcribeAt) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (!sceneAt && manager->scenePrefetch.dictalineScenePrefetchInputs) sceneAt = wall().nsecsElapsed();
        }
        const qint64 request = *backend.transcribeAt - release;
        const auto& inputs = manager->scenePrefetch.dictalineScenePrefetchInputs;
        const qsizetype characters = inputs && inputs->screenOcrText ? inputs->screenOcrText->size() : 0;
        while (!injector->delivered || manager->transcriptDelivery.transcriptRequestTask)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        manager->endActiveTranscriptSession();
        return {request, std::max<qint64>(0, sceneAt.value_or(*backend.transcribeAt) - release), characters,
                otherThreadsCpuNs() - cpuBefore};
    }

    QTemporaryDir dir;
    SimDesktop desktop;
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<NoInjection> injector = std::make_shared<NoInjection>();
    TranscribeBackend backend;
    qint64 pid = 0;
    bench::RecordingRoad parts;
    std::unique_ptr<RecordingStateManager> manager;
    const QByteArray wav = bench::recordingWAV(3);
};

Road& road() {
    static Road* r = new Road;
    return *r;
}

double median(std::vector<qint64> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return double(values[values.size() / 2]);
}

double medianMs(std::vector<qint64> values) { return median(std::move(values)) / 1e6; }

// Arguments: window width and height, lines shown at the first turn (-1: as many as fit), and
// whether each turn adds a line.
void BM_ReleaseToRequestAgainstTheTextOnScreen(benchmark::State& state) {
    Road& r = road();
    const QSize size(int(state.range(0)), int(state.range(1)));
    const int fit = (size.height() - 4) / rowHeight();
    const int shown = state.range(2) < 0 ? fit : int(state.range(2));
    const bool grows = state.range(3) != 0;
    static int seed = 0;
    ++seed; // no band of another window is known
    std::vector<qint64> requests, scenes, characters, cpu;
    int turns = 0;
    for (auto _ : state) {
        const int lines = grows ? shown + turns : shown;
        const QImage window = terminal(size, std::min(lines, fit), std::max(0, lines - fit), seed);
        const Road::Turn turn = r.turn(window, frameOf(window));
        state.SetIterationTime(double(turn.request) / 1e9);
        requests.push_back(turn.request);
        scenes.push_back(turn.scene);
        characters.push_back(turn.screenCharacters);
        cpu.push_back(turn.readCpu);
        ++turns;
    }
    state.counters["first_ms"] = requests.empty() ? 0 : double(requests.front()) / 1e6;
    state.counters["median_ms"] = medianMs(requests);
    state.counters["max_ms"] = requests.empty() ? 0 : double(*std::max_element(requests.begin(), requests.end())) / 1e6;
    state.counters["scene_wait_ms"] = medianMs(scenes);
    state.counters["screen_chars"] = median(characters);
    state.counters["read_cpu_first_ms"] = cpu.empty() ? 0 : double(cpu.front()) / 1e6;
    state.counters["read_cpu_median_ms"] = medianMs(cpu);
}
BENCHMARK(BM_ReleaseToRequestAgainstTheTextOnScreen)
    ->ArgNames({"w", "h", "lines", "grows"})
    ->Args({490, 320, 1, 0})    // an 80 x 24 terminal with a prompt
    ->Args({490, 320, 12, 1})   // the same, half full, one more line a turn
    ->Args({490, 320, -1, 1})   // full, scrolling a line a turn
    ->Args({1920, 1080, 1, 0})  // a screen-sized terminal with a prompt
    ->Args({1920, 1080, -1, 0}) // full of text
    ->Args({1920, 1080, -1, 1}) // full, scrolling
    ->Args({3840, 2160, -1, 0}) // a 4K screen's terminal full of text
    ->Args({3840, 2160, -1, 1}) // full, scrolling
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::count(10))
    ->Repetitions(1);

// The release's own screenshot of the window (its end frame, scaled and compressed on the GUI
// thread before the request), against the text it shows: the part of the release that still
// grows with the text once the screen reading no longer holds the request.
void BM_EndFrameScreenshotAgainstTheTextOnScreen(benchmark::State& state) {
    const QSize size(int(state.range(0)), int(state.range(1)));
    const int fit = (size.height() - 4) / rowHeight();
    const QImage window = terminal(size, state.range(2) < 0 ? fit : int(state.range(2)), 0, 1);
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QString shot = frameOf(window);
        bytes = shot.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["base64_bytes"] = double(bytes);
}
BENCHMARK(BM_EndFrameScreenshotAgainstTheTextOnScreen)
    ->ArgNames({"w", "h", "lines"})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, -1})
    ->Args({3840, 2160, 1})
    ->Args({3840, 2160, -1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::count(10));

} // namespace

int main(int argc, char** argv) { return bench::runRoadBenchmarks(argc, argv); }
