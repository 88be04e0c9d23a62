#include "quickanswer/render/MarkdownTextView.h"

#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "quickanswer/render/MarkdownStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace ostrel {

MarkdownTextView::MarkdownTextView(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    document_.setDocumentMargin(0);
    document_.setUndoRedoEnabled(false);
}

void MarkdownTextView::setMarkdown(const QString& text, const Style& style) {
    setParagraphs({Paragraph{text, style, 0, 0, std::nullopt}});
}

void MarkdownTextView::setPlainText(const QString& text, const Style& style) {
    replace(0, {Paragraph{text, style, 0, 0, std::nullopt}}, true);
}

void MarkdownTextView::setParagraphs(const QList<Paragraph>& paragraphs) { replace(0, paragraphs, false); }

void MarkdownTextView::replaceParagraphs(qsizetype from, const QList<Paragraph>& tail) { replace(from, tail, false); }

namespace {

bool sameLook(const MarkdownTextView::Paragraph& a, const MarkdownTextView::Paragraph& b) {
    return a.style == b.style && a.top == b.top && a.indent == b.indent && a.marker == b.marker;
}

// How many characters at the start of two paragraphs' runs are drawn alike.
qsizetype sameStart(const QList<MarkdownInline::Run>& a, const QList<MarkdownInline::Run>& b) {
    qsizetype same = 0;
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        const MarkdownInline::Run& x = a[i];
        const MarkdownInline::Run& y = b[i];
        if (x.code != y.code || x.strong != y.strong || x.emphasis != y.emphasis ||
            x.strikethrough != y.strikethrough || x.link != y.link)
            return same;
        if (x.text == y.text) {
            same += x.text.size();
            continue;
        }
        const qsizetype n = std::min(x.text.size(), y.text.size());
        qsizetype k = 0;
        while (k < n && x.text[k] == y.text[k]) ++k;
        return same + k;
    }
    return same;
}

} // namespace

void MarkdownTextView::replace(qsizetype from, const QList<Paragraph>& tail, bool plain) {
    from = std::min(from, paragraphs_.size());
    const auto runsOf = [plain](const Paragraph& p) {
        return plain ? QList<MarkdownInline::Run>{MarkdownInline::Run{p.markdown, false, false, false, false, {}}}
                     : MarkdownInline::parse(p.markdown);
    };
    // A view that changes between plain text and Markdown, or shows nothing yet, is written afresh.
    if (plain != plain_ || runs_.isEmpty()) {
        paragraphs_.resize(from);
        paragraphs_.append(tail);
        plain_ = plain;
        runs_.clear();
        for (const Paragraph& p : std::as_const(paragraphs_)) runs_.append(runsOf(p));
        rebuild(0, -1);
        return;
    }
    qsizetype first = from;
    while (first - from < tail.size() && first < paragraphs_.size() && tail[first - from] == paragraphs_[first])
        ++first;
    if (first == paragraphs_.size() && first - from == tail.size()) return;
    QList<QList<MarkdownInline::Run>> runs;
    for (qsizetype i = first - from; i < tail.size(); ++i) runs.append(runsOf(tail[i]));
    // The paragraph where they part keeps its block, and as much of its text as draws alike.
    qsizetype kept = -1;
    if (first < paragraphs_.size() && first - from < tail.size() && sameLook(paragraphs_[first], tail[first - from]))
        kept = sameStart(runs_[first], runs.front());
    paragraphs_.resize(first);
    paragraphs_.append(tail.sliced(first - from));
    runs_.resize(first);
    runs_.append(std::move(runs));
    rebuild(first, kept);
}

QTextCharFormat MarkdownTextView::runFormat(const MarkdownInline::Run& run, const Style& style, const QColor& link) {
    QTextCharFormat format;
    format.setFont(style.font);
    format.setForeground(style.color);
    if (run.code) {
        format.setFont(MarkdownStyle::font(12.5, QFont::Normal, true));
        format.setBackground(MarkdownStyle::color(MarkdownStyle::chip));
    }
    if (run.strong) format.setFontWeight(QFont::Bold);
    if (run.emphasis) format.setFontItalic(true);
    if (run.strikethrough) format.setFontStrikeOut(true);
    if (!run.link.isEmpty() && MarkdownInline::isOpenableLink(run.link)) {
        format.setAnchor(true);
        format.setAnchorHref(run.link);
        format.setForeground(link);
        format.setFontUnderline(true);
    }
    return format;
}

bool MarkdownTextView::openLink(const QString& link) {
    if (link.isEmpty() || !MarkdownInline::isOpenableLink(link)) return false;
    return Platform::shared().workspace().openURL(QUrl(link, QUrl::StrictMode));
}

void MarkdownTextView::rebuild(qsizetype from, qsizetype kept) {
    const bool whole = from == 0 && kept < 0;
    if (whole) {
        document_.clear();
        const Style& first = style();
        document_.setDefaultFont(first.font);
        QTextOption option(first.alignment);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document_.setDefaultTextOption(option);
        starts_.clear();
        naturals_.clear();
    }
    QTextCursor cursor(&document_);
    // One change for the layout, which then lays out only the blocks from it on.
    cursor.beginEditBlock();
    if (!whole) {
        // Behind the kept characters, or at the end of the paragraph before.
        int at = document_.characterCount() - 1;
        if (kept >= 0)
            at = starts_[from] + (paragraphs_[from].marker ? 1 : 0) + int(kept);
        else if (from < starts_.size())
            at = starts_[from] - 1;
        const QTextBlock stays = document_.findBlock(at);
        naturals_.resize(std::min<std::size_t>(naturals_.size(), std::size_t(stays.blockNumber())));
        // Removing from a block's start over the blocks after it leaves that block with the last
        // removed one's formats: it gets its own back.
        const bool restore = at == stays.position() && stays.next().isValid();
        const QTextBlockFormat blockFormat = restore ? stays.blockFormat() : QTextBlockFormat();
        const QTextCharFormat charFormat = restore ? stays.charFormat() : QTextCharFormat();
        cursor.setPosition(at);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        if (restore) {
            cursor.setBlockFormat(blockFormat);
            cursor.setBlockCharFormat(charFormat);
        }
        starts_.resize(from + (kept >= 0 ? 1 : 0));
    }
    for (qsizetype i = from; i < paragraphs_.size(); ++i) write(cursor, i, i == from ? kept : -1);
    cursor.endEditBlock();
    anchor_ = cursor_ = -1;
    naturalSize_ = QSize();
    heightForWidth_ = -1;
    updateGeometry();
    update();
}

void MarkdownTextView::write(QTextCursor& cursor, qsizetype i, qsizetype skip) {
    const Paragraph& paragraph = paragraphs_[i];
    const Style& style = paragraph.style;
    const QColor link = palette().color(QPalette::Link);
    QTextBlockFormat block;
    block.setAlignment(style.alignment);
    if (style.lineSpacing > 0) block.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    block.setLeftMargin(paragraph.indent);
    // Breaks inside a paragraph continue it without its space above or its marker.
    QTextBlockFormat continuation = block;
    if (paragraph.marker) {
        const double markerAdvance = QFontMetricsF(paragraph.marker->font).horizontalAdvance(QChar(0x2022)) + 6;
        continuation.setLeftMargin(paragraph.indent + markerAdvance);
        block.setLeftMargin(paragraph.indent + markerAdvance);
        block.setTextIndent(-markerAdvance);
    }
    block.setTopMargin(paragraph.top);
    if (skip < 0) {
        // An empty paragraph takes its height from its style.
        const QTextCharFormat plain = runFormat({}, style, link);
        if (i == 0) {
            cursor.setBlockFormat(block);
            cursor.setBlockCharFormat(plain);
        } else {
            cursor.insertBlock(block, plain);
        }
        starts_.append(cursor.position());
        if (paragraph.marker) {
            QTextCharFormat marker;
            QFont font = paragraph.marker->font;
            font.setLetterSpacing(QFont::AbsoluteSpacing, 6);
            marker.setFont(font);
            marker.setForeground(paragraph.marker->color);
            cursor.insertText(QString(QChar(0x2022)), marker);
        }
    }
    qsizetype offset = 0;
    for (const MarkdownInline::Run& run : std::as_const(runs_[i])) {
        const qsizetype size = run.text.size();
        qsizetype at = std::clamp<qsizetype>(skip - offset, 0, size);
        offset += size;
        if (at == size) continue;
        const QTextCharFormat format = runFormat(run, style, link);
        const QStringView text(run.text);
        while (true) {
            const qsizetype lineFeed = text.indexOf(u'\n', at);
            const qsizetype end = lineFeed < 0 ? size : lineFeed;
            if (end > at) cursor.insertText(text.sliced(at, end - at).toString(), format);
            if (lineFeed < 0) break;
            cursor.insertBlock(continuation, format);
            at = lineFeed + 1;
        }
    }
}

int MarkdownTextView::textWidth(int width) const {
    const QMargins m = contentsMargins();
    return std::max(0, width - m.left() - m.right());
}

int MarkdownTextView::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int text = textWidth(width);
    // Layouts ask again and again for the same widths; each answer costs a full text layout.
    if (text != heightWidth_ || heightForWidth_ < 0) {
        const int laidOut = int(document_.textWidth());
        // Where no line wraps at this width nor at the one the text is laid out at, both take the
        // same height: the size hint's width is asked for that way, without laying out again.
        const int natural = naturalWidth();
        // Setting a width lays the whole document out again, even the same width.
        if (laidOut != text && !(laidOut >= natural && text >= natural)) document_.setTextWidth(text);
        heightWidth_ = text;
        heightForWidth_ = int(std::ceil(document_.size().height()));
    }
    return heightForWidth_ + m.top() + m.bottom();
}

int MarkdownTextView::naturalWidth() const {
    if (!naturalSize_.isValid()) {
        // Each block on one line, measured apart from the document, whose layout keeps its width:
        // only the blocks not measured before cost a layout.
        Natural all = naturals_.empty() ? Natural{} : naturals_.back();
        for (QTextBlock b = document_.findBlockByNumber(int(naturals_.size())); b.isValid(); b = b.next()) {
            QTextLayout layout(b.text(), document_.defaultFont());
            layout.setTextOption(document_.defaultTextOption());
            layout.setFormats(b.textFormats());
            layout.beginLayout();
            QTextLine line = layout.createLine();
            if (line.isValid()) line.setLineWidth(1e6);
            layout.endLayout();
            const QTextBlockFormat format = b.blockFormat();
            const double natural = line.isValid() ? line.naturalTextWidth() : 0;
            const double height = line.isValid() ? line.height() : QFontMetricsF(document_.defaultFont()).height();
            all.width = std::max(all.width, format.leftMargin() + format.textIndent() + natural + format.rightMargin());
            all.height += format.topMargin() + height + format.bottomMargin() +
                          (format.lineHeightType() == QTextBlockFormat::LineDistanceHeight ? format.lineHeight() : 0);
            naturals_.push_back(all);
        }
        // A point to spare, so that text given its hint's width never wraps on a rounding.
        naturalSize_ = QSize(int(std::ceil(all.width)) + 1, int(std::ceil(all.height)));
    }
    return naturalSize_.width();
}

QSize MarkdownTextView::sizeHint() const {
    naturalWidth();
    return naturalSize_.grownBy(contentsMargins());
}

// The text's height at the width the view has, once a layout gave it one: a view just made is far
// narrower than it is shown, and its text there far taller.
QSize MarkdownTextView::minimumSizeHint() const {
    return {0, testAttribute(Qt::WA_Resized) ? heightForWidth(std::max(1, width())) : 0};
}

void MarkdownTextView::resizeEvent(QResizeEvent* event) {
    if (document_.textWidth() != textWidth(width())) document_.setTextWidth(textWidth(width()));
    // The minimum height follows the width: layouts keep the figure from before until told.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
}

void MarkdownTextView::paintEvent(QPaintEvent* event) {
    if (document_.textWidth() != textWidth(width())) document_.setTextWidth(textWidth(width()));
    QPainter p(this);
    p.translate(contentsRect().topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    // Only the blocks in the part asked for: of a long answer that is what the scroll area shows.
    context.clip = QRectF(event->rect()).translated(-contentsRect().topLeft());
    context.palette = palette();
    context.palette.setColor(QPalette::Text, style().color);
    if (anchor_ >= 0 && cursor_ >= 0 && anchor_ != cursor_) {
        QTextCursor selection(&document_);
        selection.setPosition(anchor_);
        selection.setPosition(cursor_, QTextCursor::KeepAnchor);
        QAbstractTextDocumentLayout::Selection s;
        s.cursor = selection;
        s.format.setBackground(palette().color(QPalette::Highlight));
        s.format.setForeground(palette().color(QPalette::HighlightedText));
        context.selections.append(s);
    }
    document_.documentLayout()->draw(&p, context);
}

QString MarkdownTextView::linkAt(const QPoint& pos) const {
    if (width() > 0 && document_.textWidth() != textWidth(width())) document_.setTextWidth(textWidth(width()));
    return document_.documentLayout()->anchorAt(pos - contentsRect().topLeft());
}

int MarkdownTextView::positionAt(const QPoint& pos) const {
    if (width() > 0 && document_.textWidth() != textWidth(width())) document_.setTextWidth(textWidth(width()));
    return document_.documentLayout()->hitTest(pos - contentsRect().topLeft(), Qt::FuzzyHit);
}

QString MarkdownTextView::selectedText() const {
    if (anchor_ < 0 || cursor_ < 0 || anchor_ == cursor_) return {};
    QTextCursor selection(&document_);
    selection.setPosition(anchor_);
    selection.setPosition(cursor_, QTextCursor::KeepAnchor);
    return selection.selectedText().replace(QChar::ParagraphSeparator, u'\n');
}

bool MarkdownTextView::activateLink(const QPoint& pos) { return openLink(linkAt(pos)); }

void MarkdownTextView::mousePressEvent(QMouseEvent* event) {
    pressedLink_ = event->button() == Qt::LeftButton ? linkAt(event->position().toPoint()) : QString();
    if (style().selectable && event->button() == Qt::LeftButton) {
        anchor_ = cursor_ = positionAt(event->position().toPoint());
        setFocus(Qt::MouseFocusReason);
        update();
        return;
    }
    if (pressedLink_.isEmpty()) event->ignore();
}

void MarkdownTextView::mouseMoveEvent(QMouseEvent* event) {
    const bool overLink = !linkAt(event->position().toPoint()).isEmpty();
    setCursor(overLink ? Qt::PointingHandCursor : style().selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    if (style().selectable && (event->buttons() & Qt::LeftButton) && anchor_ >= 0) {
        cursor_ = positionAt(event->position().toPoint());
        update();
        return;
    }
    event->ignore();
}

void MarkdownTextView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const bool dragged = style().selectable && anchor_ >= 0 && anchor_ != cursor_;
    if (!dragged && !pressedLink_.isEmpty() && linkAt(pos) == pressedLink_) activateLink(pos);
    pressedLink_.clear();
    if (!style().selectable) event->ignore();
}

void MarkdownTextView::keyPressEvent(QKeyEvent* event) {
    if (style().selectable && event->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
        PasteboardItem item;
        item.setString(selectedText());
        Platform::shared().pasteboard().clearContents();
        Platform::shared().pasteboard().writeItems({item});
        return;
    }
    if (style().selectable && event->matches(QKeySequence::SelectAll)) {
        anchor_ = 0;
        cursor_ = document_.characterCount() - 1;
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace ostrel
