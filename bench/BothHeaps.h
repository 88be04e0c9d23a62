#pragma once
// Capture benchmarks measured with the program's heap settings and with glibc's own, one table
// after the other in one run. The settings cannot be undone once set (a threshold set by hand
// is never raised again), so glibc's run is a child of this program with
// OSTREL_BENCH_GLIBC_THRESHOLDS set, as the road benchmarks read it. Each row's label says which;
// a --benchmark_out file holds both runs' rows.

#include "runtime/HeapSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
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

namespace detail {

// The value of `--NAME=...` among the arguments (the last one wins, as the library reads them),
// else of the library's variable for it.
inline QString benchmarkFlag(const QStringList& arguments, const QString& name, const char* variable) {
    const QString prefix = QStringLiteral("--") + name + QLatin1Char('=');
    for (auto it = arguments.crbegin(); it != arguments.crend(); ++it)
        if (it->startsWith(prefix)) return it->mid(prefix.size());
    return qEnvironmentVariable(variable);
}

// Puts the child's rows of `childFile` after this run's in `file`, in the file's format. Rows
// without a label are given the heap's, so every row says which it is.
inline bool appendChildRows(const QString& file, const QString& childFile, const QString& format) {
    QFile parentIn(file), childIn(childFile);
    if (!parentIn.open(QIODevice::ReadOnly) || !childIn.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "both heaps: cannot read %s or %s\n", qPrintable(file), qPrintable(childFile));
        return false;
    }
    const QByteArray mine = parentIn.readAll();
    const QByteArray theirs = childIn.readAll();
    QByteArray merged;
    if (format.isEmpty() || format == u"json") {
        QJsonParseError mineError{}, theirsError{};
        QJsonObject parentDoc = QJsonDocument::fromJson(mine, &mineError).object();
        const QJsonObject childDoc = QJsonDocument::fromJson(theirs, &theirsError).object();
        if (mineError.error != QJsonParseError::NoError || theirsError.error != QJsonParseError::NoError) {
            std::fprintf(stderr, "both heaps: %s or %s is no benchmark JSON\n", qPrintable(file),
                         qPrintable(childFile));
            return false;
        }
        const auto labelled = [](const QJsonArray& rows, const char* heap, QJsonArray& into) {
            for (const QJsonValue& value : rows) {
                QJsonObject row = value.toObject();
                if (row.value(QLatin1String("label")).toString().isEmpty())
                    row.insert(QLatin1String("label"), QLatin1String(heap));
                into.append(row);
            }
        };
        QJsonArray rows;
        labelled(parentDoc.value(QLatin1String("benchmarks")).toArray(), "program heap", rows);
        labelled(childDoc.value(QLatin1String("benchmarks")).toArray(), "glibc heap", rows);
        parentDoc.insert(QLatin1String("benchmarks"), rows);
        merged = QJsonDocument(parentDoc).toJson(QJsonDocument::Indented);
    } else if (format == u"csv") {
        // One header: the child's first line repeats it.
        const qsizetype header = theirs.indexOf('\n');
        merged = mine + (header < 0 ? QByteArray() : theirs.mid(header + 1));
    } else {
        merged = mine + theirs;
    }
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(merged) != merged.size() || !out.commit()) {
        std::fprintf(stderr, "both heaps: cannot write %s\n", qPrintable(file));
        return false;
    }
    return true;
}

} // namespace detail

// Runs the registered benchmarks here, then (unless this is that child) the same arguments in a
// child with glibc's heap, its output on this one's. A file asked for with --benchmark_out gets
// both runs' rows: the child writes a file of its own, whose rows are then put after these.
// False when the child failed or the rows could not be put together.
inline bool runOnBothHeaps(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (glibcHeap()) return true;
    std::fflush(stdout);
    const QString outFile = detail::benchmarkFlag(arguments, QStringLiteral("benchmark_out"), "BENCHMARK_OUT");
    const QString childFile = outFile.isEmpty() ? QString() : outFile + QStringLiteral(".glibc-heap");
    // After the others, so it is the one the child's library reads.
    if (!childFile.isEmpty()) arguments << QStringLiteral("--benchmark_out=") + childFile;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OSTREL_BENCH_GLIBC_THRESHOLDS"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    const bool ran = child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (childFile.isEmpty()) return ran;
    const bool merged =
        ran && detail::appendChildRows(
                   outFile, childFile,
                   detail::benchmarkFlag(arguments, QStringLiteral("benchmark_out_format"), "BENCHMARK_OUT_FORMAT"));
    QFile::remove(childFile);
    return merged;
}

} // namespace ostrel::bench
