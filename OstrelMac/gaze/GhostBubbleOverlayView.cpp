#include "gaze/GhostBubbleOverlayView.h"

#include <QBitmap>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

QRectF toQt(const CGRect& r) {
    const CGRect s = r.standardized();
    return QRectF(s.origin.x, s.origin.y, s.size.width, s.size.height);
}

QPointF toQt(CGPoint p) { return QPointF(p.x, p.y); }

double distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

QRectF united(const QRectF& a, const QRectF& b) {
    if (a.isNull()) return b;
    if (b.isNull()) return a;
    return a.united(b);
}

QColor rgba(double r, double g, double b, double a) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

struct Pass {
    double shadowBlur;
    QColor shadow;
    QColor fill;
    QColor stroke;
    double outerScale;
    double innerScale;
};

const Pass kHalo{18,  rgba(0.10, 0.68, 1.00, 0.06), rgba(0.14, 0.62, 1.00, 0.01), rgba(0.02, 0.70, 1.00, 0.07), 1.12,
                 0.76};
const Pass kCore{7,   rgba(0.10, 0.68, 1.00, 0.035), rgba(0.14, 0.62, 1.00, 0.002), rgba(0.02, 0.70, 1.00, 0.155), 1.00,
                 0.70};

// Segments between neighbours and a disc on every point, at the scale.
void drawShape(QPainter& p, const QList<GhostBubblePoint>& trail, double scale, const QColor& fill,
               const QColor& stroke, double grow = 0) {
    for (qsizetype i = 1; i < trail.size(); ++i) {
        const double width = 2 * std::max(trail[i - 1].radius, trail[i].radius) * scale + 2 * grow;
        p.setPen(QPen(stroke, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(toQt(trail[i - 1].point), toQt(trail[i].point));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    for (const GhostBubblePoint& pt : trail) {
        const double r = pt.radius * scale + grow;
        p.drawEllipse(toQt(pt.point), r, r);
    }
}

} // namespace

GhostBubbleOverlayView::GhostBubbleOverlayView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

double GhostBubbleOverlayView::baseRadius(std::optional<double> accuracyPx) {
    if (!accuracyPx || !std::isfinite(*accuracyPx)) return fallbackRadius;
    return std::max(std::min(*accuracyPx * accuracyRadiusScale, maximumBaseRadius), minimumRadius);
}

void GhostBubbleOverlayView::addPoint(CGPoint point, std::optional<double> accuracyPx, double timestamp) {
    const QRectF before = trailBounds();
    const double base = baseRadius(accuracyPx);
    double radius = base;
    if (!points_.isEmpty()) {
        const GhostBubblePoint& last = points_.last();
        const double dt = std::max(timestamp - last.timestamp, 0.001);
        const double speed = distance(point, last.point) / dt / 100;
        radius = std::min(base + std::min(0.25 * base, speed), 1.45 * base);
    }
    points_.append({point, radius, timestamp});
    points_.removeIf([timestamp](const GhostBubblePoint& p) { return timestamp - p.timestamp > trailSeconds; });
    invalidate(united(united(before, trailBounds()), lockBounds()), false);
}

void GhostBubbleOverlayView::setLock(std::optional<CGPoint> point, std::optional<CGRect> rect,
                                     std::optional<CGRect> snappedEditableRect) {
    const QRectF old = lockBounds();
    lockedPoint_ = point;
    lockedRect_ = rect;
    snappedEditableRect_ = snappedEditableRect;
    invalidate(united(old, lockBounds()), true);
}

QRectF GhostBubbleOverlayView::trailBounds() const {
    if (points_.isEmpty()) return {};
    QRectF out;
    for (const GhostBubblePoint& p : points_) {
        const double half = p.radius * 1.45 + 28;
        out = united(out, QRectF(p.point.x - half, p.point.y - half, 2 * half, 2 * half));
    }
    return out.intersected(QRectF(rect()).adjusted(-28, -28, 28, 28));
}

QRectF GhostBubbleOverlayView::lockBounds() const {
    QRectF out;
    if (lockedRect_) out = united(out, toQt(*lockedRect_).adjusted(-20, -20, 20, 20));
    if (snappedEditableRect_) out = united(out, toQt(*snappedEditableRect_).adjusted(-20, -20, 20, 20));
    if (lockedPoint_) out = united(out, QRectF(lockedPoint_->x - 20, lockedPoint_->y - 20, 40, 40));
    return out;
}

void GhostBubbleOverlayView::invalidate(const QRectF& area, bool now) {
    const bool whole = area.isNull() || area.isEmpty();
    lastInvalidated_ = whole ? QRectF(rect()) : area;
    const QRect dirty = whole ? rect() : area.toAlignedRect();
    if (now && isVisible())
        repaint(dirty);
    else
        update(dirty);
}

QList<GhostBubblePoint> GhostBubbleOverlayView::resampledTrail() const {
    QList<GhostBubblePoint> out;
    if (points_.isEmpty()) return out;
    double sum = 0;
    for (const GhostBubblePoint& p : points_) sum += p.radius;
    const double avg = sum / double(points_.size());
    const double minSpacing = avg >= fallbackRadius ? std::max(avg * 0.025, 1.5) : 2.7;
    const double maxSpacing = avg >= fallbackRadius ? std::max(avg * 0.14, 5.0) : 15.12;
    out.append(points_.first());
    for (qsizetype i = 1; i < points_.size(); ++i) {
        const GhostBubblePoint& target = points_[i];
        const GhostBubblePoint from = out.last();
        const double d = distance(target.point, from.point);
        const int steps = std::max(int(std::ceil(d / maxSpacing)), 1);
        for (int k = 1; k <= steps; ++k) {
            const double f = double(k) / steps;
            const GhostBubblePoint q{{from.point.x + (target.point.x - from.point.x) * f,
                                      from.point.y + (target.point.y - from.point.y) * f},
                                     from.radius + (target.radius - from.radius) * f,
                                     from.timestamp + (target.timestamp - from.timestamp) * f};
            if (distance(q.point, out.last().point) < minSpacing)
                out.last() = q;
            else
                out.append(q);
        }
    }
    if (out.size() > maximumDrawnPoints) out.remove(0, out.size() - maximumDrawnPoints);
    return out;
}

void GhostBubbleOverlayView::setOpaque(bool opaque) {
    if (opaque_ == opaque) return;
    opaque_ = opaque;
    setAttribute(Qt::WA_TranslucentBackground, !opaque);
    setAttribute(Qt::WA_NoSystemBackground, !opaque);
    update();
}

QRegion GhostBubbleOverlayView::opaqueShape() const {
    if (!lockedPoint_ && !lockedRect_ && !snappedEditableRect_) return {};
    QBitmap mask(size());
    mask.fill(Qt::color0);
    QPainter p(&mask);
    // The very strokes the paint draws, unsmoothed on both, so the cut leaves no fringe.
    drawOpaqueLock(p, true);
    p.end();
    return QRegion(mask);
}

void GhostBubbleOverlayView::drawOpaqueLock(QPainter& p, bool bitmap) const {
    // Onto the mask everything is colour 1; on screen the lock's own colours, at full strength.
    const auto pen = [bitmap](const QColor& colour, double width) {
        return QPen(bitmap ? QColor(Qt::color1) : colour, width);
    };
    p.setBrush(Qt::NoBrush);
    if (lockedRect_) {
        p.setPen(pen(ostrelBlue(), 2.5));
        p.drawRoundedRect(toQt(*lockedRect_).adjusted(5, 5, -5, -5), 10, 10);
    }
    if (snappedEditableRect_) {
        p.setPen(pen(deliveryGreen(), 3));
        p.drawRoundedRect(toQt(*snappedEditableRect_).adjusted(-4, -4, 4, 4), 12, 12);
    }
    if (lockedPoint_) {
        p.setPen(Qt::NoPen);
        p.setBrush(bitmap ? QColor(Qt::color1) : ostrelBlue());
        p.drawEllipse(toQt(*lockedPoint_), 6, 6);
    }
}

void GhostBubbleOverlayView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    if (!p.isActive()) return;
    if (opaque_) {
        p.setClipRegion(event->region());
        drawOpaqueLock(p, false);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRegion(event->region());
    const QList<GhostBubblePoint> trail = resampledTrail();
    if (!trail.isEmpty()) {
        for (const Pass& pass : {kHalo, kCore}) {
            // The soft shadow around the ring: the outline widened in three fading steps.
            for (int step = 3; step >= 1; --step) {
                const QColor shade = withAlpha(pass.shadow, pass.shadow.alphaF() / 3);
                drawShape(p, trail, pass.outerScale, shade, shade, pass.shadowBlur * step / 3);
            }
            drawShape(p, trail, pass.outerScale, pass.fill, pass.stroke);
            // Clearing the middle leaves a ring.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            drawShape(p, trail, pass.innerScale, Qt::black, Qt::black);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            if (trail.size() == 1) {
                p.setPen(QPen(pass.stroke, 1.6));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(toQt(trail.first().point), trail.first().radius, trail.first().radius);
            }
        }
    }
    drawLock(p);
}

void GhostBubbleOverlayView::drawLock(QPainter& p) const {
    if (lockedRect_) {
        const QRectF r = toQt(*lockedRect_).adjusted(5, 5, -5, -5);
        p.setPen(QPen(withAlpha(ostrelBlue(), 0.56), 2.5));
        p.setBrush(withAlpha(ostrelBlue(), 0.07));
        p.drawRoundedRect(r, 10, 10);
    }
    if (snappedEditableRect_) {
        const QRectF r = toQt(*snappedEditableRect_).adjusted(-4, -4, 4, 4);
        p.setPen(QPen(withAlpha(deliveryGreen(), 0.82), 3));
        p.setBrush(withAlpha(deliveryGreen(), 0.12));
        p.drawRoundedRect(r, 12, 12);
    }
    if (lockedPoint_) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(ostrelBlue(), 0.8));
        p.drawEllipse(toQt(*lockedPoint_), 6, 6);
    }
}

} // namespace ostrel
