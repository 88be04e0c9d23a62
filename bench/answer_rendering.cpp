// Answer rendering: parsing and laying out a long answer (300 lines with 3 tables and 20 inline
// code spans; target 5 ms), and an answer with 10 display formulas: the time until every formula
// page has typeset and reported its height (goal 400 ms) and the resident memory that costs, of
// this process and of the web engine's helper processes (goal 120 MB). The formula pages share
// one web engine profile, so one engine instance serves them all.

#include "BenchSmoke.h"
#include "quickanswer/render/FormulaEngineLoader.h"
#include "quickanswer/render/KaTeXFormulaWebView.h"
#include "quickanswer/render/MarkdownText.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>

using namespace ostrel;

namespace {

QString longAnswer() {
    QString out;
    int codeSpans = 0;
    for (int line = 0; line < 300; ++line) {
        if (line == 60 || line == 150 || line == 240) {
            out += QStringLiteral("| Name | Value | Note |\n|:--|:-:|--:|\n");
            for (int r = 0; r < 6; ++r) out += QStringLiteral("| row %1 | %2 | **bold** |\n").arg(r).arg(r * 7);
            line += 7;
            continue;
        }
        if (line % 25 == 0) {
            out += QStringLiteral("## Section %1\n").arg(line / 25);
        } else if (line % 7 == 0) {
            out += QStringLiteral("- item %1 with *emphasis* and a [link](https://example.com/%1)\n").arg(line);
        } else if (codeSpans < 20 && line % 13 == 0) {
            out += QStringLiteral("Call `function_%1()` before reading the value, then go on.\n").arg(codeSpans++);
        } else {
            out += QStringLiteral("Line %1 of the answer explains one more detail of the result in plain words.\n")
                       .arg(line);
        }
    }
    return out;
}

void BM_ParseLongAnswer(benchmark::State& state) {
    const QString source = longAnswer();
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownText::blocks(source));
}

void BM_ParseAndLayOutLongAnswer(benchmark::State& state) {
    const QString source = longAnswer();
    for (auto _ : state) {
        MarkdownText view(source);
        benchmark::DoNotOptimize(view.heightForWidth(520));
    }
}

// Resident kilobytes of one process, from /proc.
long residentKB(const QString& pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The helper processes this process started (the engine's zygote and renderers), at any depth.
long childrenResidentKB() {
    QHash<QString, QString> parentOf;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0) continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1) parentOf.insert(pid, QString::fromLatin1(fields[1]));
    }
    const QString self = QString::number(::getpid());
    long total = 0;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        QString p = it.value();
        for (int depth = 0; depth < 4 && !p.isEmpty() && p != self; ++depth) p = parentOf.value(p);
        if (p == self) total += residentKB(it.key());
    }
    return total;
}

void BM_TenFormulasPainted(benchmark::State& state) {
    QString source = QStringLiteral("Ten formulas:\n");
    for (int i = 0; i < 10; ++i)
        source += QStringLiteral("$$\\sum_{k=1}^{%1} \\frac{k^2}{\\sqrt{k+%1}} = x_{%1}$$\nBetween them.\n").arg(i + 2);
    const long selfBefore = residentKB(QStringLiteral("self"));
    const long childrenBefore = childrenResidentKB();
    long selfAfter = 0;
    long childrenAfter = 0;
    for (auto _ : state) {
        QWidget window;
        auto* text = new MarkdownText(QString(), &window);
        window.resize(560, 1200);
        text->resize(540, 1200);
        window.show();
        QElapsedTimer timer;
        timer.start();
        text->setSource(source);
        int reported = 0;
        for (MathFormulaView* f : text->findChildren<MathFormulaView*>())
            QObject::connect(f, &MathFormulaView::formulaHeightChanged, [&] { ++reported; });
        while (reported < 10 && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (reported < 10) state.SkipWithError("not every formula reported its height");
        selfAfter = residentKB(QStringLiteral("self"));
        childrenAfter = childrenResidentKB();
    }
    state.counters["self_growth_MB"] = double(selfAfter - selfBefore) / 1024;
    state.counters["helpers_growth_MB"] = double(childrenAfter - childrenBefore) / 1024;
    state.counters["helpers_MB"] = double(childrenAfter) / 1024;
}

BENCHMARK(BM_ParseLongAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndLayOutLongAnswer)->Unit(benchmark::kMillisecond);
// The first run starts the engine; the later ones reuse it.
BENCHMARK(BM_TenFormulasPainted)->UseManualTime()->Iterations(bench::count(1))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenFormulasPainted)->UseManualTime()->Iterations(bench::count(5))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    FormulaEngineLoader::prepareApplication();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
