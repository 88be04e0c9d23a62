#include "ui/answers/ZoomableImageScrollView.h"

#include "runtime/Executor.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr double kZoomStep = 1.25;
constexpr double kWheelBase = 1.0025;
// A wheel without pixel deltas reports eighths of a degree, 120 a notch; a notch counts as 30
// points of scrolling, so it zooms by about 8 %.
constexpr double kAngleUnitsPerPoint = 4.0;

bool usable(double v) { return std::isfinite(v) && v > 0; }

} // namespace

QSizeF imageDisplaySize(const QImage& image) {
    const QSizeF own = image.deviceIndependentSize();
    if (usable(own.width()) && usable(own.height())) return own;
    if (image.width() >= 1 && image.height() > 0) return QSizeF(image.size());
    return QSizeF(400, 300);
}

// ---- The scrolling surface ----

QAImageInteractiveScrollView::QAImageInteractiveScrollView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    viewport()->setCursor(Qt::OpenHandCursor);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
    // Thin light scroll bars that sit quietly on the dark preview.
    setStyleSheet(QStringLiteral("QScrollBar { background: transparent; width: 8px; height: 8px; margin: 0; }"
                                 "QScrollBar::handle { background: rgba(255, 255, 255, 70); border-radius: 4px; "
                                 "min-width: 24px; min-height: 24px; }"
                                 "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                                 "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
}

void QAImageInteractiveScrollView::setImage(const QImage& image, QSizeF displaySize) {
    image_ = image;
    displaySize_ = displaySize;
    syncScrollBars();
    viewport()->update();
}

void QAImageInteractiveScrollView::setMagnificationLimits(double minimum, double maximum) {
    minMagnification_ = minimum;
    maxMagnification_ = std::max(minimum, maximum);
}

QPointF QAImageInteractiveScrollView::imagePosition() const {
    const QSizeF content = contentSize();
    const QSizeF view = viewportSize();
    const double x = content.width() < view.width() ? (view.width() - content.width()) / 2 : -origin_.x();
    const double y = content.height() < view.height() ? (view.height() - content.height()) / 2 : -origin_.y();
    return {x, y};
}

void QAImageInteractiveScrollView::setMagnification(double magnification, std::optional<QPointF> anchor) {
    const QPointF at = anchor.value_or(QPointF(viewportSize().width() / 2, viewportSize().height() / 2));
    magnifyAbout(std::clamp(magnification, minMagnification_, maxMagnification_), at);
}

void QAImageInteractiveScrollView::magnifyAbout(double target, QPointF anchor) {
    if (!std::isfinite(target) || target <= 0) return;
    // The image point under the anchor stays under it.
    const QPointF before = imagePosition();
    const QPointF imagePoint = (anchor - before) / magnification_;
    magnification_ = target;
    origin_ = imagePoint * magnification_ - anchor;
    scrollClamped(origin_);
}

void QAImageInteractiveScrollView::scrollClamped(QPointF origin) {
    const QSizeF content = contentSize();
    const QSizeF view = viewportSize();
    const double maxX = std::max(0.0, content.width() - view.width());
    const double maxY = std::max(0.0, content.height() - view.height());
    origin_ = QPointF(std::clamp(origin.x(), 0.0, maxX), std::clamp(origin.y(), 0.0, maxY));
    syncScrollBars();
    viewport()->update();
}

void QAImageInteractiveScrollView::syncScrollBars() {
    const QSizeF content = contentSize();
    const QSizeF view = viewportSize();
    syncing_ = true;
    horizontalScrollBar()->setRange(0, int(std::ceil(std::max(0.0, content.width() - view.width()))));
    verticalScrollBar()->setRange(0, int(std::ceil(std::max(0.0, content.height() - view.height()))));
    horizontalScrollBar()->setPageStep(std::max(1, int(view.width())));
    verticalScrollBar()->setPageStep(std::max(1, int(view.height())));
    horizontalScrollBar()->setValue(int(std::lround(origin_.x())));
    verticalScrollBar()->setValue(int(std::lround(origin_.y())));
    syncing_ = false;
}

void QAImageInteractiveScrollView::scrollContentsBy(int, int) {
    if (syncing_) return;
    // The user moved a scroll bar.
    origin_ = QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    viewport()->update();
}

void QAImageInteractiveScrollView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    scrollClamped(origin_);
}

void QAImageInteractiveScrollView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(viewport());
    p.setRenderHint(QPainter::SmoothPixmapTransform, magnification_ < 2);
    p.drawImage(QRectF(imagePosition(), contentSize()), image_);
}

void QAImageInteractiveScrollView::wheelEvent(QWheelEvent* event) {
    const QPointF delta = event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / kAngleUnitsPerPoint
                                                       : QPointF(event->pixelDelta());
    const double dx = delta.x();
    const double dy = delta.y();
    const bool zoomModifier = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    // A horizontal scroll pans; everything else zooms.
    if (!zoomModifier && std::abs(dx) > std::abs(dy)) {
        scrollClamped(origin_ - QPointF(dx, 0));
        event->accept();
        return;
    }
    event->accept();
    const double amount = dy != 0 ? dy : -dx;
    if (amount == 0) return;
    const double target =
        std::clamp(magnification_ * std::pow(kWheelBase, amount), minMagnification_, maxMagnification_);
    magnifyAbout(target, event->position());
    if (onMagnificationChange) onMagnificationChange(magnification_);
}

bool QAImageInteractiveScrollView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            const double target =
                std::clamp(magnification_ * (1 + gesture->value()), minMagnification_, maxMagnification_);
            magnifyAbout(target, gesture->position());
            if (onMagnificationChange) onMagnificationChange(magnification_);
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void QAImageInteractiveScrollView::mousePressEvent(QMouseEvent* event) {
    // Dragging pans the image; it never reaches the window, which would move.
    dragStartInWindow_ = event->scenePosition();
    dragStartOrigin_ = origin_;
    viewport()->setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void QAImageInteractiveScrollView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragStartInWindow_ || !dragStartOrigin_) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    scrollClamped(*dragStartOrigin_ - (event->scenePosition() - *dragStartInWindow_));
    event->accept();
}

void QAImageInteractiveScrollView::mouseReleaseEvent(QMouseEvent* event) {
    dragStartInWindow_.reset();
    dragStartOrigin_.reset();
    viewport()->setCursor(Qt::OpenHandCursor);
    event->accept();
}

// ---- The view ----

ZoomableImageScrollView::ZoomableImageScrollView(QImage image, double minMagnification, double maxMagnification,
                                                 QWidget* parent)
    : QWidget(parent), image_(std::move(image)), minMagnification_(minMagnification),
      maxMagnification_(maxMagnification), scrollView_(new QAImageInteractiveScrollView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollView_);
    scrollView_->setMagnificationLimits(minMagnification_, maxMagnification_);
    QPointer<ZoomableImageScrollView> self(this);
    scrollView_->onMagnificationChange = [self](double m) {
        if (self) self->reportMagnification(m);
    };
    configure();
}

void ZoomableImageScrollView::update(const QImage& image, const std::optional<QAImageZoomCommand>& command) {
    image_ = image;
    configure();
    apply(command);
}

void ZoomableImageScrollView::configure() {
    const QSizeF size = imageDisplaySize(image_);
    if (shownImageKey_ != image_.cacheKey() || scrollView_->image().isNull() != image_.isNull()) {
        shownImageKey_ = image_.cacheKey();
        didSetInitialMagnification_ = false;
    }
    scrollView_->setImage(image_, size);
    QPointer<ZoomableImageScrollView> self(this);
    Executor::main()->post([self] {
        if (self) self->setInitialMagnificationIfNeeded();
    });
}

void ZoomableImageScrollView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!didSetInitialMagnification_) configure();
}

void ZoomableImageScrollView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A view laid out only now gets its first fit now.
    if (!didSetInitialMagnification_) configure();
}

void ZoomableImageScrollView::setInitialMagnificationIfNeeded() {
    // A view not shown yet has no real viewport size.
    if (didSetInitialMagnification_ || !isVisible()) return;
    const QSizeF visible = scrollView_->viewportSize();
    if (visible.width() <= 0 || visible.height() <= 0) return;
    const QSizeF size = imageDisplaySize(image_);
    const double fit = std::min(visible.width() / size.width(), visible.height() / size.height());
    const double initial = std::min(std::max(std::min(fit, 1.0), minMagnification_), maxMagnification_);
    scrollView_->setMagnificationLimits(std::min(initial, minMagnification_), maxMagnification_);
    scrollView_->setMagnification(initial);
    reportMagnification(scrollView_->magnification());
    centerImage(size, initial);
    didSetInitialMagnification_ = true;
}

void ZoomableImageScrollView::apply(const std::optional<QAImageZoomCommand>& command) {
    if (!command || command->id == lastCommandID_) return;
    lastCommandID_ = command->id;
    const QSizeF size = imageDisplaySize(image_);
    const QSizeF visible = scrollView_->viewportSize();
    const double fit = std::min({visible.width() / size.width(), visible.height() / size.height(), 1.0});
    const double current = scrollView_->magnification();
    double target = current;
    switch (command->kind) {
    case QAImageZoomKind::fit:
        target = fit;
        break;
    case QAImageZoomKind::actualSize:
        target = 1;
        break;
    case QAImageZoomKind::zoomIn:
        target = current * kZoomStep;
        break;
    case QAImageZoomKind::zoomOut:
        target = current / kZoomStep;
        break;
    }
    target = std::clamp(target, minMagnification_, std::max(minMagnification_, maxMagnification_));
    scrollView_->setMagnification(target);
    reportMagnification(scrollView_->magnification());
    if (command->kind == QAImageZoomKind::fit) centerImage(size, target);
}

void ZoomableImageScrollView::centerImage(QSizeF size, double magnification) {
    const QSizeF visible = scrollView_->viewportSize();
    const double x = std::max(0.0, (size.width() * magnification - visible.width()) * 0.5);
    const double y = std::max(0.0, (size.height() * magnification - visible.height()) * 0.5);
    scrollView_->scrollClamped(QPointF(x, y));
}

void ZoomableImageScrollView::reportMagnification(double magnification) {
    const int percent = int(std::lround(magnification * 100));
    // The readout follows on the next turn, as every report does.
    QPointer<ZoomableImageScrollView> self(this);
    Executor::main()->post([self, percent] {
        if (!self) return;
        self->zoomPercent_ = percent;
        emit self->zoomPercentChanged(percent);
    });
}

} // namespace ostrel
