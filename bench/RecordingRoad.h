#pragma once
// What the road benchmarks share: the wall clock their local servers stamp, a recording manager
// with every collaborator it needs, a fresh history store per iteration, a recording's bytes and
// the program's start on a private home.

#include "BothHeaps.h"
#include "account/Namespace.h"
#include "account/SandboxedFileAccess.h"
#include "delivery/DictalineGazeDeliveryCoordinator.h"
#include "dictation/DictalineFrameBuffer.h"
#include "history/HistoryStore.h"
#include "promptbuilder/AudioLevelMonitor.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "recording/DictalineActivitySession.h"
#include "recording/RecordingStateManager.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "ui/island/NotchIslandController.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace ostrel::bench {

inline QElapsedTimer& wall() {
    static QElapsedTimer timer;
    return timer;
}

// A recording of `seconds` as the manager hands it on.
inline QByteArray recordingWAV(int seconds) {
    QByteArray wav("RIFF");
    wav.append(QByteArray(16000 * 2 * seconds + 40, '\x11'));
    return wav;
}

// The manager's collaborators, kept alive beside it.
struct RecordingRoad {
    std::unique_ptr<RecordingStateManager> makeManager(Clock* clock, UserDefaults* defaults) {
        activity = std::make_unique<DictalineActivitySession>();
        RecordingStateManager::Dependencies deps;
        deps.clock = clock;
        deps.defaults = defaults;
        deps.widgets = &widgets;
        deps.attention = &attention;
        deps.gazeDelivery = &gaze;
        deps.island = &island;
        deps.frameBuffer = &frames;
        deps.levelMonitor = &levels;
        deps.activity = activity.get();
        deps.endBackendSession = [](const QString&) {};
        deps.reportAudioDiagnostics = [](const AudioDiagnosticsPayload&) {};
        auto manager = std::make_unique<RecordingStateManager>(deps);
        manager->testContextGenerationOverride = 1;
        return manager;
    }

    WidgetWindowManager widgets;
    QuickAnswerAttentionController attention;
    DictalineGazeDeliveryCoordinator gaze;
    NotchIslandController island;
    DictalineFrameBuffer frames;
    AudioLevelMonitor levels;
    std::unique_ptr<DictalineActivitySession> activity;
};

// An empty store in `dir`, so the history does not grow from one iteration to the next.
inline std::shared_ptr<HistoryStore> freshHistoryStore(const QTemporaryDir& dir, Clock* clock, UserDefaults* defaults) {
    auto store = std::make_shared<HistoryStore>(
        Namespace::preLoginInstall(), std::make_shared<SandboxedFileAccess>(dir.filePath(QStringLiteral("ns"))),
        nullptr, clock, defaults);
    store->items.set({});
    return store;
}

// Runs the registered benchmarks with the home and data folders in a temporary folder.
inline int runRoadBenchmarks(int argc, char** argv) {
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, QFile::encodeName(home.path()));
    // OSTREL_BENCH_QPA=xcb runs the windows on the display given, as the program's are.
    qputenv("QT_QPA_PLATFORM",
            qEnvironmentVariableIsSet("OSTREL_BENCH_QPA") ? qgetenv("OSTREL_BENCH_QPA") : "offscreen");
    // The heap's thresholds as the program's entry sets them, before Qt starts;
    // OSTREL_BENCH_GLIBC_THRESHOLDS=1 leaves glibc's own, to tell what they cost.
    applyBenchHeap();
    QApplication app(argc, argv);
    AppPaths::setTestRoot(home.path());
    wall().start();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // As the program does: the shared services own threads and Qt objects, so they end while the
    // application object exists (in static destruction after it, the gaze link waits forever).
    ServiceRegistry::instance().reset();
    return 0;
}

} // namespace ostrel::bench
