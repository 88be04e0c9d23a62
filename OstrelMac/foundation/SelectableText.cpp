#include "foundation/SelectableText.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPalette>

namespace ostrel {

SelectableText::SelectableText(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setWordWrap(false);

    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(13);
    setFont(font);

    // The secondary label colour: the text colour at half strength.
    QPalette pal = palette();
    QColor secondary = pal.color(QPalette::WindowText);
    secondary.setAlphaF(0.5f);
    pal.setColor(QPalette::WindowText, secondary);
    setPalette(pal);

    // Preferred width, but it may shrink to nothing before its neighbours do.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(text);
}

void SelectableText::setText(const QString& text) {
    fullText_ = text;
    updateGeometry();
    updateShownText();
}

QSize SelectableText::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    return QSize(metrics.horizontalAdvance(fullText_) + m.left() + m.right() + 2 * margin(),
                 metrics.height() + m.top() + m.bottom() + 2 * margin());
}

QSize SelectableText::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void SelectableText::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateShownText();
}

void SelectableText::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        updateShownText();
    }
}

void SelectableText::updateShownText() {
    const int available = contentsRect().width() - 2 * margin();
    const QString shown = QFontMetrics(font()).elidedText(fullText_, Qt::ElideRight, qMax(0, available));
    if (QLabel::text() != shown) QLabel::setText(shown);
}

} // namespace ostrel
