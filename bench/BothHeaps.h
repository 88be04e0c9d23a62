#pragma once
// Capture benchmarks measured with the program's heap settings and with glibc's own, one table
// after the other in one run. The settings cannot be undone once set (a threshold set by hand
// is never raised again), so glibc's run is a child of this program with
// OSTREL_BENCH_GLIBC_THRESHOLDS set, as the road benchmarks read it. Each row's label says which.

#include "runtime/HeapSettings.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace ostrel::bench {

inline bool glibcHeap() {
    static const bool on = qEnvironmentVariableIsSet("OSTREL_BENCH_GLIBC_THRESHOLDS");
    return on;
}

inline const char* heapLabel() { return glibcHeap() ? "glibc heap" : "program heap"; }

// Before Qt starts and before any thread, as the program's entry does.
inline void applyBenchHeap() {
    if (!glibcHeap()) HeapSettings::program.apply();
}

// Runs the registered benchmarks here, then (unless this is that child) the same arguments in a
// child with glibc's heap, its output on this one's. False when the child failed.
inline bool runOnBothHeaps(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (glibcHeap()) return true;
    std::fflush(stdout);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OSTREL_BENCH_GLIBC_THRESHOLDS"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1)) return false;
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

} // namespace ostrel::bench
