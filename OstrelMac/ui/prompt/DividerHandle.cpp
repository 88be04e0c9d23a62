#include "ui/prompt/DividerHandle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace ostrel {

namespace {
constexpr int kHeight = 12;
constexpr double kGripWidth = 36;
constexpr double kGripHeight = 3;
} // namespace

DividerHandle::DividerHandle(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    setCursor(Qt::SizeVerCursor);
}

QSize DividerHandle::sizeHint() const { return {kGripWidth > 0 ? int(kGripWidth) : 0, kHeight}; }

void DividerHandle::drag(double delta) {
    if (!editorHeight || !setEditorHeight) return;
    setEditorHeight(std::max(editorHeight() - delta, minHeight));
}

void DividerHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF grip((width() - kGripWidth) / 2, (height() - kGripHeight) / 2, kGripWidth, kGripHeight);
    QPainterPath path;
    path.addRoundedRect(grip, 1.5, 1.5);
    p.fillPath(path, QColor::fromRgbF(0.7f, 0.7f, 0.7f, 0.5f));
}

void DividerHandle::mousePressEvent(QMouseEvent* event) {
    // Taken here, so the press never moves the panel's window.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    lastY_ = event->scenePosition().y();
}

void DividerHandle::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!lastY_ || !(event->buttons() & Qt::LeftButton)) return;
    const double y = event->scenePosition().y();
    drag(*lastY_ - y);
    lastY_ = y;
}

void DividerHandle::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) lastY_.reset();
}

} // namespace ostrel
