#pragma once
// A dictation turn waiting for its transcript: a recording manager on the simulated desktop with
// a history store, a text injector that does what the test scripts, a target application in
// front, and a record of the progress model's phases.

#include "RecordingTestSupport.h"

#include "account/SandboxedFileAccess.h"
#include "backend/BackendManager.h"
#include "backend/BackendResult.h"
#include "delivery/TextInjector.h"
#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "runtime/GlobalQueues.h"
#include "support/backend/FakeBackend.h"
#include "support/foundation/LogCapture.h"
#include "transport/BackendSessionProvider.h"
#include "transport/URLSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

namespace ostrel::test {

class ScriptedTextInjector : public TextInjector {
public:
    QCoro::Task<bool> activateTarget(FocusSnapshot target) override {
        calls << QStringLiteral("activate");
        return TextInjector::activateTarget(std::move(target));
    }
    QCoro::Task<InjectionResult> injectText(QString text) override {
        calls << QStringLiteral("text ") + text;
        if (goingIn) goingIn(text);
        auto taking = Clock::shared().sleep(Clock::fromSeconds(takesSeconds));
        co_await taking;
        co_return textResult;
    }
    QCoro::Task<DeliveryResult> inject(QString text, QList<QUrl> images, FocusSnapshot) override {
        calls << QStringLiteral("inject %1 +%2").arg(text).arg(images.size());
        if (goingIn) goingIn(text);
        auto taking = Clock::shared().sleep(Clock::fromSeconds(takesSeconds));
        co_await taking;
        co_return delivery;
    }

    InjectionResult textResult = InjectionResult::clipboard;
    DeliveryResult delivery;
    double takesSeconds = 0; // the delivery's own waits
    QStringList calls;
    std::function<void(const QString& text)> goingIn; // as each text starts to go in
};

class TranscriptTurnFixture : public RecordingFixture {
public:
    // Case tables reach these from outside the test body.
    using RecordingFixture::desktop;
    using RecordingFixture::manager;
    using RecordingFixture::widgets;

protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        logs = std::make_unique<LogCapture>(clock.get());
        ServiceRegistry::instance().install<TextInjector>(injector);
        store = std::make_shared<HistoryStore>(Namespace::preLoginInstall(),
                                               std::make_shared<SandboxedFileAccess>(dir.filePath("ns")), nullptr,
                                               clock.get(), defaults.get());
        manager->testHistoryStoreOverride = store;
        manager->testContextGenerationOverride = 7;
        targetPID = desktop().launch(QStringLiteral("com.target.editor"), QStringLiteral("Editor"));
        activity->snapshot.subscribe(this->activity.get(), [this](const DictalineActivitySession::Snapshot& s) {
            if (phases.isEmpty() || phases.last() != s.phase) phases << s.phase;
        });
    }
    void TearDown() override {
        widgets.closeAllResultWindows();
        RecordingFixture::TearDown();
    }

public:
    FocusSnapshot target() const {
        FocusSnapshot f{QStringLiteral("Editor"), QStringLiteral("com.target.editor"), true, QStringLiteral("ax")};
        f.targetAppPID = targetPID;
        return f;
    }

    // A turn in processing, as the release leaves it, and its frozen request.
    TranscriptRequestContext beginTurn(QList<DLMaterial> materials = {}) {
        manager->beginTranscriptSession(false);
        manager->recordingMode.set(RecordingMode::transcript);
        manager->isProcessing.set(true);
        const QString session = *manager->activeTranscriptSessionID;
        activity->apply(DictalineActivitySession::ProcessingStarted{session, 2.0, target(), false});
        phases.clear();
        TranscriptRequestContext context;
        context.sessionID = session;
        context.focusSnapshot = target();
        context.materials = std::move(materials);
        context.audioWAV = QByteArray("RIFF-wave-bytes");
        context.startedAt = clock->now().addSecs(-3);
        context.frozenUsesMaterialAwareDictaline = true;
        context.turnGeneration = manager->activeTranscriptTurn->generation;
        return context;
    }

    static BackendResult transcript(const QString& text, std::optional<QString> deliveryText = std::nullopt) {
        BackendResult r;
        r.transcript = text;
        r.deliveryText = std::move(deliveryText);
        return r;
    }

    DLMaterial screenshotFile(const QString& name) {
        const QString path = dir.filePath(name);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(path, "PNG");
        return DLMaterial{QUuid::createUuid(), 1.0, std::nullopt, DLMaterialType::screenshot(path)};
    }

    // Virtual time passes, 0.1 s every 3 ms of real time, while no exchange with the local
    // server is out; the exchanges run for real.
    bool runUntil(const std::function<bool()>& done, double maxSeconds = 40) {
        // What waits on the history's files (a delivery with images) starts once they are
        // written, however slow the disk: virtual time counts from there.
        store->flushIndex();
        return runClockUntil(done, maxSeconds);
    }
    // The same without waiting for the history's files first.
    bool runClockUntil(const std::function<bool()>& done, double maxSeconds = 40) {
        const auto seconds = [](Clock::Duration d) { return std::chrono::duration<double>(d).count(); };
        const double start = seconds(clock->uptime());
        QElapsedTimer pace, out;
        pace.start();
        return waitUntil(
            [&] {
                if (done()) return true;
                // Time stands while a request is out or the pools make one (its body), so the
                // waits the clock measures are the program's own whatever the machine's load; a
                // request out for long waits on a time-out, and a pool worker asleep on the clock
                // waits for it to move.
                if (TransferDeadlines::inFlight() > 0 || (!GlobalQueues::poolsIdle() && clock->sleeperCount() == 0)) {
                    if (!out.isValid()) out.start();
                    if (out.elapsed() < 2000) return false;
                } else {
                    out.invalidate();
                }
                if (pace.elapsed() >= 3 && seconds(clock->uptime()) - start < maxSeconds) {
                    pace.restart();
                    clock->advance(std::chrono::milliseconds(100));
                }
                return false;
            },
            std::chrono::seconds(20));
    }

    // What a delivery answers once the clock has moved past its waits, a millisecond at a time.
    template <typename T>
    T finish(QCoro::Task<T> task) {
        for (int ms = 0; !task.isReady() && ms < 120000; ++ms) clock->advance(std::chrono::milliseconds(1));
        return await(std::move(task));
    }

    // What waits for the history's files: a failed turn's hint waits for its recording's write,
    // then for the index that names it.
    void historyWritten() {
        for (int round = 0; round < 2; ++round) {
            store->flushIndex();
            drainMain();
        }
    }
    void setProgressUI(bool on) { defaults->setBool(QStringLiteral("settings.beta.dictalineProgressUI"), on); }
    // Past every hold and presentation, the history's writes on its own queue included.
    void settle() {
        store->flushIndex();
        drainMain();
        advance(1.0);
        drainMain();
    }

    std::shared_ptr<ScriptedTextInjector> injector = std::make_shared<ScriptedTextInjector>();
    std::unique_ptr<LogCapture> logs;
    std::shared_ptr<HistoryStore> store;
    qint64 targetPID = 0;
    QList<DictalineActivitySession::Phase> phases;
};

// The same turn against the fake backend, which answers from `script` and notes the virtual
// time each request arrived.
class TranscriptBackendFixture : public TranscriptTurnFixture {
protected:
    void SetUp() override {
        TranscriptTurnFixture::SetUp();
        // These tests follow the transcription traffic; a turn's memory has tests of its own.
        defaults->setBool(MemoryLink::enabledKey, false);
        ServiceRegistry::instance().install<BackendManager>(std::make_shared<BackendManager>(
            std::make_shared<FixedBackendSessionProvider>(backend.baseURL(), QStringLiteral("tok")), clock.get()));
        backend.setHandler([this](const FakeBackend::Request&) -> std::optional<FakeBackend::Reply> {
            arrivals << seconds(clock->uptime());
            if (script.isEmpty()) return std::nullopt;
            return script.takeFirst();
        });
    }

    static double seconds(Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

    FakeBackend backend;
    QList<FakeBackend::Reply> script;
    QList<double> arrivals; // virtual time of each request
};

} // namespace ostrel::test
