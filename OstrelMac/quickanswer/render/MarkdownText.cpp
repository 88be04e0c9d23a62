#include "quickanswer/render/MarkdownText.h"

#include "quickanswer/render/KaTeXFormulaWebView.h"
#include "quickanswer/render/MarkdownBlockViews.h"
#include "quickanswer/render/MarkdownStyle.h"
#include "quickanswer/render/MarkdownTextView.h"
#include "runtime/Text.h"

#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

constexpr double kFormulaStartHeight = 46;

MarkdownTextView::Style bodyStyle(double lineSpacing = 0) {
    return {MarkdownStyle::font(14), MarkdownStyle::color(MarkdownStyle::body), lineSpacing, Qt::AlignLeft, false};
}

// A `lines` block: its lines as paragraphs of one text, 2 points apart, headings with 6 points
// above and 2 below, list items indented 4 points, bullets behind their marker.
MarkdownTextView::Paragraph paragraphFor(const MarkdownText::Line& line, double spaceAbove) {
    MarkdownTextView::Paragraph p{line.contentString(), bodyStyle(), spaceAbove, 0, std::nullopt};
    if (line.isHeading) {
        p.style.font = MarkdownStyle::headingFont(line.headingLevel);
        p.style.color = MarkdownStyle::color(MarkdownStyle::heading);
        p.top += 6;
    } else if (line.isBullet) {
        p.indent = 4;
        p.marker = MarkdownTextView::Style{MarkdownStyle::font(14), MarkdownStyle::color(MarkdownStyle::marker), 0,
                                           Qt::AlignLeft, false};
    } else if (line.isNumbered) {
        p.indent = 4;
    } else {
        p.style.lineSpacing = 5;
    }
    return p;
}

class LinesView : public MarkdownTextView {
public:
    LinesView(const QList<MarkdownText::Line>& lines, QWidget* parent) : MarkdownTextView(parent) {
        setObjectName(QStringLiteral("markdown.lines"));
        set(lines);
    }

    // Only the paragraphs from the first line that changed on are made again.
    void set(const QList<MarkdownText::Line>& lines) {
        qsizetype same = 0;
        while (same < lines.size() && same < lines_.size() && lines[same] == lines_[same]) ++same;
        if (set_ && same == lines.size() && same == lines_.size()) return;
        set_ = true;
        QList<Paragraph> tail;
        tail.reserve(lines.size() - same);
        double below = same > 0 && lines[same - 1].isHeading ? 2 : 0;
        for (qsizetype i = same; i < lines.size(); ++i) {
            tail.append(paragraphFor(lines[i], i == 0 ? 0 : 2 + below));
            below = lines[i].isHeading ? 2 : 0;
        }
        replaceParagraphs(same, tail);
        lines_ = lines;
        setContentsMargins(0, 0, 0, !lines.isEmpty() && lines.last().isHeading ? 2 : 0);
    }

private:
    QList<MarkdownText::Line> lines_;
    bool set_ = false;
};

QString blockKind(const MarkdownText::Block& block) {
    switch (block.kind) {
    case MarkdownText::Block::Kind::code:
        return MarkdownText::isMathLanguage(block.language) ? QStringLiteral("formula") : QStringLiteral("code");
    case MarkdownText::Block::Kind::math:
        return QStringLiteral("formula");
    case MarkdownText::Block::Kind::table:
        return QStringLiteral("table");
    case MarkdownText::Block::Kind::lines:
        break;
    }
    return QStringLiteral("lines");
}

} // namespace

MarkdownText::MarkdownText(QString source, QWidget* parent) : QWidget(parent) {
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(2);
    stack_->setAlignment(Qt::AlignTop);
    source_ = std::move(source);
    rebuild();
}

void MarkdownText::setSource(const QString& source) {
    if (source == source_) return;
    source_ = source;
    rebuild();
}

bool MarkdownText::hasHeightForWidth() const { return true; }

int MarkdownText::heightForWidth(int width) const { return stack_->heightForWidth(width); }

QSize MarkdownText::sizeHint() const {
    const int hint = testAttribute(Qt::WA_Resized) ? width() : stack_->sizeHint().width();
    return {hint, heightForWidth(hint)};
}

QList<QList<QWidget*>> MarkdownText::blockViews() const {
    QList<QList<QWidget*>> out(cache_.blocks().size());
    for (const Shown& s : shown_) out[s.block].append(s.view);
    return out;
}

void MarkdownText::rebuild() {
    const QList<Block>& blocks = cache_.update(source_);
    // The blocks before the first the parse may have changed are those the views already show.
    const int unchanged = int(std::min<qsizetype>(cache_.firstChanged(), shown_.size()));
    // Views past the new end go; a view whose place now holds another kind is replaced.
    // All of them out of the layout first, from its end: a view deleted while the layout holds
    // views is looked for among all its items, which made clearing a long answer take minutes.
    for (qsizetype i = shown_.size() - 1; i >= blocks.size(); --i) delete stack_->takeAt(int(i));
    while (shown_.size() > blocks.size()) delete shown_.takeLast().view;
    for (int i = unchanged; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        const QString kind = blockKind(block);
        if (i < shown_.size()) {
            Shown& s = shown_[i];
            if (s.block == i && s.line == -1 && s.kind == kind) {
                if (kind == u"lines") {
                    static_cast<LinesView*>(s.view)->set(block.lines);
                } else if (kind == u"formula") {
                    static_cast<MathFormulaView*>(s.view)->setTex(trimmedWhitespaceAndNewlines(block.code));
                } else if (kind == u"code") {
                    static_cast<MarkdownCodeBlockView*>(s.view)->set(block.language, block.code);
                } else {
                    static_cast<MarkdownTableView*>(s.view)->set(*block.table);
                }
                continue;
            }
        }
        QWidget* view = nullptr;
        if (kind == u"lines") {
            view = new LinesView(block.lines, this);
        } else if (kind == u"formula") {
            view = new MathFormulaView(trimmedWhitespaceAndNewlines(block.code), kFormulaStartHeight, this);
            view->setObjectName(QStringLiteral("markdown.formula"));
        } else if (kind == u"code") {
            view = new MarkdownCodeBlockView(block.language, block.code, this);
        } else {
            view = new MarkdownTableView(*block.table, this);
        }
        if (i < shown_.size()) {
            delete shown_[i].view;
            shown_[i] = {i, -1, kind, view};
        } else {
            shown_.append({i, -1, kind, view});
        }
        stack_->insertWidget(i, view);
    }
    updateGeometry();
}

} // namespace ostrel
