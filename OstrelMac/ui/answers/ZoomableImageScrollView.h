#pragma once
// An image shown fitted at first (never enlarged), then zoomed by the preview's toolbar
// commands, the wheel and the pinch about the pointer, and panned by dragging. Every
// magnification change is reported as a whole percentage on the next turn of the main loop.
// All geometry is in view pixels of the viewport: the image is drawn at its display size times
// the magnification, centred while it is smaller than the viewport, and the scroll origin is
// the offset of the viewport's top-left corner into the magnified image.

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

namespace ostrel {

// The usable size of an image in view pixels: its own size when that is finite and above 0,
// else the pixel size of the image data, else 400 x 300.
QSizeF imageDisplaySize(const QImage& image);

enum class QAImageZoomKind { fit, actualSize, zoomIn, zoomOut };

// One toolbar command; each press makes one with a fresh id, so the same kind sent twice is
// applied twice.
struct QAImageZoomCommand {
    QUuid id;
    QAImageZoomKind kind = QAImageZoomKind::fit;

    static QAImageZoomCommand make(QAImageZoomKind kind) { return {QUuid::createUuid(), kind}; }
    friend bool operator==(const QAImageZoomCommand&, const QAImageZoomCommand&) = default;
};

// The scrolling surface: magnification within its limits, origin clamped to the image's edges.
class QAImageInteractiveScrollView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit QAImageInteractiveScrollView(QWidget* parent = nullptr);

    void setImage(const QImage& image, QSizeF displaySize);
    const QImage& image() const { return image_; }
    QSizeF displaySize() const { return displaySize_; }

    double magnification() const { return magnification_; }
    double minMagnification() const { return minMagnification_; }
    double maxMagnification() const { return maxMagnification_; }
    void setMagnificationLimits(double minimum, double maximum);
    // Sets the magnification, clamped to the limits, keeping the image point under `anchor`
    // (viewport pixels; the viewport's centre when none) where it is.
    void setMagnification(double magnification, std::optional<QPointF> anchor = std::nullopt);

    // The scroll origin in view pixels, and moving it (clamped to the image's edges).
    QPointF origin() const { return origin_; }
    void scrollClamped(QPointF origin);
    QSizeF viewportSize() const { return QSizeF(viewport()->size()); }
    // Where the image's top-left corner is drawn in the viewport.
    QPointF imagePosition() const;

    std::function<void(double)> onMagnificationChange;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent*) override;
    bool viewportEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QSizeF contentSize() const { return displaySize_ * magnification_; }
    void syncScrollBars();
    void magnifyAbout(double target, QPointF anchor);

    QImage image_;
    QSizeF displaySize_;
    double magnification_ = 1;
    double minMagnification_ = 0.1;
    double maxMagnification_ = 6.0;
    QPointF origin_;
    bool syncing_ = false;
    std::optional<QPointF> dragStartInWindow_;
    std::optional<QPointF> dragStartOrigin_;
};

class ZoomableImageScrollView : public QWidget {
    Q_OBJECT
public:
    ZoomableImageScrollView(QImage image, double minMagnification, double maxMagnification, QWidget* parent = nullptr);

    // What the parent shows: the image (kept with its magnification when it is the same image)
    // and the last command (applied once per id).
    void update(const QImage& image, const std::optional<QAImageZoomCommand>& command);

    QAImageInteractiveScrollView* scrollView() const { return scrollView_; }
    bool didSetInitialMagnification() const { return didSetInitialMagnification_; }
    int zoomPercent() const { return zoomPercent_; }

    // The first fit once the view is shown with a viewport of some size; nothing before that or
    // after it.
    void setInitialMagnificationIfNeeded();

signals:
    void zoomPercentChanged(int percent);

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void configure();
    void apply(const std::optional<QAImageZoomCommand>& command);
    void centerImage(QSizeF size, double magnification);
    void reportMagnification(double magnification);

    QImage image_;
    double minMagnification_;
    double maxMagnification_;
    QAImageInteractiveScrollView* scrollView_;
    qint64 shownImageKey_ = 0;
    bool didSetInitialMagnification_ = false;
    std::optional<QUuid> lastCommandID_;
    int zoomPercent_ = 100;
};

} // namespace ostrel
