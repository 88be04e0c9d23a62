#include "ui/guide/DeliverTextController.h"

#include "runtime/Text.h"

#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

QPointer<DeliverTextController>& activeSlot() {
    static QPointer<DeliverTextController> active;
    return active;
}

QFont deliveryFont() {
    QFont font = QApplication::font();
    font.setPointSizeF(13);
    return font;
}

QColor deliveryColour() { return QColor::fromRgbF(0.16f, 0.16f, 0.16f); }

QTextCharFormat deliveryFormat() {
    QTextCharFormat format;
    format.setFont(deliveryFont());
    format.setForeground(deliveryColour());
    return format;
}

} // namespace

DeliverTextController::DeliverTextController(QObject* parent) : ObservableObject(parent) {}

DeliverTextController* DeliverTextController::activeController() { return activeSlot().data(); }

void DeliverTextController::setTextView(GuideFocusableTextView* view) {
    if (view == textView_) return;
    for (const auto& connection : viewConnections_) disconnect(connection);
    viewConnections_.clear();
    textView_ = view;
    if (!view) return;
    viewConnections_ << connect(view, &QTextEdit::textChanged, this, &DeliverTextController::textDidChange)
                     << connect(view, &QTextEdit::cursorPositionChanged, this,
                                &DeliverTextController::selectionDidChange);
}

void DeliverTextController::armDeliveryTarget() {
    isDeliveryTargetArmed = true;
    isTargetArmed.set(true);
    activeSlot() = this;
    if (!textView_ || !textView_->window()) return;
    if (textView_->window()->focusWidget() == textView_ && textView_->hasFocus()) return;
    textView_->setFocus(Qt::OtherFocusReason);
}

QSize DeliverTextController::thumbnailSize(QSizeF size) {
    const double w = size.width();
    const double h = size.height();
    const double scale = std::min({220.0 / std::max(w, 1.0), 140.0 / std::max(h, 1.0), 1.0});
    // To the nearest pixel: a product that should be 220 can come out a hair below it.
    return QSize(qRound(std::max(w * scale, 1.0)), qRound(std::max(h * scale, 1.0)));
}

DeliverTextController::DeliveryResult DeliverTextController::deliver(const QString& text,
                                                                     const QList<QUrl>& imageURLs) {
    DeliveryResult result;
    result.imagesRequested = int(imageURLs.size());
    if (!textView_ || !isDeliveryTargetArmed || !textView_->document()) return result;

    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    QList<QImage> thumbnails;
    for (const QUrl& url : imageURLs) {
        const QImage image(url.isLocalFile() ? url.toLocalFile() : url.toString());
        if (image.isNull()) continue; // unreadable or not an image: skipped, not counted
        QImage thumbnail(thumbnailSize(image.size()), QImage::Format_ARGB32_Premultiplied);
        thumbnail.fill(Qt::transparent);
        {
            QPainter painter(&thumbnail);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(QPoint(0, 0), thumbnail.size()), image);
        }
        thumbnails << thumbnail;
    }
    if (trimmed.isEmpty() && thumbnails.isEmpty()) return result;

    QTextDocument* document = textView_->document();
    QTextCursor cursor = textView_->textCursor();
    const QTextCharFormat format = deliveryFormat();
    inserting_ = true;
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    bool empty = true;
    if (!trimmed.isEmpty()) {
        cursor.insertText(trimmed, format);
        empty = false;
    }
    for (const QImage& thumbnail : thumbnails) {
        if (!empty) cursor.insertText(QStringLiteral("\n\n"), format);
        const QUrl name(QStringLiteral("practice-thumbnail:") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        document->addResource(QTextDocument::ImageResource, name, thumbnail);
        QTextImageFormat image;
        image.setName(name.toString());
        image.setWidth(thumbnail.width());
        image.setHeight(thumbnail.height());
        cursor.insertImage(image);
        empty = false;
    }
    cursor.endEditBlock();
    textView_->setTextCursor(cursor); // the caret ends after the inserted content
    inserting_ = false;
    hasDeliveredResult.set(true);
    result.textInserted = !trimmed.isEmpty();
    result.imagesInserted = int(thumbnails.size());
    return result;
}

void DeliverTextController::reset() {
    hasDeliveredResult.set(false);
    isDeliveryTargetArmed = false;
    isTargetArmed.set(false);
    if (!textView_) return;
    if (textView_->hasFocus()) textView_->clearFocus();
    inserting_ = true;
    textView_->clear();
    textView_->setCurrentCharFormat(deliveryFormat());
    inserting_ = false;
}

bool DeliverTextController::takesDelivery() const {
    if (!textView_ || !isDeliveryTargetArmed || !textView_->isVisible()) return false;
    const QWidget* window = textView_->window();
    return window && window->isActiveWindow();
}

void DeliverTextController::textDidChange() {
    if (inserting_ || !textView_) return;
    const bool holdsContent = !textView_->document()->isEmpty();
    hasDeliveredResult.set(holdsContent);
    if (holdsContent) activeSlot() = this;
}

void DeliverTextController::selectionDidChange() {
    if (inserting_ || !textView_) return;
    if (textView_->window() && textView_->window()->focusWidget() == textView_ && textView_->hasFocus())
        armDeliveryTarget();
}

// ---- The text view ----

GuideFocusableTextView::GuideFocusableTextView(QWidget* parent) : QTextEdit(parent) {}

void GuideFocusableTextView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (onActivate) onActivate();
    QTextEdit::mousePressEvent(event);
}

void GuideFocusableTextView::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    // Focus the window hands its first widget on activation is no choice of the user's.
    if (event->reason() != Qt::ActiveWindowFocusReason && onActivate) onActivate();
}

namespace {

// Takes pasted or dropped images (TIFF, PNG, image files) as well as text.
class PracticeTextView final : public GuideFocusableTextView {
public:
    using GuideFocusableTextView::GuideFocusableTextView;

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override {
        return source->hasImage() || source->hasUrls() || QTextEdit::canInsertFromMimeData(source);
    }
    void insertFromMimeData(const QMimeData* source) override {
        QList<QImage> images;
        if (source->hasImage()) images << qvariant_cast<QImage>(source->imageData());
        for (const QUrl& url : source->urls())
            if (url.isLocalFile())
                if (QImage image(url.toLocalFile()); !image.isNull()) images << image;
        if (images.isEmpty()) return QTextEdit::insertFromMimeData(source);
        QTextCursor cursor = textCursor();
        for (const QImage& image : images) {
            const QUrl name(QStringLiteral("practice-drop:") + QUuid::createUuid().toString(QUuid::WithoutBraces));
            document()->addResource(QTextDocument::ImageResource, name, image);
            const QSize size = DeliverTextController::thumbnailSize(image.size());
            QTextImageFormat format;
            format.setName(name.toString());
            format.setWidth(size.width());
            format.setHeight(size.height());
            cursor.insertImage(format);
        }
        setTextCursor(cursor);
    }
};

} // namespace

GuideDeliverRichTextView::GuideDeliverRichTextView(DeliverTextController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller), textView_(new PracticeTextView(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(textView_);
    textView_->setObjectName(QStringLiteral("guide.deliverField"));
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setAcceptRichText(true);
    textView_->setUndoRedoEnabled(true);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textView_->setLineWrapMode(QTextEdit::WidgetWidth);
    textView_->viewport()->setAutoFillBackground(false);
    textView_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    textView_->document()->setDocumentMargin(8);
    textView_->setFont(deliveryFont());
    textView_->setCurrentCharFormat(deliveryFormat());
    QPalette palette = textView_->palette();
    palette.setColor(QPalette::Text, deliveryColour());
    textView_->setPalette(palette);
    QPointer<DeliverTextController> target(controller);
    textView_->onActivate = [target] {
        if (target) target->armDeliveryTarget();
    };
    if (controller) controller->setTextView(textView_);
}

} // namespace ostrel
