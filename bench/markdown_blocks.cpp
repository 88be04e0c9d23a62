// The block parse of hostile answers, 1 MB each through `MarkdownText::blocks`: back-to-back
// display formulas of both kinds, citation markers, code spans and backtick runs of every length
// among formulas, one-line code fences, short lines, a ragged table with escaped pipes, headings
// among setext underlines (target 50 ms each); a 100 by 50 table through the answer view's
// `setSource` (target 100 ms), and 256 KB of one-line fences through it and out of it again; and
// an answer of 64 KB of small formulas streamed in 500 pieces, the parse the view makes at each
// piece, against one parse of the whole (target: at most 4 times that).

#include "BenchSmoke.h"
#include "quickanswer/render/MarkdownText.h"

#include <QApplication>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

QString repeated(const QString& unit, qsizetype bytes) {
    QString out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

// Runs of backticks of every length, each once so none closes, with a formula between them.
QString backtickRunsAmongFormulas(qsizetype bytes) {
    QString out;
    for (qsizetype n = 1; out.size() < bytes; ++n) out += QString(n, u'`') + QStringLiteral(" $$x$$ ");
    return out;
}

// A header over a separator, then rows of one to six cells with escaped pipes, which split cells
// all the same.
QString raggedTable(qsizetype bytes) {
    static const QString rows[] = {QStringLiteral("| x \\| y | z |\n"), QStringLiteral("| d |\n"),
                                   QStringLiteral("| e \\| f \\| g | h | i | j |\n"), QStringLiteral("|1|2\\|3|\n")};
    QString out = QStringLiteral("| a | b | c |\n|---|:-:|--:|\n");
    for (qsizetype n = 0; out.size() < bytes; ++n) out += rows[n % 4];
    return out;
}

QString hostile(int kind, qsizetype bytes) {
    switch (kind) {
    case 0:
        return repeated(QStringLiteral("$$x$$ "), bytes);
    case 1:
        return repeated(QStringLiteral("\\[x\\] "), bytes);
    case 2:
        return repeated(QStringLiteral("\\[1\\] "), bytes);
    case 3:
        return repeated(QStringLiteral("`c` $$x$$ "), bytes);
    case 4:
        return backtickRunsAmongFormulas(bytes);
    case 5:
        return repeated(QStringLiteral("```a``` "), bytes);
    case 6:
        return repeated(QStringLiteral("a\n"), bytes);
    case 7:
        return raggedTable(bytes);
    default:
        return repeated(QStringLiteral("# a\n## b\n### c\nd\n===\ne\n---\n"), bytes);
    }
}

// The shape, and its size in KB.
void BM_HostileBlocks(benchmark::State& state) {
    const QString text = hostile(int(state.range(0)), state.range(1) * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownText::blocks(text));
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(QChar)));
}

QString table(int rows, int columns) {
    QString out = QStringLiteral("|");
    for (int c = 0; c < columns; ++c) out += QStringLiteral(" Head %1 |").arg(c);
    out += QStringLiteral("\n|");
    for (int c = 0; c < columns; ++c) out += c % 3 == 1 ? QStringLiteral(":-:|") : QStringLiteral("---|");
    out += u'\n';
    for (int r = 0; r < rows; ++r) {
        out += u'|';
        for (int c = 0; c < columns; ++c) out += QStringLiteral(" %1 |").arg(r * columns + c);
        out += u'\n';
    }
    return out;
}

// The view's `setSource`, then the height at a width, as the answer widget asks for it.
void viewSetSource(benchmark::State& state, const QString& source) {
    for (auto _ : state) {
        MarkdownText view;
        view.setSource(source);
        benchmark::DoNotOptimize(view.heightForWidth(640));
        state.PauseTiming();
        view.setSource(QString());
        state.ResumeTiming();
    }
}

void BM_TableSetSource(benchmark::State& state) {
    viewSetSource(state, table(int(state.range(0)), int(state.range(1))));
}

void BM_OneLineFencesSetSource(benchmark::State& state) {
    viewSetSource(state, repeated(QStringLiteral("```a``` "), 256 * 1024));
}

// The same answer replaced by an empty one.
void BM_OneLineFencesCleared(benchmark::State& state) {
    const QString source = repeated(QStringLiteral("```a``` "), 256 * 1024);
    for (auto _ : state) {
        state.PauseTiming();
        MarkdownText view;
        view.setSource(source);
        state.ResumeTiming();
        view.setSource(QString());
    }
}

QString smallFormulas() { return repeated(QStringLiteral("Step $$x_1$$ then \\[y^2\\] and \\[3\\].\n"), 64 * 1024); }

void BM_SmallFormulasOneParse(benchmark::State& state) {
    const QString source = smallFormulas();
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownText::blocks(source));
}

// What the view parses while the answer arrives in 500 pieces.
void BM_SmallFormulasStreamed(benchmark::State& state) {
    const QString source = smallFormulas();
    constexpr int pieces = 500;
    for (auto _ : state) {
        MarkdownText::BlockCache cache;
        for (int k = 1; k <= pieces; ++k)
            benchmark::DoNotOptimize(cache.update(QStringView(source).first(source.size() * k / pieces)));
    }
}

BENCHMARK(BM_HostileBlocks)->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {1024}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableSetSource)->Args({100, 50})->Args({300, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLineFencesSetSource)->Iterations(bench::count(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLineFencesCleared)->Iterations(bench::count(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallFormulasOneParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallFormulasStreamed)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
