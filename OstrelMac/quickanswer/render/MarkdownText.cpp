#include "quickanswer/render/MarkdownText.h"

#include "quickanswer/render/KaTeXFormulaWebView.h"
#include "quickanswer/render/MarkdownBlockViews.h"
#include "quickanswer/render/MarkdownStyle.h"
#include "quickanswer/render/MarkdownTextView.h"
#include "runtime/Text.h"

#include <QEvent>

#include <algorithm>

namespace ostrel {

namespace {

constexpr double kFormulaStartHeight = 46;
constexpr int kSpacing = 2;

MarkdownTextView::Style bodyStyle(double lineSpacing = 0) {
    return {MarkdownStyle::font(14), MarkdownStyle::color(MarkdownStyle::body), lineSpacing, Qt::AlignLeft, false};
}

// A `lines` block: its lines as paragraphs of one text, 2 points apart, headings with 6 points
// above and 2 below, list items indented 4 points, bullets behind their marker.
MarkdownTextView::Paragraph paragraphFor(const MarkdownText::Line& line, double spaceAbove) {
    MarkdownTextView::Paragraph p{line.content, bodyStyle(), spaceAbove, 0, std::nullopt};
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

    void set(const QList<MarkdownText::Line>& lines) {
        QList<Paragraph> paragraphs;
        double below = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            paragraphs.append(paragraphFor(lines[i], i == 0 ? 0 : 2 + below));
            below = lines[i].isHeading ? 2 : 0;
        }
        setParagraphs(paragraphs);
        setContentsMargins(0, 0, 0, int(below));
    }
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
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    source_ = std::move(source);
    rebuild();
}

void MarkdownText::setSource(const QString& source) {
    if (source == source_) return;
    source_ = source;
    rebuild();
}

bool MarkdownText::hasHeightForWidth() const { return true; }

namespace {

int heightOf(const QWidget* view, int width) {
    const int wanted = view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
    return std::clamp(wanted, view->minimumHeight(), view->maximumHeight());
}

} // namespace

int MarkdownText::heightForWidth(int width) const {
    if (width == heightWidth_ && height_ >= 0) return height_;
    int height = 0;
    for (const Shown& s : shown_) height += heightOf(s.view, width);
    height += int(std::max<qsizetype>(0, shown_.size() - 1)) * kSpacing;
    heightWidth_ = width;
    height_ = height;
    return height;
}

QSize MarkdownText::sizeHint() const {
    int width = 0;
    for (const Shown& s : shown_) width = std::max(width, s.view->sizeHint().width());
    return {width, heightForWidth(width)};
}

QSize MarkdownText::minimumSizeHint() const { return {0, heightForWidth(std::max(1, width()))}; }

// The blocks stand one under the other, 2 apart, as wide as the view. Laid out here rather than by
// a box layout, which looks through all its items for each view added or removed.
void MarkdownText::layOut() {
    heightWidth_ = -1;
    int y = 0;
    for (const Shown& s : shown_) {
        const int h = heightOf(s.view, width());
        s.view->setGeometry(0, y, width(), h);
        y += h + kSpacing;
    }
}

bool MarkdownText::event(QEvent* event) {
    // A block's height changed (a formula measured, a view updated).
    if (event->type() == QEvent::LayoutRequest) {
        layOut();
        updateGeometry();
        return true;
    }
    return QWidget::event(event);
}

void MarkdownText::resizeEvent(QResizeEvent*) { layOut(); }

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
                    static_cast<MarkdownTableView*>(s.view)->set(block.table);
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
            view = new MarkdownTableView(block.table, this);
        }
        if (i < shown_.size()) {
            delete shown_[i].view;
            shown_[i] = {i, -1, kind, view};
        } else {
            shown_.append({i, -1, kind, view});
        }
        view->show();
    }
    layOut();
    updateGeometry();
}

} // namespace ostrel
