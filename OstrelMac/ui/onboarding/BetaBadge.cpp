#include "ui/onboarding/BetaBadge.h"

#include "ui/parts/Palette.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace ostrel {

namespace {

constexpr double kHorizontalInset = 8;
constexpr double kVerticalInset = 4;

QFont badgeFont() { return widgetFont(11, QFont::Bold); }

} // namespace

BetaBadge::BetaBadge(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

QSize BetaBadge::sizeHint() const {
    const QFontMetricsF metrics(badgeFont());
    return {qCeil(metrics.horizontalAdvance(text) + 2 * kHorizontalInset),
            qCeil(metrics.height() + 2 * kVerticalInset)};
}

void BetaBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
    p.fillPath(capsule, Palette::accentBlue(0.08));
    p.setFont(badgeFont());
    p.setPen(Palette::accentBlue());
    p.drawText(area, Qt::AlignCenter, text);
}

} // namespace ostrel
