// The inline Markdown parse of a hostile answer: 1 MB on one line made of markers that never
// close (emphasis, strong, strikethrough, brackets, angle brackets, backtick runs of every
// length), of their mixture, of deeply nested brackets whose links never close, and of e-mail
// autolinks one after another, with and without a space between them. The parse runs on the GUI
// thread while an agent streams; target 50 ms each.

#include "quickanswer/render/MarkdownInline.h"

#include <QString>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

constexpr qsizetype kBytes = 1024 * 1024;

// Runs of backticks of every length from one up, each once, so none closes.
QString backtickRuns() {
    QString out;
    for (qsizetype n = 1; out.size() < kBytes; ++n) out += QString(n, u'`') + u' ';
    return out;
}

// Brackets nested n deep around a word, then twice as many "](" and never a ")".
QString nestedUnclosedLinks() {
    const qsizetype n = kBytes / 5;
    return QString(n, u'[') + u'x' + QStringLiteral("](").repeated(2 * n);
}

QString repeated(const QString& unit) {
    QString out;
    out.reserve(kBytes + unit.size());
    while (out.size() < kBytes) out += unit;
    return out;
}

const QString& hostile(int kind) {
    static const QString answers[] = {
        repeated(QStringLiteral("*a ")),
        repeated(QStringLiteral("_a ")),
        repeated(QStringLiteral("**a ")),
        repeated(QStringLiteral("~~a ")),
        repeated(QStringLiteral("[a ")),
        repeated(QStringLiteral("<a ")),
        backtickRuns(),
        repeated(QStringLiteral("*a _b [c `d <e ~~f **g __h ***i ")),
        repeated(QStringLiteral("[a](b ")),
        nestedUnclosedLinks(),
        repeated(QStringLiteral("<a@b.c>")),
        repeated(QStringLiteral("<a@b.c> ")),
    };
    return answers[kind];
}

void BM_HostileInlineAnswer(benchmark::State& state) {
    const QString& text = hostile(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownInline::parse(text));
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(QChar)));
}

BENCHMARK(BM_HostileInlineAnswer)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
