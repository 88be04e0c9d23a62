#include "ui/widgets/ResultWidgetParts.h"

#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

namespace ostrel {

SymbolButton::SymbolButton(QString symbol, double points, QColor color, QSize frame, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), points_(points), color_(std::move(color)) {
    setFixedSize(frame);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolTable::paint(p, symbol_, points_, QRectF(rect()), color_);
}

CapsuleLabel::CapsuleLabel(QString text, QFont font, QColor foreground, QColor background, QMargins padding,
                           QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), foreground_(std::move(foreground)),
      background_(std::move(background)), padding_(padding) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CapsuleLabel::sizeHint() const {
    const QFontMetricsF metrics(font_);
    return QSize(int(std::ceil(metrics.horizontalAdvance(text_))) + padding_.left() + padding_.right(),
                 int(std::ceil(metrics.height())) + padding_.top() + padding_.bottom());
}

void CapsuleLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintShape(p, capsulePath(QRectF(rect())), background_);
    p.setFont(font_);
    p.setPen(foreground_);
    p.drawText(QRectF(rect()).marginsRemoved(QMarginsF(padding_)), Qt::AlignCenter, text_);
}

QWidget* hairline(const QColor& color, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

void showScrollBarWhileNeeded(QScrollArea* scroll) {
    QObject::connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, scroll, [scroll](int, int maximum) {
        const Qt::ScrollBarPolicy policy = maximum > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
        if (scroll->verticalScrollBarPolicy() != policy) scroll->setVerticalScrollBarPolicy(policy);
    });
}

} // namespace ostrel
