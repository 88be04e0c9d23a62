#include "ui/parts/PillButton.h"

#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace ostrel {

PillButton::PillButton(QString symbol, QString text, Look look, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), look_(std::move(look)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillButton::setContent(const QString& symbol, const QString& text) {
    if (symbol == symbol_ && text == this->text()) return;
    symbol_ = symbol;
    setText(text);
    updateGeometry();
    update();
}

void PillButton::setLook(const Look& look) {
    look_ = look;
    updateGeometry();
    update();
}

void PillButton::setMark(double size, MarkPainter paint) {
    markSize_ = size;
    mark_ = std::move(paint);
    updateGeometry();
    update();
}

QSize PillButton::sizeHint() const {
    const QFontMetricsF text(widgetFont(look_.textPoints, look_.textWeight));
    const double leading = mark_ ? markSize_ : (symbol_.isEmpty() ? 0 : look_.symbolPoints);
    double width = text.horizontalAdvance(this->text());
    if (leading > 0) width += leading + (this->text().isEmpty() ? 0 : look_.spacing);
    const double height = std::max(text.height(), leading);
    const QSize size(int(std::ceil(width)) + look_.padding.left() + look_.padding.right(),
                     int(std::ceil(height)) + look_.padding.top() + look_.padding.bottom());
    return size.expandedTo(look_.minimumSize);
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A button that is off shows so.
    if (!isEnabled()) p.setOpacity(0.5);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintShape(p, roundedPath(box, look_.radius), look_.background, look_.border, look_.border.isValid() ? 1 : 0);

    const QFont font = widgetFont(look_.textPoints, look_.textWeight);
    const QFontMetricsF metrics(font);
    const double leading = mark_ ? markSize_ : (symbol_.isEmpty() ? 0 : look_.symbolPoints);
    double contentWidth = metrics.horizontalAdvance(text());
    if (leading > 0) contentWidth += leading + (text().isEmpty() ? 0 : look_.spacing);
    // Centred, so a minimum size wider than the content keeps it in the middle.
    double x = (width() - contentWidth) / 2;
    const double midY = height() / 2.0;
    if (leading > 0) {
        const QRectF markBox(x, midY - leading / 2, leading, leading);
        if (mark_)
            mark_(p, markBox);
        else
            SymbolTable::paint(p, symbol_, look_.symbolPoints, markBox, look_.foreground);
        x += leading + look_.spacing;
    }
    if (!text().isEmpty()) {
        p.setFont(font);
        p.setPen(look_.foreground);
        p.drawText(QRectF(x, 0, metrics.horizontalAdvance(text()) + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text());
    }
}

} // namespace ostrel
