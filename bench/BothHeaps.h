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
#include <QJsonParseError>
#include <QProcess>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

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

// Google Benchmark writes a counter that is not a number (the coefficient of variation of a
// counter that is 0 in every repetition, say) as a bare NaN, Infinity or -Infinity, which
// QJsonDocument refuses. Such values are read as strings with this mark and written back bare,
// as the library writes them, so a reader of its own files reads the merged one too.
inline constexpr char nonFiniteMark[] = "ostrel-bench-non-finite:";
inline constexpr const char* nonFiniteTokens[] = {"-Infinity", "Infinity", "NaN"};

inline QByteArray markNonFinite(const QByteArray& json) {
    QByteArray out;
    out.reserve(json.size() + 256);
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < json.size())
                out += json[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') inString = true;
        // Outside strings valid JSON has no letters but those of true, false and null.
        bool marked = false;
        for (const char* token : nonFiniteTokens) {
            const QByteArrayView name(token);
            if (QByteArrayView(json).sliced(i).startsWith(name)) {
                out += '"' + QByteArray(nonFiniteMark) + name.toByteArray() + '"';
                i += name.size() - 1;
                marked = true;
                break;
            }
        }
        if (!marked) out += c;
    }
    return out;
}

inline QByteArray unmarkNonFinite(QByteArray json) {
    for (const char* token : nonFiniteTokens)
        json.replace('"' + QByteArray(nonFiniteMark) + token + '"', QByteArray(token));
    return json;
}

// One of the benchmark library's JSON files, or a message saying why it is none.
inline std::optional<QJsonObject> readBenchmarkJson(const QString& file, const QByteArray& text) {
    if (text.contains(nonFiniteMark)) {
        std::fprintf(stderr, "both heaps: %s holds the text %s this merge uses itself\n", qPrintable(file),
                     nonFiniteMark);
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(markNonFinite(text), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        std::fprintf(stderr, "both heaps: %s is no benchmark JSON (%s)\n", qPrintable(file),
                     qPrintable(error.errorString()));
        return std::nullopt;
    }
    return doc.object();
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
        std::optional<QJsonObject> parentDoc = readBenchmarkJson(file, mine);
        const std::optional<QJsonObject> childDoc = readBenchmarkJson(childFile, theirs);
        if (!parentDoc || !childDoc) return false;
        const auto labelled = [](const QJsonArray& rows, const char* heap, QJsonArray& into) {
            for (const QJsonValue& value : rows) {
                QJsonObject row = value.toObject();
                if (row.value(QLatin1String("label")).toString().isEmpty())
                    row.insert(QLatin1String("label"), QLatin1String(heap));
                into.append(row);
            }
        };
        QJsonArray rows;
        labelled(parentDoc->value(QLatin1String("benchmarks")).toArray(), "program heap", rows);
        labelled(childDoc->value(QLatin1String("benchmarks")).toArray(), "glibc heap", rows);
        parentDoc->insert(QLatin1String("benchmarks"), rows);
        merged = unmarkNonFinite(QJsonDocument(*parentDoc).toJson(QJsonDocument::Indented));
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
    // glibc's rows are kept where they are when they could not be put with the others.
    if (merged)
        QFile::remove(childFile);
    else if (QFile::exists(childFile))
        std::fprintf(stderr, "both heaps: glibc's heap's rows are left in %s\n", qPrintable(childFile));
    return merged;
}

} // namespace ostrel::bench
