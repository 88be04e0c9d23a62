#include "ui/widgets/TranscriptTextPreview.h"

#include "foundation/Loc.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "ui/parts/Palette.h"
#include "ui/parts/PillButton.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/ResultWidgetParts.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

namespace {

QPointer<TranscriptTextPreviewPanel>& currentPanel() {
    static QPointer<TranscriptTextPreviewPanel> panel; // main thread only
    return panel;
}

} // namespace

// ---- The owner of the panel ----

QSize TranscriptTextPreview::panelSize(QSizeF visible) {
    return QSize(int(std::min(visible.width() * 0.55, 680.0)), int(std::min(visible.height() * 0.60, 520.0)));
}

void TranscriptTextPreview::show(const std::optional<QString>& title, const QString& text) {
    assertMainThread();
    dismiss();
    const std::optional<CGRect> visible = PreviewPanel::previewVisibleFrame();
    // Without a screen the panel still opens, at its largest size.
    const QSize size = panelSize(visible ? QSizeF(visible->width(), visible->height()) : QSizeF(1236, 866));
    auto* view = new TranscriptTextPreviewView(title, text, [] { dismiss(); });
    auto* panel = new TranscriptTextPreviewPanel(view, size, QSize(420, 280));
    panel->setObjectName(QStringLiteral("TranscriptTextPreviewPanel"));
    panel->onCancel = [] { dismiss(); };
    currentPanel() = panel;
    panel->present(visible);
}

void TranscriptTextPreview::dismiss() {
    QPointer<TranscriptTextPreviewPanel>& slot = currentPanel();
    if (!slot) return;
    TranscriptTextPreviewPanel* panel = slot;
    slot = nullptr;
    panel->hide();
    panel->deleteLater();
}

TranscriptTextPreviewPanel* TranscriptTextPreview::panel() { return currentPanel(); }

// ---- The read-only text ----

SelectableTextArea::SelectableTextArea(const QString& text, QWidget* parent)
    : SelectableTextArea(text, Style{}, parent) {}

SelectableTextArea::SelectableTextArea(const QString& text, Style style, QWidget* parent)
    : QWidget(parent), style_(std::move(style)), textView_(new QTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textView_);
    textView_->setObjectName(QStringLiteral("selectableText"));
    textView_->setReadOnly(true);
    textView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    textView_->setAcceptRichText(false);
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setLineWrapMode(QTextEdit::WidgetWidth);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The padding scrolls with the text, as the text's own margin.
    textView_->document()->setDocumentMargin(style_.padding);
    textView_->setFont(widgetFont(style_.points, QFont::Normal));
    textView_->viewport()->setAutoFillBackground(false);
    textView_->setAutoFillBackground(false);
    textView_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    QPalette palette = textView_->palette();
    palette.setColor(QPalette::Text, style_.color.isValid() ? style_.color : Palette::slate800());
    textView_->setPalette(palette);
    fill(text);
}

QString SelectableTextArea::text() const { return textView_->toPlainText(); }

void SelectableTextArea::setText(const QString& text) {
    // Setting the same text again would drop the user's selection.
    if (text == this->text()) return;
    fill(text);
}

void SelectableTextArea::fill(const QString& text) {
    textView_->setPlainText(text);
    if (style_.lineSpacing > 0) {
        QTextCursor cursor(textView_->document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setLineHeight(style_.lineSpacing, QTextBlockFormat::LineDistanceHeight);
        cursor.mergeBlockFormat(format);
    }
}

// ---- The card ----

TranscriptTextPreviewView::TranscriptTextPreviewView(std::optional<QString> title, QString text,
                                                     std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), text_(std::move(text)), onClose_(std::move(onClose)) {
    const Loc& loc = Loc::shared();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    auto* titleText = new LineText(widgetFont(16, QFont::DemiBold), Palette::slate800(), this);
    titleText->setObjectName(QStringLiteral("title"));
    titleText->setText(shownTitle());
    titleText->setElides(true, true);
    auto* subtitle = new LineText(widgetFont(12, QFont::Normal), Palette::slate500(), this);
    subtitle->setText(loc.t(QStringLiteral("widget.selectedText")));
    titles->addWidget(titleText);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto* close = new SymbolButton(QStringLiteral("xmark"), 15, Palette::slate400(), QSize(20, 20), this);
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QAbstractButton::clicked, this, [this] { this->close(); });
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    SelectableTextArea::Style style;
    style.points = 14;
    textArea_ = new SelectableTextArea(text_, style, this);
    auto* textBox = new QVBoxLayout;
    textBox->setContentsMargins(20, 0, 20, 16);
    textBox->addWidget(textArea_);
    column->addLayout(textBox, 1);

    column->addWidget(hairline(Palette::slate200(0.5), this));

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setAutoFillBackground(true);
    QPalette footerPalette = footer->palette();
    footerPalette.setColor(QPalette::Window, QColor(255, 255, 255, 153));
    footer->setPalette(footerPalette);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 12, 20, 12);
    footerRow->addStretch();
    PillButton::Look look;
    look.foreground = Palette::accentBlue();
    look.background = Palette::accentBlue(0.08);
    look.border = Palette::accentBlue(0.3);
    auto* copy = new PillButton(QStringLiteral("doc.on.doc"), loc.t(QStringLiteral("widget.copyText")), look, footer);
    copy->setObjectName(QStringLiteral("copyText"));
    connect(copy, &QAbstractButton::clicked, this, [this] { copyText(); });
    footerRow->addWidget(copy);
    column->addWidget(footer);
}

QString TranscriptTextPreviewView::shownTitle() const {
    if (!title_ || title_->isEmpty()) return Loc::shared().t(QStringLiteral("widget.attachment"));
    return *title_;
}

void TranscriptTextPreviewView::copyText() {
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    pasteboard.clearContents();
    pasteboard.setString(text_);
}

void TranscriptTextPreviewView::close() {
    if (onClose_) onClose_();
}

void TranscriptTextPreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintResultCard(p, QRectF(rect()), 14);
}

// ---- The image tile ----

TranscriptAttachmentThumbnailButton::TranscriptAttachmentThumbnailButton(QImage image, double cornerRadius,
                                                                         QWidget* parent)
    : QWidget(parent), image_(std::move(image)), cornerRadius_(cornerRadius) {
    setFixedSize(tileSize);
    if (image_.isNull()) return;
    // Scaled on a pool thread at twice the tile's size, so it stays sharp on dense screens.
    QPointer<TranscriptAttachmentThumbnailButton> self(this);
    const QImage source = image_;
    GlobalQueues::userInitiated().async([self, source] {
        QImage scaled = source.scaled(tileSize * 2, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(2);
        Executor::main()->post([self, scaled = std::move(scaled)] {
            if (!self) return;
            self->thumbnail_ = scaled;
            self->update();
        });
    });
}

void TranscriptAttachmentThumbnailButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(rect());
    const QPainterPath shape = roundedPath(box, cornerRadius_);
    p.save();
    p.setClipPath(shape);
    p.fillRect(box, Palette::slate100());
    if (!thumbnail_.isNull()) {
        // Fill the tile, cutting the overflow evenly on both sides.
        const QSizeF shown = thumbnail_.deviceIndependentSize();
        const QRectF target((box.width() - shown.width()) / 2, (box.height() - shown.height()) / 2, shown.width(),
                            shown.height());
        p.drawImage(target, thumbnail_);
    }
    p.restore();
    // The expand badge, 5 in from the bottom-right corner.
    const double side = 8 + 2 * 4;
    const QRectF badge(box.right() - 5 - side, box.bottom() - 5 - side, side, side);
    paintShape(p, roundedPath(badge, 4), QColor(0, 0, 0, 115));
    SymbolTable::paint(p, QStringLiteral("arrow.up.left.and.arrow.down.right"), 8, badge, Qt::white);
    paintShape(p, shape, Qt::transparent, Palette::slate200(), 1);
}

} // namespace ostrel
