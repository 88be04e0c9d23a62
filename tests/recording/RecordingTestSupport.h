#pragma once
// A recording manager on the simulated desktop and the manual clock, with its widgets, level
// monitor and progress model made for the test.

#include "account/StateFileWriter.h"
#include "backend/DictalineMaterialEventQueue.h"
#include "capture/AXLiveTracker.h"
#include "delivery/DictalineGazeDeliveryCoordinator.h"
#include "dictation/DictalineFrameBuffer.h"
#include "foundation/CrashReporter.h"
#include "foundation/RecordingTelemetryClient.h"
#include "history/HistoryStore.h"
#include "platform/sim/SimDesktop.h"
#include "promptbuilder/AudioLevelMonitor.h"
#include "quickanswer/QAContextCollector.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "recording/DictalineActivitySession.h"
#include "recording/RecordingStateManager.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/GlobalQueues.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"
#include "ui/island/NotchIslandController.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

namespace ostrel::test {

// One desktop for the whole program: old engines finish stopping on a pool thread after a test
// has ended, and must still find it.
inline SimDesktop& sharedSimDesktop() {
    static SimDesktop* desktop = new SimDesktop;
    return *desktop;
}

class RecordingFixture : public ::testing::Test {
protected:
    struct NoSelection final : QASelectionReading {
        QCoro::Task<std::optional<QString>> readSelectedText(qint32) override { co_return std::nullopt; }
    };

    void SetUp() override {
        ServiceRegistry::instance().install<Clock>(clock);
        defaults = std::make_shared<UserDefaults>(dir.filePath("defaults.json"));
        ServiceRegistry::instance().install<UserDefaults>(defaults);
        desktop().setDefaultInputDevice(QStringLiteral("Sim Microphone"), AudioFormat{48000, 1, false});
        desktop().setAudioStartFails(false);
        desktop().holdAudioStarts(false);
        desktop().install();
        // The question's context reads no selection here (the reader would wait on the clock).
        ServiceRegistry::instance().install<QASelectionReading>(std::make_shared<NoSelection>());
        activity = std::make_unique<DictalineActivitySession>(
            DictalineActivitySession::Dependencies{[c = clock] { return c->now(); },
                                                   [] {
                                                       return FocusSnapshot{"Notes", "com.apple.Notes", true, "ax"};
                                                   },
                                                   [](const QString&) { return QIcon(); }});
        telemetry->start([](TelemetryOptions& o) { o.dsn = QStringLiteral("https://key@example.invalid/1"); });
        manager = std::make_unique<RecordingStateManager>(dependencies());
    }
    void TearDown() override {
        manager.reset();
        // A pointing capture's window monitor streams from the desktop: it stops before that goes.
        if (const auto monitor = std::exchange(attention.windowChangeMonitor, nullptr)) {
            auto stop = monitor->stopAndWait(true, 1.0);
            test::await(std::move(stop));
        }
        if (const auto& stop = attention.pendingWindowChangeMonitorStopTask())
            waitUntil([&] { return stop->isFinished(); });
        // Old engines stop on a pool thread; let them finish before the next test.
        desktop().holdAudioStarts(false);
        waitUntil([] { return sharedSimDesktop().runningAudioEngineCount() == 0; });
        // Accessibility reads the selection tracking queued must end before the desktop goes.
        AXLiveTracker::readQueue().sync([] {});
        drainMain();
        // As at the program's end: the history's writes and the memory writes they and a turn's
        // organize step queued (which may outlive their store) end before the services and this
        // fixture's clock, which they read, go away.
        HistoryStore::flushAllStores();
        ServiceRegistry::instance().reset();
    }

    // The manager's collaborators as the fixture makes them; a test may change some and build its
    // own manager.
    RecordingStateManager::Dependencies dependencies() {
        RecordingStateManager::Dependencies deps;
        deps.clock = clock.get();
        deps.defaults = defaults.get();
        deps.widgets = &widgets;
        deps.attention = &attention;
        deps.gazeDelivery = &gaze;
        deps.island = &island;
        deps.frameBuffer = &frames;
        deps.levelMonitor = &levels;
        deps.activity = activity.get();
        deps.endBackendSession = [this](const QString& id) { endedSessions << id; };
        deps.reportAudioDiagnostics = [this](const AudioDiagnosticsPayload& p) { reports.push_back(p); };
        deps.telemetry = telemetry;
        // No dictionary, no profile, and scene prefetches are noted, never sent.
        deps.dictionaryTerms = [](int) { return QList<QString>(); };
        deps.userProfileSnapshot = [] { return std::optional<UserProfileSnapshot>(); };
        deps.postScenePrefetch = [this](DictalineScenePrefetchRequest request, CancellationToken) -> QCoro::Task<void> {
            postedPrefetches << request;
            co_return;
        };
        return deps;
    }

    // A history of its own in the test's folder, the manager's current one.
    std::shared_ptr<HistoryStore> makeHistoryStore() {
        AppPaths::setTestRoot(dir.path());
        auto store = std::make_shared<HistoryStore>(Namespace::user(QUuid::createUuid()), nullptr, &historyWriter,
                                                    clock.get(), defaults.get());
        manager->testHistoryStoreOverride = store;
        return store;
    }

    SimDesktop& desktop() { return sharedSimDesktop(); }

    // A recording as the start path leaves it: recording, with the engine's start asked (and,
    // unless the desktop holds starts, its outcome handled).
    void startRecording() {
        manager->isRecording.set(true);
        manager->startAudioEngine();
        drainMain();
    }
    void feed(const std::vector<std::vector<float>>& channels) {
        desktop().feedAudio(channels);
        drainMain();
    }
    static std::vector<std::vector<float>> constant(float value, qint64 frames, int channels = 1) {
        return std::vector<std::vector<float>>(size_t(channels), std::vector<float>(size_t(frames), value));
    }
    // Device and wake signals reach the manager on the GUI thread.
    void drainMainAfterSignals() { drainMain(); }
    void advance(double seconds) { clock->advance(Clock::fromSeconds(seconds)); }
    // Waits until what a history action reads off the GUI thread is in and the action has gone on
    // (started, or given up); at once when it read nothing.
    static bool readDone(const std::optional<TaskHandle<void>>& handle) {
        return !handle || waitUntil([&] { return handle->isFinished(); });
    }
    // Material events go out through a queue of the test's clock to `sender`.
    void installMaterialEventQueue(std::shared_ptr<DictalineMaterialEventSending> sender) {
        ServiceRegistry::instance().install<DictalineMaterialEventQueue>(std::make_shared<DictalineMaterialEventQueue>(
            std::move(sender), DictalineMaterialEventQueue::sharedDebounceNanoseconds,
            DictalineMaterialEventUploadPolicy{}, clock.get()));
    }
    RecordingStateManager::AudioTapState tap() {
        return manager->audioTapLock->withLock([](RecordingStateManager::AudioTapState& s) { return s; });
    }

    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<UserDefaults> defaults;
    WidgetWindowManager widgets;
    std::shared_ptr<RecordingTelemetryClient> telemetry = std::make_shared<RecordingTelemetryClient>();
    QuickAnswerAttentionController attention;
    DictalineGazeDeliveryCoordinator gaze;
    NotchIslandController island;
    DictalineFrameBuffer frames;
    AudioLevelMonitor levels;
    std::unique_ptr<DictalineActivitySession> activity;
    std::unique_ptr<RecordingStateManager> manager;
    QStringList endedSessions;
    std::vector<AudioDiagnosticsPayload> reports;
    QList<DictalineScenePrefetchRequest> postedPrefetches;
    DiskStateFileWriter historyWriter;
};

// Every material event sent, each answered as processed.
class ProcessedMaterialSender final : public DictalineMaterialEventSending {
public:
    QCoro::Task<std::optional<DictalineMaterialEventResponse>>
    sendMaterialEvent(DictalineMaterialEventRequest request) override {
        sent << request;
        DictalineMaterialEventResponse response;
        response.sessionID = request.sessionID;
        response.materialID = request.materialID;
        response.status = QStringLiteral("processed");
        response.summary = QStringLiteral("seen");
        co_return response;
    }
    QList<DictalineMaterialEventRequest> sent;
};

// A pointing transport that counts what it was told.
class CountingDeixisTransport : public DictalineDeixisTransporting {
public:
    std::shared_ptr<DictalineDeixisTransportDelegate> deixisDelegate() const override { return nullptr; }
    void setDeixisDelegate(std::weak_ptr<DictalineDeixisTransportDelegate>) override {}
    void beginTurn(QString, QString, QDateTime) override {}
    void appendAudio(PCMAudioBuffer buffer, QDateTime) override { appendedFrames += buffer.frameCount(); }
    void endTurn() override { ++ends; }
    void cancel() override { ++cancels; }

    std::atomic<qint64> appendedFrames{0};
    int ends = 0;
    int cancels = 0;
};

} // namespace ostrel::test
