// Answer rendering: parsing and laying out a long answer (300 lines with 3 tables and 20 inline
// code spans; target 5 ms), and an answer with 10 display formulas: the time until every formula
// page has typeset and reported its height (goal 400 ms) and the resident memory that costs, of
// this process and of the web engine's helper processes (goal 120 MB). The formula pages share
// one web engine profile, so one engine instance serves them all.
//
// A streamed answer through the answer widget, as a stream drives it: 500 pieces of a 64 KB
// answer of headings, paragraphs and lists, of a 100x50 table and of a long code fence, each
// piece appended to the stream model and the widget's events (layout, paint) run. The time is
// the GUI thread's CPU for all pieces. The goal is that the pieces take in the answer (parse,
// views, layout: `update_ms`) in at most 3 times what a fresh view of the whole costs until it
// is shown (`update_ratio`; a text view lays most of itself out in its first paint), and no
// piece over 16 ms with its paint (`max_piece_ms`).
// Each piece is also painted on screen, which a view made at once is only once: `paint_ms` is
// those 500 paints, `frame_ms` one paint of the window unchanged, and `ratio` the whole stream,
// paints included, against the fresh view with its one paint.
//
// A 100x50 table with CRLF line ends streamed a row at a time, each row also cut between its CR
// and its LF: the cut stream's GUI CPU at most 1.5 times the whole rows' (`cut_ratio`), and no
// piece over 16 ms (`cut_max_piece_ms`).

#include "BenchSmoke.h"
#include "platform/sim/SimDesktop.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/render/KaTeXFormulaWebView.h"
#include "quickanswer/render/MarkdownText.h"
#include "runtime/AppPaths.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "ui/widgets/ResultWidgetViews.h"
#include "ui/widgets/WidgetPanel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

// About 64 KB: sections of a heading, a paragraph with emphasis, inline code and a link, and a
// list.
QString plainAnswer() {
    QString out;
    for (int section = 0; out.size() < 64 * 1024; ++section) {
        out += QStringLiteral("## Section %1 of the answer\n\n").arg(section);
        out += QStringLiteral("This paragraph explains *one part* of the result, calls `step_%1()` and points to "
                              "[the notes](https://example.com/notes/%1) for the details that matter here.\n")
                   .arg(section);
        out += QStringLiteral("A second sentence of **plain words** follows on its own line.\n\n");
        for (int item = 0; item < 3; ++item) out += QStringLiteral("- item %1 with _emphasis_ and `code`\n").arg(item);
        out += u'\n';
    }
    return out;
}

QString tableAnswer() {
    QString out = QStringLiteral("|");
    for (int c = 0; c < 50; ++c) out += QStringLiteral(" H%1 |").arg(c);
    out += QStringLiteral("\n|");
    for (int c = 0; c < 50; ++c) out += QStringLiteral("---|");
    out += u'\n';
    for (int r = 0; r < 100; ++r) {
        out += u'|';
        for (int c = 0; c < 50; ++c) out += QStringLiteral(" r%1c%2 |").arg(r).arg(c);
        out += u'\n';
    }
    return out;
}

// About 64 KB of code in one fence.
QString codeAnswer() {
    QString out = QStringLiteral("```cpp\n");
    for (int line = 0; out.size() < 64 * 1024; ++line)
        out += QStringLiteral("    int value_%1 = compute(%1, \"text\") * 2; // step %1\n").arg(line);
    out += QStringLiteral("```\n");
    return out;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The answer widget in its window, with a live stream model.
struct StreamedWidget {
    std::shared_ptr<QAStreamViewModel> model = std::make_shared<QAStreamViewModel>();
    std::unique_ptr<WidgetPanel> panel;

    StreamedWidget() {
        panel.reset(WidgetPanel::makeHosting(
            new QAWidgetView(QStringLiteral("Explain this"), model, std::nullopt, std::nullopt, {}, [] {}),
            WidgetPanel::ChromeStyle::standard, QSize(620, 640)));
        panel->show();
        QApplication::processEvents();
    }
    // The CPU milliseconds one piece costs until its layout is done, and until it is painted.
    struct Cost {
        double update = 0;
        double paint = 0;
    };
    Cost append(const QString& piece) {
        const double start = threadCpuMs();
        model->appendChunk(piece);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const double laidOut = threadCpuMs();
        QApplication::processEvents();
        QApplication::processEvents();
        return {laidOut - start, threadCpuMs() - laidOut};
    }
    // One paint of the window with nothing changed.
    double repaint() {
        const double start = threadCpuMs();
        panel->update();
        for (QWidget* child : panel->findChildren<QWidget*>()) child->update();
        QApplication::processEvents();
        return threadCpuMs() - start;
    }
};

void streamAnswer(benchmark::State& state, const QString& answer) {
    constexpr int kPieces = 500;
    const qsizetype size = (answer.size() + kPieces - 1) / kPieces;
    StreamedWidget::Cost fresh;
    StreamedWidget::Cost streamed;
    double maxPiece = 0;
    double frame = 0;
    for (auto _ : state) {
        // The middle of three fresh views: one alone varies by half with what ran before it.
        std::array<StreamedWidget::Cost, 3> views;
        for (StreamedWidget::Cost& view : views) {
            StreamedWidget whole;
            view = whole.append(answer);
        }
        std::sort(views.begin(), views.end(),
                  [](const auto& a, const auto& b) { return a.update + a.paint < b.update + b.paint; });
        fresh = views[1];
        StreamedWidget widget;
        streamed = {};
        maxPiece = 0;
        for (qsizetype at = 0; at < answer.size(); at += size) {
            const StreamedWidget::Cost piece = widget.append(answer.mid(at, size));
            streamed.update += piece.update;
            streamed.paint += piece.paint;
            maxPiece = std::max(maxPiece, piece.update + piece.paint);
        }
        frame = widget.repaint();
        state.SetIterationTime((streamed.update + streamed.paint) / 1e3);
    }
    const double whole = fresh.update + fresh.paint;
    state.counters["fresh_ms"] = whole;
    state.counters["ratio"] = whole > 0 ? (streamed.update + streamed.paint) / whole : 0;
    state.counters["update_ratio"] = whole > 0 ? streamed.update / whole : 0;
    state.counters["max_piece_ms"] = maxPiece;
    // Of the stream: its updates and layouts, and the 500 paints of the shown part; and what one
    // paint of the whole window costs with nothing changed.
    state.counters["update_ms"] = streamed.update;
    state.counters["paint_ms"] = streamed.paint;
    state.counters["frame_ms"] = frame;
}

// The pieces of a 100x50 table with CRLF line ends, a row at a time: whole rows, or each row cut
// between its CR and its LF, as a network stream can cut it.
QStringList crlfTableRows(bool cut) {
    QString header = QStringLiteral("|");
    for (int c = 0; c < 50; ++c) header += QStringLiteral(" H%1 |").arg(c);
    QString separator = QStringLiteral("|");
    for (int c = 0; c < 50; ++c) separator += QStringLiteral("---|");
    QStringList rows{header, separator};
    for (int r = 0; r < 100; ++r) {
        QString row = QStringLiteral("|");
        for (int c = 0; c < 50; ++c) row += QStringLiteral(" r%1c%2 |").arg(r).arg(c);
        rows << row;
    }
    QStringList pieces;
    for (const QString& row : std::as_const(rows)) {
        if (cut) {
            pieces << row + u'\r' << QStringLiteral("\n");
        } else {
            pieces << row + QStringLiteral("\r\n");
        }
    }
    return pieces;
}

// The whole stream's GUI CPU (updates and paints) and its slowest piece, in milliseconds.
struct StreamCost {
    double total = 0;
    double maxPiece = 0;
};

StreamCost streamPieces(const QStringList& pieces) {
    StreamedWidget widget;
    StreamCost cost;
    for (const QString& piece : pieces) {
        const StreamedWidget::Cost c = widget.append(piece);
        cost.total += c.update + c.paint;
        cost.maxPiece = std::max(cost.maxPiece, c.update + c.paint);
    }
    return cost;
}

// The CRLF table cut between CR and LF against the same table in whole rows, run in turns, each
// figure the least of its runs: the machine's speed varies more than the two differ.
void BM_StreamCRLFTableCutBetweenCRAndLF(benchmark::State& state) {
    const QStringList whole = crlfTableRows(false);
    const QStringList cut = crlfTableRows(true);
    StreamCost bestWhole{1e18, 1e18};
    StreamCost bestCut{1e18, 1e18};
    for (auto _ : state) {
        const StreamCost w = streamPieces(whole);
        const StreamCost c = streamPieces(cut);
        bestWhole = {std::min(bestWhole.total, w.total), std::min(bestWhole.maxPiece, w.maxPiece)};
        bestCut = {std::min(bestCut.total, c.total), std::min(bestCut.maxPiece, c.maxPiece)};
        state.SetIterationTime(c.total / 1e3);
    }
    state.counters["whole_ms"] = bestWhole.total;
    state.counters["whole_max_piece_ms"] = bestWhole.maxPiece;
    state.counters["cut_ms"] = bestCut.total;
    state.counters["cut_max_piece_ms"] = bestCut.maxPiece;
    state.counters["cut_ratio"] = bestWhole.total > 0 ? bestCut.total / bestWhole.total : 0;
}

void BM_StreamPlainAnswer(benchmark::State& state) { streamAnswer(state, plainAnswer()); }
void BM_StreamTable(benchmark::State& state) { streamAnswer(state, tableAnswer()); }
void BM_StreamCodeFence(benchmark::State& state) { streamAnswer(state, codeAnswer()); }

BENCHMARK(BM_ParseLongAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndLayOutLongAnswer)->Unit(benchmark::kMillisecond);
// The first run starts the engine; the later ones reuse it.
BENCHMARK(BM_TenFormulasPainted)->UseManualTime()->Iterations(bench::count(1))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenFormulasPainted)->UseManualTime()->Iterations(bench::count(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamPlainAnswer)->UseManualTime()->Iterations(bench::count(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamTable)->UseManualTime()->Iterations(bench::count(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamCodeFence)->UseManualTime()->Iterations(bench::count(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamCRLFTableCutBetweenCRAndLF)
    ->UseManualTime()
    ->Iterations(bench::count(3))
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The answer widget's settings in a throwaway folder, never this user's; the simulated
    // desktop for its window.
    QTemporaryDir dir;
    AppPaths::setTestRoot(dir.path());
    ServiceRegistry::instance().install<UserDefaults>(
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.json"))));
    auto desktop = std::make_unique<SimDesktop>();
    desktop->install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    desktop.reset();
    ServiceRegistry::instance().reset();
    return 0;
}
