#include "quickanswer/render/MarkdownTextView.h"

#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "quickanswer/render/MarkdownStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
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
    const QList<Paragraph> paragraphs{Paragraph{text, style, 0, 0, std::nullopt}};
    if (plain_ && paragraphs == paragraphs_) return;
    plain_ = true;
    paragraphs_ = paragraphs;
    runs_ = {{MarkdownInline::Run{text, false, false, false, false, {}}}};
    rebuild();
}

void MarkdownTextView::setParagraphs(const QList<Paragraph>& paragraphs) {
    if (!plain_ && paragraphs == paragraphs_ && !runs_.isEmpty()) return;
    plain_ = false;
    paragraphs_ = paragraphs;
    runs_.clear();
    for (const Paragraph& p : paragraphs_) runs_.append(MarkdownInline::parse(p.markdown));
    rebuild();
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

void MarkdownTextView::rebuild() {
    document_.clear();
    const Style& first = style();
    document_.setDefaultFont(first.font);
    QTextOption option(first.alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document_.setDefaultTextOption(option);
    QTextCursor cursor(&document_);
    for (qsizetype i = 0; i < paragraphs_.size(); ++i) {
        const Paragraph& paragraph = paragraphs_[i];
        const Style& style = paragraph.style;
        QTextBlockFormat block;
        block.setAlignment(style.alignment);
        if (style.lineSpacing > 0) block.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
        block.setLeftMargin(paragraph.indent);
        // Breaks inside a paragraph continue it without its space above or its marker.
        QTextBlockFormat continuation = block;
        double markerAdvance = 0;
        if (paragraph.marker) {
            markerAdvance = QFontMetricsF(paragraph.marker->font).horizontalAdvance(QChar(0x2022)) + 6;
            continuation.setLeftMargin(paragraph.indent + markerAdvance);
            block.setLeftMargin(paragraph.indent + markerAdvance);
            block.setTextIndent(-markerAdvance);
        }
        block.setTopMargin(paragraph.top);
        if (i == 0) {
            cursor.setBlockFormat(block);
        } else {
            cursor.insertBlock(block);
        }
        if (paragraph.marker) {
            QTextCharFormat marker;
            QFont font = paragraph.marker->font;
            font.setLetterSpacing(QFont::AbsoluteSpacing, 6);
            marker.setFont(font);
            marker.setForeground(paragraph.marker->color);
            cursor.insertText(QString(QChar(0x2022)), marker);
        }
        for (const MarkdownInline::Run& run : std::as_const(runs_[i])) {
            const QTextCharFormat format = runFormat(run, style, palette().color(QPalette::Link));
            const QStringList parts = run.text.split(u'\n');
            for (qsizetype k = 0; k < parts.size(); ++k) {
                if (k > 0) cursor.insertBlock(continuation, format);
                cursor.insertText(parts[k], format);
            }
        }
    }
    anchor_ = cursor_ = -1;
    naturalSize_ = QSize();
    heightWidth_ = -1;
    heightForWidth_ = -1;
    updateGeometry();
    update();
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
        document_.setTextWidth(text);
        heightWidth_ = text;
        heightForWidth_ = int(std::ceil(document_.size().height()));
    }
    return heightForWidth_ + m.top() + m.bottom();
}

QSize MarkdownTextView::sizeHint() const {
    if (!naturalSize_.isValid()) {
        document_.setTextWidth(-1);
        const QSizeF natural = document_.size();
        naturalSize_ = QSize(int(std::ceil(natural.width())), int(std::ceil(natural.height())));
        heightWidth_ = -1;
    }
    const QMargins m = contentsMargins();
    return naturalSize_.grownBy(m);
}

QSize MarkdownTextView::minimumSizeHint() const { return {0, heightForWidth(std::max(1, width()))}; }

void MarkdownTextView::resizeEvent(QResizeEvent*) {
    if (document_.textWidth() != textWidth(width())) document_.setTextWidth(textWidth(width()));
}

void MarkdownTextView::paintEvent(QPaintEvent*) {
    if (document_.textWidth() != textWidth(width())) document_.setTextWidth(textWidth(width()));
    QPainter p(this);
    p.translate(contentsRect().topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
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
