// Start-up of the program and its memory when idle. Two views: the real program started offscreen
// on a private data root, timed from the process start to its launch record and measured for
// resident memory after a few idle seconds; and the launch sequence in this process, from an
// existing application object to the tray item made. Targets: start-up at most 100 ms, idle
// resident memory at most 80 MB.

#include "BenchSmoke.h"
#include "ProcessMemory.h"
#include "app/AppDelegate.h"
#include "app/ApplicationAssembly.h"
#include "app/LiveLaunchServices.h"
#include "app/StatusBarController.h"
#include "foundation/AppLogRouting.h"
#include "runtime/ServiceRegistry.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

QProcessEnvironment privateEnvironment(const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* folder : {"data", "config", "cache", "run"}) QDir(root).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("OSTREL_CI"), QStringLiteral("1"));
    return env;
}

bool logged(const QString& root, const QByteArray& event) {
    QDirIterator logs(root + QStringLiteral("/data/Ostrel/logs"), {QStringLiteral("*.log")}, QDir::Files);
    while (logs.hasNext()) {
        QFile file(logs.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(event)) return true;
    }
    return false;
}

struct Started {
    std::unique_ptr<QProcess> process;
    double seconds = 0;
};

Started startProgram(const QString& root) {
    Started started{std::make_unique<QProcess>()};
    started.process->setProcessEnvironment(privateEnvironment(root));
    QElapsedTimer timer;
    timer.start();
    started.process->start(QStringLiteral(OSTREL_PROGRAM), {});
    if (!started.process->waitForStarted(10000)) return started;
    while (!logged(root, "\"event\":\"app_launched\"") && timer.elapsed() < 20000) QThread::msleep(1);
    started.seconds = double(timer.nsecsElapsed()) / 1e9;
    return started;
}

void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(10000)) process.kill();
}

void BM_ProgramStartToLaunchRecord(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir root;
        Started started = startProgram(root.path());
        state.SetIterationTime(started.seconds);
        stop(*started.process);
    }
}
BENCHMARK(BM_ProgramStartToLaunchRecord)->Iterations(bench::count(5))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdleResidentMemory(benchmark::State& state) {
    bench::ResidentMemory idle;
    double onnxRuntime = 0;
    for (auto _ : state) {
        QTemporaryDir root;
        Started started = startProgram(root.path());
        QThread::msleep(3000); // routing, the hotkeys' start one second later, then idle
        idle = bench::residentMemory(started.process->processId());
        onnxRuntime = bench::residentOfMappingMB("libonnxruntime", started.process->processId());
        stop(*started.process);
    }
    state.counters["rss_MB"] = idle.rssMB;
    state.counters["anonymous_MB"] = idle.anonymousMB;
    state.counters["onnxruntime_MB"] = onnxRuntime;
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// In this process: the composition root and the launch sequence up to the tray item (the
// sequence returns once the item exists; its asynchronous parts come later).
void BM_LaunchSequenceToTrayItem(benchmark::State& state) {
    QTemporaryDir root;
    const QProcessEnvironment env = privateEnvironment(root.path());
    for (const QString& key : env.keys()) qputenv(key.toUtf8().constData(), env.value(key).toUtf8());
    for (auto _ : state) {
        assembleApplication();
        auto delegate = std::make_unique<AppDelegate>(std::make_shared<LiveLaunchServices>());
        delegate->applicationDidFinishLaunching();
        benchmark::DoNotOptimize(delegate->statusBarController());
        state.PauseTiming();
        QCoreApplication::processEvents();
        delegate.reset();
        stopRoutingDiagnostics();
        ServiceRegistry::instance().reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LaunchSequenceToTrayItem)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
