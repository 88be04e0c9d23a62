// Answers drawn from their Markdown: headings, lists with inline code and links, a code block
// with its language label and a pipe table; a display formula typeset by the formula engine;
// the answer window showing one, and answers streamed into it piece by piece: a partial list
// replaced by the failure, and a table with CRLF line ends cut between each CR and its LF.

#include "Gallery.h"

#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/render/KaTeXFormulaWebView.h"
#include "quickanswer/render/MarkdownText.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>

#include <utility>

namespace ostrel::gallery {
namespace {

const QUuid kItem(QStringLiteral("{3F2504E0-4F89-41D3-9A0C-0305E82C3302}"));

const QString kRichAnswer =
    QStringLiteral("## Why the cache is empty\n"
                   "The crash comes from `ImageCache::load`: it runs **before** `setUp()` has filled the cache [1].\n\n"
                   "- Call `setUp()` in the constructor\n"
                   "- Or check the pointer, as the [guide](https://example.com/guide) shows\n"
                   "1. Rebuild\n"
                   "2. Run the *image* tests again\n"
                   "```cpp\n"
                   "ImageCache::ImageCache() {\n"
                   "    setUp();\n"
                   "}\n"
                   "```\n"
                   "| Step | Time | Result |\n"
                   "|:--|:-:|--:|\n"
                   "| load | 12 ms | ok |\n"
                   "| decode | 40 ms | ~~slow~~ fine |\n");

Shot markdownPage(Stage& stage, const QString& source, int width) {
    auto* page = stage.own(new QWidget);
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet(QStringLiteral("background: white;"));
    auto* text = new MarkdownText(source, page);
    text->move(16, 16);
    const int height = text->heightForWidth(width);
    text->resize(width, height);
    page->resize(width + 32, height + 32);
    page->show();
    stage.advance(0.1);
    return Shot{page};
}

// The engine runs in real time: wait for each formula's measured height, then for its frame.
Shot formulaPage(Stage& stage, const QString& source, int width) {
    Shot shot = markdownPage(stage, source, width);
    QWidget* page = shot.layers.value(0);
    auto* text = page->findChild<MarkdownText*>();
    const QList<MathFormulaView*> formulas = text->findChildren<MathFormulaView*>();
    const auto measured = [&] {
        return std::all_of(formulas.begin(), formulas.end(), [](MathFormulaView* f) {
            return f->formulaHeight() != 46 || f->formulaWebView()->sourceLabel();
        });
    };
    const QDeadlineTimer deadline(30000);
    while (!measured() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 25);
    const QDeadlineTimer frame(1500);
    while (!frame.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 25);
    const int height = text->heightForWidth(width);
    text->resize(width, height);
    page->resize(width + 32, height + 32);
    stage.advance(0.1);
    return shot;
}

// The answer window fed `pieces` one by one, the clock moved on after each so the view lays out
// every state in between, as it does while an answer streams in.
std::pair<WidgetPanel*, std::shared_ptr<QAStreamViewModel>> streamInto(Stage& stage, const QString& question,
                                                                       const QStringList& pieces) {
    auto model = std::make_shared<QAStreamViewModel>();
    WidgetPanel* panel =
        stage.widgets().showQAStreamWidget(question, model, std::nullopt, kItem, [](const QString&) {});
    stage.advance(0.3);
    for (const QString& piece : pieces) {
        model->appendChunk(piece);
        stage.advance(0.05);
    }
    return {panel, model};
}

// Every line of the table ends in CRLF, and every piece ends right after a CR: the next piece
// starts with its LF.
QStringList crlfTablePieces() {
    const QStringList lines = {
        QStringLiteral("| Target | Linux | macOS | Windows |"),
        QStringLiteral("|:--|--:|--:|--:|"),
        QStringLiteral("| core | 41 s | 52 s | 77 s |"),
        QStringLiteral("| ui | 1 m 10 s | 1 m 24 s | 2 m 02 s |"),
        QStringLiteral("| tests | 3 m 05 s | 3 m 40 s | 5 m 12 s |"),
        QStringLiteral("| bench | 28 s | 31 s | 49 s |"),
        QStringLiteral("| **all** | **5 m 33 s** | **6 m 38 s** | **9 m 35 s** |"),
    };
    QStringList pieces;
    for (qsizetype i = 0; i < lines.size(); ++i)
        pieces << (i == 0 ? QString() : QStringLiteral("\n")) + lines[i] + QStringLiteral("\r");
    pieces << QStringLiteral("\n");
    return pieces;
}

const GalleryScenes answerRenderingScenes{
    {"answer.markdown", "Markdown blocks of an answer: heading, lists, inline code, link, code block, table",
     [](Stage& stage) { return markdownPage(stage, kRichAnswer, 460); }},
    {"answer.markdown-unclosed", "An answer that ends inside an open code fence, and a plain numbered line",
     [](Stage& stage) {
         return markdownPage(
             stage, QStringLiteral("3.5 apples, not a list\n```python\nfor i in range(3):\n    print(i)"), 360);
     }},
    {"answer.formula", "An answer with a display formula, typeset by KaTeX in the formula engine plugin",
     [](Stage& stage) {
         return formulaPage(
             stage,
             QStringLiteral("The sum grows like the integral:\n"
                            "$$\\sum_{i=1}^{n} \\frac{i^2}{\\sqrt{i+1}} \\approx \\frac{2}{5} n^{5/2}$$\n"
                            "for large *n*."),
             460);
     }},
    {"result.qa-markdown", "A finished answer drawn from its Markdown",
     [](Stage& stage) {
         WidgetPanel* panel =
             stage.widgets().showQAResultWidget(QStringLiteral("Why does the image cache crash?"), kRichAnswer,
                                                std::nullopt, kItem, [](const QString&) {});
         stage.advance(0.3);
         return Shot{panel};
     }},
    {"answer.partial-failed", "A streaming answer with a list, replaced by the failure of its request",
     [](Stage& stage) {
         auto [panel, model] = streamInto(stage, QStringLiteral("Which two options does the build take?"),
                                          {QStringLiteral("Sure, here:"), QStringLiteral("\n- a\n- b")});
         model->fail(QStringLiteral("The request failed."));
         stage.advance(0.3);
         return Shot{panel};
     }},
    {"answer.crlf-table-streamed", "A table with CRLF line ends, streamed in pieces cut between each CR and LF",
     [](Stage& stage) {
         auto [panel, model] =
             streamInto(stage, QStringLiteral("How long does each target take to build?"), crlfTablePieces());
         model->endStreaming();
         stage.advance(0.3);
         return Shot{panel};
     }},
};

} // namespace
} // namespace ostrel::gallery
