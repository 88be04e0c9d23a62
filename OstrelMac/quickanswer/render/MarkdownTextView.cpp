#include "quickanswer/render/MarkdownTextView.h"

#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "quickanswer/render/MarkdownStyle.h"

#include <QAbstractTextDocumentLayout>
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
    if (!plain_ && text == text_ && style == style_ && document_.characterCount() > 1) return;
    text_ = text;
    plain_ = false;
    style_ = style;
    runs_ = MarkdownInline::parse(text);
    rebuild();
}

void MarkdownTextView::setPlainText(const QString& text, const Style& style) {
    if (plain_ && text == text_ && style == style_ && document_.characterCount() > 1) return;
    text_ = text;
    plain_ = true;
    style_ = style;
    runs_ = {MarkdownInline::Run{text, false, false, false, false, {}}};
    rebuild();
}

void MarkdownTextView::rebuild() {
    document_.clear();
    document_.setDefaultFont(style_.font);
    QTextOption option(style_.alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document_.setDefaultTextOption(option);
    QTextCursor cursor(&document_);
    QTextBlockFormat block;
    block.setAlignment(style_.alignment);
    if (style_.lineSpacing > 0) block.setLineHeight(style_.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);
    for (const MarkdownInline::Run& run : std::as_const(runs_)) {
        QTextCharFormat format;
        format.setFont(style_.font);
        format.setForeground(style_.color);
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
            format.setForeground(palette().color(QPalette::Link));
            format.setFontUnderline(true);
        }
        // Line breaks inside a line of Markdown stay breaks.
        const QStringList parts = run.text.split(u'\n');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0) cursor.insertBlock(block, format);
            cursor.insertText(parts[i], format);
        }
    }
    anchor_ = cursor_ = -1;
    document_.setTextWidth(width() > 0 ? width() : -1);
    updateGeometry();
    update();
}

int MarkdownTextView::heightForWidth(int width) const {
    const qreal old = document_.textWidth();
    document_.setTextWidth(width);
    const int h = int(std::ceil(document_.size().height()));
    document_.setTextWidth(old);
    return h;
}

QSize MarkdownTextView::sizeHint() const {
    const qreal old = document_.textWidth();
    document_.setTextWidth(-1);
    const QSizeF natural = document_.size();
    document_.setTextWidth(old);
    return {int(std::ceil(natural.width())), int(std::ceil(natural.height()))};
}

QSize MarkdownTextView::minimumSizeHint() const { return {0, heightForWidth(std::max(1, width()))}; }

void MarkdownTextView::resizeEvent(QResizeEvent*) { document_.setTextWidth(width()); }

void MarkdownTextView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, style_.color);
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

QString MarkdownTextView::linkAt(const QPoint& pos) const { return document_.documentLayout()->anchorAt(pos); }

int MarkdownTextView::positionAt(const QPoint& pos) const {
    return document_.documentLayout()->hitTest(pos, Qt::FuzzyHit);
}

QString MarkdownTextView::selectedText() const {
    if (anchor_ < 0 || cursor_ < 0 || anchor_ == cursor_) return {};
    QTextCursor selection(&document_);
    selection.setPosition(anchor_);
    selection.setPosition(cursor_, QTextCursor::KeepAnchor);
    return selection.selectedText().replace(QChar::ParagraphSeparator, u'\n');
}

bool MarkdownTextView::activateLink(const QPoint& pos) {
    const QString link = linkAt(pos);
    if (link.isEmpty() || !MarkdownInline::isOpenableLink(link)) return false;
    return Platform::shared().workspace().openURL(QUrl(link, QUrl::StrictMode));
}

void MarkdownTextView::mousePressEvent(QMouseEvent* event) {
    pressedLink_ = event->button() == Qt::LeftButton ? linkAt(event->position().toPoint()) : QString();
    if (style_.selectable && event->button() == Qt::LeftButton) {
        anchor_ = cursor_ = positionAt(event->position().toPoint());
        setFocus(Qt::MouseFocusReason);
        update();
        return;
    }
    if (pressedLink_.isEmpty()) event->ignore();
}

void MarkdownTextView::mouseMoveEvent(QMouseEvent* event) {
    const bool overLink = !linkAt(event->position().toPoint()).isEmpty();
    setCursor(overLink ? Qt::PointingHandCursor : style_.selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    if (style_.selectable && (event->buttons() & Qt::LeftButton) && anchor_ >= 0) {
        cursor_ = positionAt(event->position().toPoint());
        update();
        return;
    }
    event->ignore();
}

void MarkdownTextView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const bool dragged = style_.selectable && anchor_ >= 0 && anchor_ != cursor_;
    if (!dragged && !pressedLink_.isEmpty() && linkAt(pos) == pressedLink_) activateLink(pos);
    pressedLink_.clear();
    if (!style_.selectable) event->ignore();
}

void MarkdownTextView::keyPressEvent(QKeyEvent* event) {
    if (style_.selectable && event->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
        PasteboardItem item;
        item.setString(selectedText());
        Platform::shared().pasteboard().clearContents();
        Platform::shared().pasteboard().writeItems({item});
        return;
    }
    if (style_.selectable && event->matches(QKeySequence::SelectAll)) {
        anchor_ = 0;
        cursor_ = document_.characterCount() - 1;
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace ostrel
