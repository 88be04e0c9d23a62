// The client's own time on a Quick Answer's road, with a local backend that answers at once:
// from the release hand-off to the first bytes of the turn's answer request at the server. The
// road holds the context collection, the question's transcription (answered at once), the
// turn's bundle and the envelope assembly with two screenshots and three selected texts. The
// window in front changes during each recording, so the release encodes a picture of its own.
// Target: 40 ms.

#include "BenchSmoke.h"
#include "LocalBackend.h"
#include "RecordingRoad.h"

#include "backend/BackendManager.h"
#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "platform/Accessibility.h"
#include "platform/sim/SimDesktop.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "recording/RecordingStateManager.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Task.h"
#include "runtime/UserDefaults.h"
#include "transport/BackendSessionProvider.h"

#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>

using namespace ostrel;
using ostrel::bench::wall;

namespace {

const QByteArray kAnswerPath = "/api/quickanswer/attention/stream";

// Answers the question's transcription and the answer stream, noting when the answer request's
// first bytes arrived and when its stream was written.
struct InstantBackend : bench::LocalBackend {
    InstantBackend()
        : bench::LocalBackend([this](const QByteArray& requestLine, qint64 arrivedAt) {
              if (requestLine.contains(kAnswerPath)) {
                  if (!answerFirstBytesAt) answerFirstBytesAt = arrivedAt;
                  return Reply{"200 OK", "text/event-stream",
                               "event: token\r\ndata: {\"text\":\"A short answer.\"}\r\n\r\n"
                               "event: done\r\ndata: {}\r\n\r\n"};
              }
              if (requestLine.contains("/api/transcribe"))
                  return Reply{"200 OK", "application/json",
                               R"({"code":200,"message":"ok","data":{"text":"what does this say?"}})"};
              return Reply{"404 Not Found", "application/json", R"({"code":404,"message":"not here"})"};
          }) {
        onAnswered = [this](const QByteArray& requestLine) {
            if (requestLine.contains(kAnswerPath)) answered = true;
        };
    }
    std::optional<qint64> answerFirstBytesAt;
    bool answered = false;
};

// A window-sized picture with enough detail that its PNG is of a real screenshot's order.
void writeScreenshot(const QString& path, int seed) {
    static const QRgb palette[] = {qRgb(250, 250, 250), qRgb(235, 235, 240), qRgb(30, 30, 30),   qRgb(90, 90, 100),
                                   qRgb(20, 90, 200),   qRgb(200, 60, 40),   qRgb(120, 180, 90), qRgb(160, 160, 170)};
    QImage image(1440, 900, QImage::Format_RGB32);
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            state = state * 1664525u + 1013904223u;
            const QRgb colour = palette[state >> 29];
            for (int dy = 0; dy < 3 && y + dy < image.height(); ++dy)
                for (int dx = 0; dx < 3 && x + dx < image.width(); ++dx) image.setPixel(x + dx, y + dy, colour);
        }
    image.save(path, "PNG");
}

// The picture moved up by `rows`, its top rows coming in at the bottom.
QImage scrolled(const QImage& image, int rows) {
    QImage moved(image.size(), image.format());
    const int height = image.height();
    for (int y = 0; y < height; ++y)
        std::memcpy(moved.scanLine(y), image.constScanLine((y + rows) % height), std::size_t(image.bytesPerLine()));
    return moved;
}

struct Road {
    Road() {
        desktop.install();
        ServiceRegistry::instance().install<Clock>(clock);
        defaults = std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        ServiceRegistry::instance().install<UserDefaults>(defaults);
        // The memory's own traffic is not the turn's road.
        defaults->setBool(MemoryLink::enabledKey, false);
        ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
            std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok")), clock.get()));
        for (int i = 0; i < 2; ++i) {
            const QString path = dir.filePath(QStringLiteral("shot-%1.png").arg(i));
            writeScreenshot(path, i);
            screenshotPaths << path;
        }
        for (int i = 0; i < 3; ++i)
            selections << QStringLiteral("Selected passage %1: ").arg(i) +
                              QStringLiteral("the measured latency stays within the bound under load. ").repeated(8);
        // The reader in front shows the last selection, which accessibility reads at once.
        const qint64 pid = desktop.launch(QStringLiteral("com.bench.reader"), QStringLiteral("Reader"));
        window = desktop.addWindow(pid, CGRect(0, 0, 1440, 900), QStringLiteral("Paper.pdf"));
        windowImage = QImage(screenshotPaths.first()).convertToFormat(QImage::Format_RGB32);
        desktop.setWindowImage(window, windowImage);
        const SimElementId field =
            desktop.addTextField(desktop.windowElement(window), CGRect(10, 10, 1000, 600), selections.last());
        desktop.focus(field);
        desktop.setAttribute(field, AXNames::selectedTextRange, AXRange{0, selections.last().size()});
        manager = parts.makeManager(clock.get(), defaults.get());
    }

    // A released Quick Answer of a fresh conversation with its turn's materials, its store fresh
    // so the history does not grow.
    void release() {
        store = bench::freshHistoryStore(dir, clock.get(), defaults.get());
        manager->testHistoryStoreOverride = store;

        const QString conversationID = QStringLiteral("conv-%1").arg(++turns);
        auto fresh = std::make_unique<QuickAnswerConversationViewModel>(conversationID);
        attention.setQAConversationID(conversationID);
        attention.registerConversationViewModel(fresh.get());
        conversation = std::move(fresh);
        attention.beginQuickAnswerCapture();
        // The page scrolled while the question was spoken: the release sees a picture that was
        // never encoded.
        desktop.setWindowImage(window, scrolled(windowImage, 3 + turns * 7));

        DictalineSessionCoordinator& materials = manager->materialSession.dictalineSessionCoordinator;
        materials.beginSession(conversationID);
        for (const QString& path : screenshotPaths)
            materials.commitMaterial(
                DLMaterial{QUuid::createUuid(), 0.8, std::nullopt, DLMaterialType::screenshot(path)}, conversationID);
        for (const QString& text : selections)
            materials.commitMaterial(
                DLMaterial{QUuid::createUuid(), 0.5, std::nullopt, DLMaterialType::selectedText(text)}, conversationID);
        manager->qaTurn.qaTurnDictalineMaterialStartIndex = 0;

        QuickAnswerDestinationCoordinator::shared().resetSelection();
        manager->recordingMode.set(RecordingMode::qa);
        manager->isProcessing.set(true);
        manager->processingTurnID = QUuid::createUuid();
        manager->lastAudioWAV = wav;
        manager->recordingStartTime = clock->now().addSecs(-5);
        backend.answerFirstBytesAt.reset();
        backend.answered = false;
    }

    // The hand-off the release makes for a Quick Answer with speech.
    void handOff() {
        RecordingStateManager* m = manager.get();
        manager->qaTurn.quickAnswerTask =
            spawn([m, d = m->captureDestinationSnapshot()]() { return m->runQuickAnswerReleaseHandoff(d, {}); });
    }

    // Past the stream's end and the turn's recording.
    void runUntilAnswered() {
        const auto done = [this] {
            const QList<HistoryItem> items = store->items.get();
            return backend.answered && manager->qaTurn.quickAnswerTask &&
                   manager->qaTurn.quickAnswerTask->isFinished() && items.size() == 1 &&
                   items.first().quickAnswerDelivery &&
                   items.first().quickAnswerDelivery->stage == QuickAnswerDeliveryRecord::Stage::completed;
        };
        while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        attention.endQuickAnswerCapture();
        manager->materialSession.dictalineSessionCoordinator.endSession(std::nullopt);
    }

    QTemporaryDir dir;
    SimDesktop desktop;
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<UserDefaults> defaults;
    InstantBackend backend;
    QStringList screenshotPaths;
    QStringList selections;
    quint32 window = 0;
    QImage windowImage;
    bench::RecordingRoad parts;
    QuickAnswerAttentionController& attention = parts.attention;
    std::unique_ptr<RecordingStateManager> manager;
    std::unique_ptr<QuickAnswerConversationViewModel> conversation;
    std::shared_ptr<HistoryStore> store;
    int turns = 0;
    const QByteArray wav = bench::recordingWAV(5);
};

Road& road() {
    static Road* r = new Road;
    return *r;
}

void BM_ReleaseToAnswerRequestOnTheWire(benchmark::State& state) {
    Road& r = road();
    for (auto _ : state) {
        r.release();
        const qint64 start = wall().nsecsElapsed();
        r.handOff();
        while (!r.backend.answerFirstBytesAt) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(*r.backend.answerFirstBytesAt - start) / 1e9);
        r.runUntilAnswered();
    }
}
BENCHMARK(BM_ReleaseToAnswerRequestOnTheWire)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::count(30))
    ->Repetitions(bench::count(3));

} // namespace

int main(int argc, char** argv) { return bench::runRoadBenchmarks(argc, argv); }
