#pragma once
// The gaze bubble's content: a short trail of gaze points drawn as a soft blue ring that widens
// when the gaze moves fast or the tracker is less accurate, and the lock marker of a gaze-directed
// delivery (the locked window, the snapped input field, the locked point). It stores points,
// invalidates only what changed and paints with QPainter. Origin top left, y down. GUI thread.
//
// Opaque, for a desktop that composites nothing: the translucent trail cannot be shown there, so
// only the lock is drawn, in solid strokes, and `opaqueShape()` is what the panel is cut to.

#include "runtime/Geometry.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QRegion>
#include <QWidget>
#include <optional>

namespace ostrel {

struct GhostBubblePoint {
    CGPoint point;
    double radius = 0;
    double timestamp = 0; // seconds of uptime

    friend bool operator==(const GhostBubblePoint&, const GhostBubblePoint&) = default;
};

class GhostBubbleOverlayView final : public QWidget {
    Q_OBJECT

public:
    static constexpr double trailSeconds = 0.22;
    static constexpr double fallbackRadius = 108;
    static constexpr double minimumRadius = 82;
    static constexpr double maximumBaseRadius = 180;
    static constexpr double accuracyRadiusScale = 0.82;
    static constexpr int maximumDrawnPoints = 180;
    static QColor ostrelBlue() { return QColor::fromRgbF(0.02f, 0.70f, 1.00f, 1.0f); }
    static QColor deliveryGreen() { return QColor::fromRgbF(0.12f, 0.84f, 0.46f, 1.0f); }

    explicit GhostBubbleOverlayView(QWidget* parent = nullptr);

    // Appends a trail point and marks what changed for the next paint.
    void addPoint(CGPoint point, std::optional<double> accuracyPx, double timestamp);
    // Replaces the lock and repaints at once; three empty values clear it.
    void setLock(std::optional<CGPoint> point, std::optional<CGRect> rect, std::optional<CGRect> snappedEditableRect);

    const QList<GhostBubblePoint>& points() const { return points_; }
    const std::optional<CGPoint>& lockedPoint() const { return lockedPoint_; }
    const std::optional<CGRect>& lockedRect() const { return lockedRect_; }
    const std::optional<CGRect>& snappedEditableRect() const { return snappedEditableRect_; }

    void setOpaque(bool opaque);
    bool isOpaque() const { return opaque_; }
    // The pixels an opaque view paints: the lock's strokes (empty without a lock).
    QRegion opaqueShape() const;

    // The trail as drawn: interpolated between points, close points merged, at most 180.
    QList<GhostBubblePoint> resampledTrail() const;
    // The area the last change marked for repainting.
    const QRectF& lastInvalidated() const { return lastInvalidated_; }
    // The accuracy-derived radius before speed is added.
    static double baseRadius(std::optional<double> accuracyPx);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF trailBounds() const;
    QRectF lockBounds() const;
    void invalidate(const QRectF& area, bool now);
    void drawLock(class QPainter& painter) const;
    void drawOpaqueLock(class QPainter& painter, bool mask) const;

    QList<GhostBubblePoint> points_;
    std::optional<CGPoint> lockedPoint_;
    std::optional<CGRect> lockedRect_;
    std::optional<CGRect> snappedEditableRect_;
    QRectF lastInvalidated_;
    bool opaque_ = false;
};

} // namespace ostrel
