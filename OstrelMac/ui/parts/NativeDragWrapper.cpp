#include "ui/parts/NativeDragWrapper.h"

#include <QDrag>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineF>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

namespace ostrel {

namespace {
constexpr double kDragDistance = 3;
constexpr int kIconSide = 64;
} // namespace

NativeDragWrapper::NativeDragWrapper(std::optional<QString> filePath, QString fileName, std::function<void()> onClick,
                                     QWidget* content, QWidget* parent)
    : QWidget(parent), filePath_(std::move(filePath)), fileName_(std::move(fileName)), onClick_(std::move(onClick)),
      content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content_) {
        content_->setParent(this);
        // Presses go to the wrapper, which decides between a click and a drag.
        content_->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(content_);
    }
    setCursor(filePath_ ? Qt::OpenHandCursor : Qt::PointingHandCursor);
}

void NativeDragWrapper::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The press makes the widget's window the key window.
    if (QWidget* w = window(); w && !(w->windowFlags() & Qt::WindowDoesNotAcceptFocus)) w->activateWindow();
    pressPoint_ = event->position();
    moved_ = false;
    event->accept();
}

void NativeDragWrapper::mouseMoveEvent(QMouseEvent* event) {
    if (!pressPoint_ || moved_) return;
    if (QLineF(*pressPoint_, event->position()).length() <= kDragDistance) return;
    moved_ = true;
    startDrag();
}

void NativeDragWrapper::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressPoint_) return;
    const bool click = !moved_;
    pressPoint_.reset();
    moved_ = false;
    if (click && onClick_) onClick_();
}

void NativeDragWrapper::startDrag() {
    if (!filePath_ || !QFileInfo(*filePath_).isFile()) return;
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(*filePath_)});
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const QIcon icon = QFileIconProvider().icon(QFileInfo(*filePath_));
    drag->setPixmap(icon.pixmap(kIconSide, kIconSide));
    drag->setHotSpot(QPoint(kIconSide / 2, kIconSide / 2));
    // The drag runs its own loop; the press ends with it.
    pressPoint_.reset();
    drag->exec(Qt::CopyAction);
}

} // namespace ostrel
