#include "quickanswer/render/MarkdownTextView.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"
#include "quickanswer/render/KaTeXFormulaWebView.h"
#include "quickanswer/render/MarkdownBlockViews.h"
#include "quickanswer/render/MarkdownInline.h"
#include "quickanswer/render/MarkdownStyle.h"
#include "quickanswer/render/MarkdownText.h"
#include "runtime/ServiceRegistry.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <gtest/gtest.h>

#include <iterator>
#include <random>

using namespace ostrel;
using InlineRun = MarkdownInline::Run;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

InlineRun text(const char* t) { return {u8(t), false, false, false, false, {}}; }
InlineRun code(const char* t) { return {u8(t), true, false, false, false, {}}; }
InlineRun strong(const char* t) { return {u8(t), false, true, false, false, {}}; }
InlineRun em(const char* t) { return {u8(t), false, false, true, false, {}}; }
InlineRun strike(const char* t) { return {u8(t), false, false, false, true, {}}; }
InlineRun linked(const char* t, const char* target) { return {u8(t), false, false, false, false, u8(target)}; }

} // namespace

TEST(MarkdownInline, RunsOfInlineMarkup) {
    struct Case {
        const char* text;
        QList<InlineRun> runs;
    };
    const QList<Case> cases = {
        {"plain  spaces\nkept", {text("plain  spaces\nkept")}},
        {"use `let x` here", {text("use "), code("let x"), text(" here")}},
        {"`` a`b ``", {code("a`b")}},
        {"`unclosed", {text("`unclosed")}},
        {"**bold** and *it* and _it_ and ~~gone~~",
         {strong("bold"), text(" and "), em("it"), text(" and "), em("it"), text(" and "), strike("gone")}},
        {"***both***", {{u8("both"), false, true, true, false, {}}}},
        {"2 * 3 * 4", {text("2 * 3 * 4")}},
        {"snake_case_name", {text("snake_case_name")}},
        {"\\*not\\* em", {text("*not* em")}},
        // An escape can leave the search inside a longer run, where its last mark closes.
        {"*a \\** b", {em("a *"), text(" b")}},
        // The only mark that could close stands in a code span.
        {"*a `b*` c", {text("*a "), code("b*"), text(" c")}},
        {"**`code` inside**", {{u8("code"), true, true, false, false, {}}, strong(" inside")}},
        {"see [docs](https://example.com/a \"title\") now",
         {text("see "), linked("docs", "https://example.com/a"), text(" now")}},
        {"<https://example.com>", {linked("https://example.com", "https://example.com")}},
        {"<me@example.com>", {linked("me@example.com", "mailto:me@example.com")}},
        {"[open](file:///etc/passwd)", {linked("open", "file:///etc/passwd")}},
        {"[not a link] (x)", {text("[not a link] (x)")}},
    };
    for (const Case& c : cases) EXPECT_EQ(MarkdownInline::parse(u8(c.text)), c.runs) << c.text;

    struct Target {
        const char* link;
        bool opens;
    };
    const QList<Target> targets = {
        {"https://example.com/x", true}, {"HTTP://example.com", true}, {"mailto:me@example.com", true},
        {"file:///etc/passwd", false},   {"ostrel://open", false},     {"javascript:alert(1)", false},
        {"vscode://file/x", false},      {"http://", false},           {"relative/path", false},
    };
    for (const Target& t : targets) EXPECT_EQ(MarkdownInline::isOpenableLink(u8(t.link)), t.opens) << t.link;
}

TEST(MarkdownInline, NestedAndUnclosedBrackets) {
    struct Case {
        const char* text;
        QList<InlineRun> runs;
    };
    const QList<Case> cases = {
        {"[[[x](a)](b)](c)", {linked("[[x](a)](b)", "c")}},
        {"[a](b [c](d)", {linked("a", "b")}},
        {"[[x](](", {text("[[x](](")}},
        {"[[[x](](](](](](", {text("[[[x](](](](](](")}},
        {"[a]](b)", {text("[a]](b)")}},
        {"[`]`](x) y", {{u8("]"), true, false, false, false, u8("x")}, text(" y")}},
        {"[a\\](b)](c)", {linked("a](b)", "c")}},
        {"[[a](b) c", {text("["), linked("a", "b"), text(" c")}},
        {"[a](<b c>) [d](e \"t\")", {linked("a", "b c"), text(" "), linked("d", "e")}},
        {"[x](y)(z)", {linked("x", "y"), text("(z)")}},
        {"[](q)", {}},
        {"[a](b)[c](d)", {linked("a", "b"), linked("c", "d")}},
        {"[a [b](c) d](e)", {linked("a [b](c) d", "e")}},
    };
    for (const Case& c : cases) EXPECT_EQ(MarkdownInline::parse(u8(c.text)), c.runs) << c.text;
}

// A long line gives the runs of its parts one after another.
TEST(MarkdownInline, LongLineGivesTheRunsOfItsParts) {
    const QString unit = u8("<a@b.c> *x* [l](u) a\\*b ");
    QList<InlineRun> expected;
    for (int k = 0; k < 1000; ++k)
        expected += {linked("a@b.c", "mailto:a@b.c"), text(" "), em("x"), text(" "), linked("l", "u"), text(" a*b ")};
    EXPECT_EQ(MarkdownInline::parse(unit.repeated(1000)), expected);
}

TEST(MarkdownTextView, LinksOpenThroughTheDesktopOnlyForWebAndMail) {
    SimDesktop& desktop = *ServiceRegistry::instance().get<SimDesktop>();
    MarkdownTextView view;
    view.resize(600, 40);
    const MarkdownTextView::Style style{MarkdownStyle::font(14), MarkdownStyle::color(MarkdownStyle::body), 0,
                                        Qt::AlignLeft, false};
    const auto clickFirstLink = [&](const char* source) {
        view.setMarkdown(u8(source), style);
        view.resize(600, view.heightForWidth(600));
        const QTextBlock block = view.document()->firstBlock();
        const QTextLine line = block.layout()->lineAt(0);
        // The link is the first word.
        return view.activateLink(QPoint(int(line.cursorToX(1)), int(line.y() + line.height() / 2)));
    };
    EXPECT_TRUE(clickFirstLink("[docs](https://example.com/docs) after"));
    ASSERT_EQ(desktop.openedURLs().size(), 1);
    EXPECT_EQ(desktop.openedURLs().last(), QUrl(u8("https://example.com/docs")));
    EXPECT_FALSE(clickFirstLink("[passwd](file:///etc/passwd) after"));
    EXPECT_FALSE(clickFirstLink("[app](ostrel://settings) after"));
    EXPECT_EQ(desktop.openedURLs().size(), 1);
    // The label of a link that may not open is still shown.
    EXPECT_EQ(view.document()->toPlainText(), u8("app after"));
}

TEST(MarkdownTableView, CellLinksOpenThroughTheDesktopOnlyForWebAndMail) {
    SimDesktop& desktop = *ServiceRegistry::instance().get<SimDesktop>();
    MarkdownTableParser::Table table;
    table.headers = {u8("Site"), u8("File")};
    table.rows = {{u8("[docs](https://example.com/docs) after"), u8("[passwd](file:///etc/passwd) after")}};
    table.alignments = {MarkdownTableParser::ColumnAlignment::leading, MarkdownTableParser::ColumnAlignment::trailing};
    MarkdownTableView view(table);
    view.resize(600, view.heightForWidth(600));
    // The first character of each body cell, and the middle of its first line.
    const auto firstCharacter = [&](int column) {
        const QRectF r = view.cellTextRect(0, column);
        const double x =
            column == 0 ? r.left() + 3 : r.right() - view.fontMetrics().horizontalAdvance(u8("passwd after"));
        return QPoint(int(x) + 3, int(r.top() + 8));
    };
    EXPECT_TRUE(view.activateLink(firstCharacter(0)));
    ASSERT_EQ(desktop.openedURLs().size(), 1);
    EXPECT_EQ(desktop.openedURLs().last(), QUrl(u8("https://example.com/docs")));
    EXPECT_FALSE(view.activateLink(firstCharacter(1)));
    // Outside any link nothing opens.
    EXPECT_FALSE(
        view.activateLink(QPoint(int(view.cellTextRect(0, 0).right()) - 2, int(view.cellTextRect(0, 0).top()) + 8)));
    EXPECT_EQ(desktop.openedURLs().size(), 1);
    EXPECT_EQ(view.cellRuns(0, 1).first().text, u8("passwd"));
}

// The code sits inside the card's padding and under its label: a drag over its first line selects
// that line and Ctrl+C copies it.
TEST(MarkdownCodeBlockView, CodeInsideTheCardSelectsAndCopies) {
    MarkdownCodeBlockView view(u8("py"), u8("first line\nsecond"));
    view.resize(400, view.heightForWidth(400));
    const QTextLine line = view.document()->firstBlock().layout()->lineAt(0);
    const QPoint origin = view.contentsRect().topLeft();
    const int y = origin.y() + int(line.height() / 2);
    const auto mouse = [&](QEvent::Type type, int x) {
        QMouseEvent event(type, QPointF(x, y), view.mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    };
    mouse(QEvent::MouseButtonPress, origin.x() + 1);
    mouse(QEvent::MouseMove, origin.x() + int(line.naturalTextWidth()) + 2);
    mouse(QEvent::MouseButtonRelease, origin.x() + int(line.naturalTextWidth()) + 2);
    EXPECT_EQ(view.selectedText(), u8("first line"));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QCoreApplication::sendEvent(&view, &copy);
    EXPECT_EQ(Platform::shared().pasteboard().string(), u8("first line"));
}

TEST(MarkdownText, DrawsEachBlockKindWithItsLook) {
    const QString source = u8("# Big\n## Mid\n### Small\nPara with `code`\n- bullet\n1. first\n"
                              "```swift\nlet x = 1\n```\n```\nbare\n```\n``` Latex\nx^2\n```\n"
                              "| a | b |\n|:-:|--:|\n| 1 | 2 | 3 |\n| 4 |\n");
    MarkdownText text(source);
    text.resize(500, text.heightForWidth(500));
    const QList<QList<QWidget*>> views = text.blockViews();
    ASSERT_EQ(views.size(), 5);
    ASSERT_EQ(views[0].size(), 1);
    auto* linesView = qobject_cast<MarkdownTextView*>(views[0][0]);
    ASSERT_NE(linesView, nullptr);
    const QList<MarkdownTextView::Paragraph>& paragraphs = linesView->paragraphs();
    ASSERT_EQ(paragraphs.size(), 6);
    ASSERT_EQ(linesView->document()->blockCount(), 6);
    const QList<double> headingSizes = {18, 16, 15};
    // Headings have 6 above and 2 below; every line is 2 from the one before it.
    const QList<double> tops = {6, 2 + 2 + 6, 2 + 2 + 6, 2 + 2, 2, 2};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(paragraphs[i].top, tops[i]) << i;
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(paragraphs[i].style.font.pointSizeF(), headingSizes[i]);
        EXPECT_EQ(paragraphs[i].style.font.weight(), QFont::DemiBold);
        EXPECT_EQ(paragraphs[i].style.color, MarkdownStyle::color(0x1E293B));
    }
    const MarkdownTextView::Paragraph& para = paragraphs[3];
    EXPECT_DOUBLE_EQ(para.style.lineSpacing, 5);
    EXPECT_EQ(para.style.color, MarkdownStyle::color(0x475569));
    EXPECT_EQ(linesView->runs(3).last(), code("code"));
    // The bullet: marker in its own colour, indented 4, its wrapped lines under the text.
    EXPECT_DOUBLE_EQ(paragraphs[4].style.lineSpacing, 0);
    ASSERT_TRUE(paragraphs[4].marker);
    EXPECT_EQ(paragraphs[4].marker->color, MarkdownStyle::color(0x94A3B8));
    EXPECT_DOUBLE_EQ(paragraphs[4].indent, 4);
    const QTextBlock bulletBlock = linesView->document()->findBlockByNumber(4);
    EXPECT_EQ(bulletBlock.text(), QString(QChar(0x2022)) + u8("bullet"));
    EXPECT_GT(bulletBlock.blockFormat().leftMargin(), 4 + 6);
    EXPECT_DOUBLE_EQ(bulletBlock.blockFormat().textIndent(), 4 - bulletBlock.blockFormat().leftMargin());
    // A numbered item keeps its number and has no marker.
    EXPECT_FALSE(paragraphs[5].marker);
    EXPECT_DOUBLE_EQ(paragraphs[5].indent, 4);
    EXPECT_EQ(linesView->document()->findBlockByNumber(5).text(), u8("1. first"));
    MarkdownTextView* paragraph = linesView;

    // A language label only where the fence named one, and the code 4 from it (8 without);
    // code is selectable, text is not.
    EXPECT_EQ(views[1][0]->objectName(), u8("markdown.code"));
    auto* codeText = qobject_cast<MarkdownCodeBlockView*>(views[1][0]);
    ASSERT_NE(codeText, nullptr);
    EXPECT_EQ(codeText->language(), u8("swift"));
    EXPECT_EQ(codeText->document()->toPlainText(), u8("let x = 1"));
    EXPECT_TRUE(codeText->style().selectable);
    EXPECT_FALSE(paragraph->style().selectable);
    auto* bare = qobject_cast<MarkdownCodeBlockView*>(views[2][0]);
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->language().isEmpty());
    EXPECT_EQ(bare->contentsMargins().top(), 4 + 8);
    EXPECT_EQ(bare->contentsMargins().bottom(), 8 + 4);
    EXPECT_EQ(codeText->contentsMargins().bottom(), 4 + 4);
    EXPECT_GT(codeText->contentsMargins().top(), 4 + 6 + 2 + 4);
    EXPECT_EQ(codeText->contentsMargins().left(), 10);

    // A math fence is a formula; the ragged table gets three columns and empty cells.
    auto* formula = qobject_cast<MathFormulaView*>(views[3][0]);
    ASSERT_NE(formula, nullptr);
    EXPECT_EQ(formula->tex(), u8("x^2"));
    EXPECT_DOUBLE_EQ(formula->formulaHeight(), 46);
    EXPECT_EQ(views[4][0]->objectName(), u8("markdown.table"));
    auto* table = qobject_cast<MarkdownTableView*>(views[4][0]);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columnCount(), 3);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->cellText(-1, 2), QString());
    EXPECT_EQ(table->cellStyle(-1, 0).font.weight(), QFont::DemiBold);
    EXPECT_EQ(table->cellStyle(-1, 0).color, MarkdownStyle::color(0x1E293B));
    EXPECT_EQ(table->cellStyle(0, 0).alignment, Qt::AlignHCenter);
    EXPECT_EQ(table->cellStyle(0, 1).alignment, Qt::AlignRight);
    EXPECT_EQ(table->cellStyle(0, 2).alignment, Qt::AlignLeft);
    EXPECT_EQ(table->cellStyle(0, 2).color, MarkdownStyle::color(0x475569));
    EXPECT_DOUBLE_EQ(table->cellStyle(0, 2).font.pointSizeF(), 13);
    EXPECT_EQ(table->cellText(0, 2), u8("3"));
    EXPECT_EQ(table->cellText(1, 1), QString());
    // Cells fill their column inside 10 left and right and 7 above and below; the rows follow
    // the header's divider without one of their own.
    const QRectF header = table->cellTextRect(-1, 0);
    const QRectF first = table->cellTextRect(0, 0);
    const QRectF second = table->cellTextRect(1, 0);
    EXPECT_DOUBLE_EQ(header.left(), 10);
    EXPECT_DOUBLE_EQ(header.top(), 4 + 7);
    EXPECT_DOUBLE_EQ(first.top(), header.bottom() + 7 + 1 + 7);
    EXPECT_DOUBLE_EQ(second.top(), first.bottom() + 7 + 7);
    EXPECT_DOUBLE_EQ(table->cellTextRect(0, 1).left(), first.right() + 10 + 10);

    text.setSource(QString());
    EXPECT_TRUE(text.blockViews().isEmpty());
    EXPECT_TRUE(text.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
}

TEST(MarkdownText, StreamingKeepsViewsInPlaceAndFormulasLoaded) {
    MarkdownText text(u8("Intro\n$$a+b$$\nTail"));
    auto* formula = qobject_cast<MathFormulaView*>(text.blockViews()[1][0]);
    ASSERT_NE(formula, nullptr);
    QWidget* intro = text.blockViews()[0][0];
    QWidget* tail = text.blockViews()[2][0];
    text.setSource(u8("Intro\n$$a+b$$\nTail grows\n- and a list"));
    EXPECT_EQ(text.blockViews()[0][0], intro);
    EXPECT_EQ(text.blockViews()[1][0], formula);
    EXPECT_EQ(formula->formulaWebView()->loadCount(), 1);
    ASSERT_EQ(text.blockViews()[2].size(), 1);
    EXPECT_EQ(text.blockViews()[2][0], tail);
    EXPECT_EQ(static_cast<MarkdownTextView*>(tail)->paragraphs().size(), 2);
    // Another formula in the same place loads its own page in the same view.
    text.setSource(u8("Intro\n$$a+c$$"));
    EXPECT_EQ(text.blockViews()[1][0], formula);
    EXPECT_EQ(formula->formulaWebView()->loadCount(), 2);
    EXPECT_EQ(text.blockViews().size(), 2);
}

namespace {
QStringList fontWarnings;
void collectFontWarnings(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.contains(QStringLiteral("Pixel size"))) fontWarnings << message;
}
} // namespace

TEST(MarkdownStyle, FontsTakeTheirPointSizeWithoutAZeroPixelSize) {
    fontWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectFontWarnings);
    const QFont body = MarkdownStyle::font(14);
    const QFont code = MarkdownStyle::font(12.5, QFont::Normal, true);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(fontWarnings.isEmpty()) << fontWarnings.join(u'\n').toStdString();
    EXPECT_DOUBLE_EQ(body.pointSizeF(), 14);
    EXPECT_DOUBLE_EQ(code.pointSizeF(), 12.5);
    EXPECT_EQ(body.pixelSize(), -1);
}

namespace {

// Every property of a format, by its number.
QString describe(const QTextFormat& f) {
    QStringList out;
    const QMap<int, QVariant> properties = f.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const QVariant& v = it.value();
        QString value;
        if (v.metaType() == QMetaType::fromType<QBrush>()) {
            const QBrush brush = v.value<QBrush>();
            value = brush.color().name(QColor::HexArgb) + u8("/") + QString::number(int(brush.style()));
        } else if (v.metaType() == QMetaType::fromType<QStringList>()) {
            value = v.toStringList().join(u',');
        } else if (v.canConvert<QString>()) {
            value = v.toString();
        } else {
            value = QString::fromLatin1(v.typeName());
        }
        out << u8("%1=%2").arg(QString::number(it.key(), 16), value);
    }
    return out.join(u' ');
}

// A text view's document: each block's format and character format, then its text in runs of
// one format each.
QStringList describe(MarkdownTextView* view) {
    QStringList out;
    for (QTextBlock b = view->document()->firstBlock(); b.isValid(); b = b.next()) {
        out << u8("block %1 char %2").arg(describe(b.blockFormat()), describe(b.charFormat()));
        QString text;
        QTextCharFormat format;
        const auto flush = [&] {
            if (!text.isEmpty()) out << u8("  '%1' %2").arg(text, describe(format));
            text.clear();
        };
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat() != format) flush();
            format = fragment.charFormat();
            text += fragment.text();
        }
        flush();
    }
    return out;
}

// What a view of Markdown shows at `width`: each block's view with its text, formats and
// geometry, and the height of the whole.
QStringList describe(MarkdownText& text, int width) {
    QStringList out{u8("height %1 hint %2x%3")
                        .arg(text.heightForWidth(width))
                        .arg(text.sizeHint().width())
                        .arg(text.sizeHint().height())};
    for (const QList<QWidget*>& views : text.blockViews()) {
        for (QWidget* view : views) {
            out << u8("%1 height %2 hint %3x%4 margins %5,%6")
                       .arg(view->objectName())
                       .arg(view->heightForWidth(width))
                       .arg(view->sizeHint().width())
                       .arg(view->sizeHint().height())
                       .arg(view->contentsMargins().top())
                       .arg(view->contentsMargins().bottom());
            if (auto* code = qobject_cast<MarkdownCodeBlockView*>(view)) out << u8("language ") + code->language();
            if (auto* lines = qobject_cast<MarkdownTextView*>(view)) out << describe(lines);
            if (auto* formula = qobject_cast<MathFormulaView*>(view)) out << u8("tex ") + formula->tex();
            if (auto* table = qobject_cast<MarkdownTableView*>(view)) {
                // As wide as it asks to be, no cell wraps: its height there is the one it asks for.
                EXPECT_EQ(table->sizeHint().height(), table->heightForWidth(table->sizeHint().width()));
                table->resize(width, table->heightForWidth(width));
                for (int r = -1; r < table->rowCount(); ++r) {
                    for (int c = 0; c < table->columnCount(); ++c) {
                        const QRectF rect = table->cellTextRect(r, c);
                        QString runs;
                        for (const InlineRun& run : table->cellRuns(r, c))
                            runs += u8("[%1 %2%3%4%5 %6]")
                                        .arg(run.text)
                                        .arg(run.code)
                                        .arg(run.strong)
                                        .arg(run.emphasis)
                                        .arg(run.strikethrough)
                                        .arg(run.link);
                        out << u8("cell %1,%2 '%3' %4 at %5,%6 %7x%8")
                                   .arg(r)
                                   .arg(c)
                                   .arg(table->cellText(r, c), runs)
                                   .arg(rect.x())
                                   .arg(rect.y())
                                   .arg(rect.width())
                                   .arg(rect.height());
                    }
                }
            }
        }
    }
    return out;
}

// Every source from the first `step` characters of `whole` on, one step further each time.
QStringList grown(const QString& whole, int step) {
    QStringList out;
    for (qsizetype n = step; n < whole.size(); n += step) out << whole.first(n);
    out << whole;
    return out;
}

} // namespace

// A view that followed an answer through its pieces (and edits) shows what a view made at once
// of the last text shows: the same blocks, texts, formats and heights.
TEST(MarkdownText, AStreamedViewEqualsOneMadeOfTheWholeAnswer) {
    struct Case {
        const char* name;
        QStringList sources;
    };
    const QList<Case> cases = {
        {"plain paragraphs", grown(u8("First paragraph of the answer, long enough to wrap at the width.\n\nSecond "
                                      "one.\nThird line\n\n\nFourth after blank lines.\n"),
                                   3)},
        {"emphasis across pieces",
         grown(u8("Some *emphasised words* and **strong** text, ~~gone~~, `code` and a "
                  "[link](https://example.com/x) here.\nNext [](q) line with <https://example.com>.\n"),
               1)},
        {"a list", grown(u8("Intro:\n- one\n- two *it*\n* three `x`\n1. first\n2. second item that is a lot longer "
                            "than the others and wraps\n"),
                         2)},
        {"a heading, setext lines", grown(u8("Title\n===\nBody\n---\n# Big\n## Mid heading\n### Small\ntext\n"), 1)},
        {"a table growing",
         grown(u8("Before\n| a | b |\n|---|:-:|\n| 1 | *2* |\n| 3 | 4 | 5 |\n| 6 |\n| 7 | a cell that grows "
                  "until it wraps over several lines in its column |\nafter the table\n"),
               2)},
        {"a code fence growing and closing",
         grown(u8("Intro\n```py\ndef f():\n    return `x`\n\n    # done\n```\nAfter the code.\n``` \nopen"), 1)},
        {"a formula closing later", grown(u8("Before\n$$ x +\ny $$\nafter *it*\n"), 1)},
        {"earlier paragraphs edited",
         {u8("One\nTwo *x*\nThree\n- four\n"), u8("One\nTwo changed\nThree\n- four\nfive"), u8("One\nThree\nfive"),
          u8("# One\nThree\nfive"), u8("One\n| a |\n|---|\n| 1 |\n"), u8("One\n| a |\n|---|\n| 2 |\n| 1 |\n"),
          u8("One\n```\ncode\n```\nTwo *x*"), u8("One\n```\ncod\n```\nTwo *x*"), QString(), u8("Last")}},
    };
    for (const int width : {260, 600}) {
        for (const Case& c : cases) {
            // Laid out at the width, as a shown answer is: the streamed one after each piece.
            const auto layOut = [width](MarkdownText& text) {
                text.resize(width, text.heightForWidth(width));
                text.layout()->activate();
                text.sizeHint();
            };
            MarkdownText streamed;
            for (const QString& source : c.sources) {
                streamed.setSource(source);
                layOut(streamed);
            }
            MarkdownText fresh(c.sources.last());
            layOut(fresh);
            EXPECT_EQ(describe(streamed, width).join(u'\n').toStdString(),
                      describe(fresh, width).join(u'\n').toStdString())
                << c.name << " at " << width;
        }
    }
}

namespace {

// Sources made of random parts of every kind a view draws, some with CRLF line ends.
class SourceMaker {
public:
    explicit SourceMaker(unsigned seed) : random_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    QString source() {
        static const char* const parts[] = {
            "# Title",
            "## Mid *it*",
            "### Small",
            "Setext\n===",
            "Under\n---",
            "- bullet",
            "* star `c`",
            "- ",
            "1. one",
            "2. one",
            "10. ten **b**",
            "> quoted",
            "> quote *x*\n> more",
            "plain",
            "Para",
            "xPara",
            "Para with **bold** and [a link](https://example.com/x)",
            "A long line that wraps over several lines at the narrow width, with a few more words in it.",
            "",
            "```py\ndef f():\n    return 1\n```",
            "```\nbare code",
            "``` math\nx^2\n```",
            "`one` ```js x``` y",
            "| a | b |\n|---|:-:|\n| 1 | *2* |",
            "| h |\n|---|\n| 1 | 2 | 3 |",
            "$$x+y$$",
            "\\[a^2\\]",
            "$$ x +\ny $$"};
        QStringList chosen;
        for (int n = 1 + below(5); n > 0; --n) chosen << u8(parts[below(int(std::size(parts)))]);
        QString out = chosen.join(u'\n');
        if (below(3) == 0) out += u'\n';
        if (below(4) == 0) out.replace(u8("\n"), u8("\r\n"));
        return out;
    }

    // `from` changed the way answers change: an edit, a cut, a continuation, a new end after
    // the same start, or another text.
    QString next(const QString& from) {
        static const QString inserted = u8("x# -|`*\n1.$\r");
        QString out = from;
        switch (below(6)) {
        case 0:
            if (!out.isEmpty()) out[below(int(out.size()))] = inserted[below(int(inserted.size()))];
            return out;
        case 1:
            return out.insert(below(int(out.size()) + 1), inserted[below(int(inserted.size()))]);
        case 2:
            if (!out.isEmpty()) out.remove(below(int(out.size())), 1 + below(8));
            return out;
        case 3:
            return out + (below(2) ? u8("\n") : QString()) + source();
        case 4:
            return out.first(below(int(out.size()) + 1)) + source();
        default:
            return source();
        }
    }

private:
    std::mt19937 random_;
};

} // namespace

// Whatever text a view showed before, the one it is given then is drawn as a view made of it
// alone draws it: the same text, block and character formats, heights and size hints.
TEST(MarkdownText, ATextSetAfterAnyOtherEqualsAFreshView) {
    constexpr int width = 300;
    const auto layOut = [](MarkdownText& text) {
        text.resize(width, text.heightForWidth(width));
        text.layout()->activate();
        text.sizeHint();
    };
    // Where the texts part at a paragraph's start and the paragraph keeps its look.
    QStringList sources = {u8("# T\nplain\n- b"),
                           u8("# U\nplain\n- b"),
                           u8("xPara\n- b\n# h"),
                           u8("Para\n- b\n# h"),
                           u8("1. one\nplain\nmore"),
                           u8("2. one\nplain\nmore"),
                           u8("a\n\nb\n- c"),
                           u8("a\n\nc"),
                           u8("```\na\nb\nc\n```"),
                           u8("```\na\nd\n```"),
                           QString(),
                           u8("Sure, here:\n- a\n- b"),
                           u8("The request failed.")};
    SourceMaker maker(20240611);
    QString last = sources.last();
    for (int i = 0; i < 400; ++i) sources << (last = maker.next(last));
    MarkdownText shown;
    QString before;
    for (const QString& source : std::as_const(sources)) {
        shown.setSource(source);
        layOut(shown);
        MarkdownText fresh(source);
        layOut(fresh);
        const QStringList got = describe(shown, width);
        const QStringList expected = describe(fresh, width);
        if (got != expected) {
            EXPECT_EQ(got.join(u'\n').toStdString(), expected.join(u'\n').toStdString())
                << "after " << before.toStdString() << "\n---\nset " << source.toStdString();
            return;
        }
        before = source;
    }
}

// A piece added to a long answer changes its document only from the paragraph it grows on.
TEST(MarkdownText, APieceChangesTheDocumentOnlyFromTheParagraphItGrows) {
    QString answer;
    for (int i = 0; i < 50; ++i) answer += u8("## Part %1\nA paragraph with *emphasis* and `code`.\n").arg(i);
    MarkdownText text(answer + u8("The last line"));
    text.heightForWidth(400);
    auto* lines = qobject_cast<MarkdownTextView*>(text.blockViews()[0][0]);
    ASSERT_NE(lines, nullptr);
    const int lastLine = lines->document()->lastBlock().position();
    QList<std::pair<int, int>> changes;
    QObject::connect(lines->document(), &QTextDocument::contentsChange, [&](int from, int removed, int) {
        changes.append({from, removed});
    });
    text.setSource(answer + u8("The last line grows *a bit"));
    text.setSource(answer + u8("The last line grows *a bit*\n- and a list"));
    ASSERT_EQ(changes.size(), 2);
    for (const auto& [from, removed] : changes) {
        EXPECT_GE(from, lastLine);
        EXPECT_LE(removed, 20);
    }
    EXPECT_EQ(text.blockViews()[0][0], lines);

    // A code block appends its new lines; the two backticks that turn out to close it go again.
    QString body;
    for (int i = 0; i < 50; ++i) body += u8("value_%1 = compute(%1)\n").arg(i);
    const QString code = u8("```py\n") + body;
    MarkdownText fence(code);
    fence.heightForWidth(400);
    auto* view = qobject_cast<MarkdownCodeBlockView*>(fence.blockViews()[0][0]);
    ASSERT_NE(view, nullptr);
    changes.clear();
    QObject::connect(view->document(), &QTextDocument::contentsChange, [&](int from, int removed, int) {
        changes.append({from, removed});
    });
    const int length = view->document()->characterCount() - 1;
    fence.setSource(code + u8("last = 1\n``"));
    fence.setSource(code + u8("last = 1\n```\nAfter"));
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0], std::make_pair(length, 0));
    EXPECT_EQ(changes[1].second, 3);
    EXPECT_EQ(view->document()->toPlainText(), body + u8("last = 1"));
    EXPECT_EQ(fence.blockViews()[0][0], view);
}
