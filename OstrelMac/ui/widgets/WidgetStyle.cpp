#include "ui/widgets/WidgetStyle.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <algorithm>

namespace ostrel {

QColor WidgetColor::rgb(unsigned hex, double opacity) {
    QColor c = QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF);
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

QColor WidgetColor::regularMaterial() { return rgb(0xF6F7F9, 0.96); }

QFont widgetFont(double points, QFont::Weight weight, bool monospaced) {
    QFont font = monospaced ? QFont(QStringLiteral("monospace")) : QFont();
    if (monospaced) font.setStyleHint(QFont::Monospace);
    // Widget sizes are logical pixels; Qt's point sizes follow the screen's logical DPI.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(points * 72.0 / (dpi > 0 ? dpi : 96.0));
    font.setWeight(weight);
    return font;
}

QLabel* plainLabel(QLabel* label, double points, QFont::Weight weight, const QColor& colour) {
    label->setTextFormat(Qt::PlainText);
    label->setFont(widgetFont(points, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QPainterPath capsulePath(const QRectF& rect) {
    const double radius = std::min(rect.width(), rect.height()) / 2;
    return roundedPath(rect, radius);
}

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void paintShape(QPainter& painter, const QPainterPath& shape, const QColor& fill, const QColor& border,
                double borderWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, fill);
    if (border.isValid() && borderWidth > 0) {
        // Inside the edge: clip to the shape and draw twice the width on its outline.
        painter.setClipPath(shape, Qt::IntersectClip);
        painter.strokePath(shape, QPen(border, borderWidth * 2));
    }
    painter.restore();
}

void paintResultCard(QPainter& painter, const QRectF& rect, double radius) {
    paintShape(painter, roundedPath(rect, radius), Qt::white, WidgetColor::rgb(WidgetColor::track, 0.5), 1);
}

void paintShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, double radius, QPointF offset) {
    if (radius <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A few widening rings approximate the blur; their alphas add up to the colour's.
    const int rings = 4;
    QColor ring = color;
    ring.setAlphaF(color.alphaF() / rings);
    for (int i = rings; i >= 1; --i) {
        const double grow = radius * i / rings / 2;
        QPainterPathStroker stroker;
        stroker.setWidth(grow * 2);
        stroker.setJoinStyle(Qt::RoundJoin);
        const QPainterPath widened = stroker.createStroke(shape).united(shape).translated(offset);
        painter.fillPath(widened, ring);
    }
    painter.restore();
}

void scaleAbout(QPainter& painter, const QRectF& rect, double scale) {
    if (scale == 1.0) return;
    const QPointF c = rect.center();
    painter.translate(c);
    painter.scale(scale, scale);
    painter.translate(-c);
}

} // namespace ostrel
