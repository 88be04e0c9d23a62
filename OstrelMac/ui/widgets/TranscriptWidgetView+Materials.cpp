// The materials the dictation captured, below the transcript: their count, the image strip,
// the referenced files and the selected texts (two at first, the rest behind a toggle).

#include "ui/widgets/TranscriptWidgetView.h"

#include "foundation/Loc.h"
#include "ui/answers/QAImagePreview.h"
#include "ui/parts/NativeDragWrapper.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/parts/WrappedText.h"
#include "ui/widgets/ResultWidgetParts.h"
#include "ui/widgets/TranscriptTextPreview.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

// A rounded light card with a hairline border; the files' rows and the selected texts.
void paintMaterialCard(QWidget* widget, double radius) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(QRectF(widget->rect()), radius);
    paintShape(p, shape, Palette::slate50(), Palette::slate200(0.8), 1);
}

// A file name on one line, shortened in the middle so its extension stays visible.
class MiddleElidedText final : public QWidget {
public:
    MiddleElidedText(QString text, QFont font, QColor color, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(std::move(color)) {
        setObjectName(QStringLiteral("fileName"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QString shownText() const { return QFontMetricsF(font_).elidedText(text_, Qt::ElideMiddle, width()); }
    QSize sizeHint() const override {
        const QFontMetricsF m(font_);
        return QSize(int(std::ceil(m.horizontalAdvance(text_))), int(std::ceil(m.height())));
    }
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font_);
        p.setPen(color_);
        p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }

private:
    QString text_;
    QFont font_;
    QColor color_;
};

class FileRow final : public QWidget {
public:
    FileRow(const QString& name, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(8);
        row->addWidget(new SymbolView(QStringLiteral("doc"), 13, Palette::accentBlue(), QSize(14, 14), this));
        row->addWidget(new MiddleElidedText(name, widgetFont(12, QFont::Medium), Palette::slate700(), this), 1);
    }

protected:
    void paintEvent(QPaintEvent*) override { paintMaterialCard(this, 8); }
};

class SelectedTextCard final : public QAbstractButton {
public:
    SelectedTextCard(const TranscriptWidgetView::SelectedTextItem& item, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("selectedTextCard"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(8);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        if (item.source && !item.source->isEmpty()) {
            auto* badge = new CapsuleLabel(*item.source, widgetFont(10, QFont::DemiBold), Palette::slate500(),
                                           Palette::slate100(), QMargins(7, 3, 7, 3), this);
            badge->setObjectName(QStringLiteral("sourceBadge"));
            top->addWidget(badge);
        }
        top->addStretch(1);
        top->addWidget(
            new SymbolView(QStringLiteral("arrow.up.right.square"), 11, Palette::slate400(), QSize(12, 12), this));
        column->addLayout(top);
        auto* text = new WrappedText(item.text, widgetFont(12, QFont::Normal), Palette::slate700(), 0, 3, this);
        text->setObjectName(QStringLiteral("selectedText"));
        column->addWidget(text);
        for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    void paintEvent(QPaintEvent*) override { paintMaterialCard(this, 10); }
};

// "+N more" or "Show less" with its chevron, in the accent.
class ToggleButton final : public QAbstractButton {
public:
    ToggleButton(const QString& text, bool expanded, QWidget* parent)
        : QAbstractButton(parent), symbol_(expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down")) {
        setObjectName(QStringLiteral("selectedTextsToggle"));
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    const QString& symbol() const { return symbol_; }
    QSize sizeHint() const override {
        const QFontMetricsF m(widgetFont(12, QFont::Medium));
        return QSize(int(std::ceil(m.horizontalAdvance(text()))) + 6 + 10, int(std::ceil(m.height())));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont font = widgetFont(12, QFont::Medium);
        const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
        p.setFont(font);
        p.setPen(Palette::accentBlue());
        p.drawText(QRectF(0, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        SymbolTable::paint(p, symbol_, 10, QRectF(textWidth + 6, (height() - 10) / 2.0, 10, 10), Palette::accentBlue());
    }

private:
    QString symbol_;
};

} // namespace

QWidget* TranscriptWidgetView::makeMaterialsSection() {
    const Loc& loc = Loc::shared();
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("materialsSection"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(20, 12, 20, 12);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = new LineText(widgetFont(12, QFont::DemiBold), Palette::slate600(), section);
    title->setText(loc.t(QStringLiteral("widget.attachments")));
    header->addWidget(title);
    auto* count = new CapsuleLabel(QString::number(content_.materials.size()), widgetFont(11, QFont::DemiBold),
                                   Palette::slate500(), Palette::slate100(), QMargins(7, 2, 7, 2), section);
    count->setObjectName(QStringLiteral("materialCount"));
    header->addWidget(count);
    header->addStretch(1);
    column->addLayout(header);

    if (!content_.materialImageAttachments.isEmpty()) {
        auto* strip = new QScrollArea(section);
        strip->setObjectName(QStringLiteral("thumbnailStrip"));
        strip->setFrameShape(QFrame::NoFrame);
        strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setWidgetResizable(true);
        strip->setFixedHeight(TranscriptAttachmentThumbnailButton::tileSize.height());
        // On the card's white.
        QPalette white = strip->viewport()->palette();
        white.setColor(QPalette::Window, Qt::white);
        strip->viewport()->setPalette(white);
        strip->viewport()->setAutoFillBackground(true);
        auto* tiles = new QWidget;
        tiles->setAutoFillBackground(false);
        auto* row = new QHBoxLayout(tiles);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        for (const TranscriptImageAttachment& attachment : std::as_const(content_.materialImageAttachments)) {
            const QImage image = attachment.image;
            auto* tile = new TranscriptAttachmentThumbnailButton(image, 8);
            auto* wrapper = new NativeDragWrapper(
                attachment.fileURL, attachment.fileName,
                [image] { QAImagePreview::show(image, Loc::shared().t(QStringLiteral("widget.screenshotEvidence"))); },
                tile, tiles);
            wrapper->setObjectName(QStringLiteral("thumbnail"));
            wrapper->setFixedSize(TranscriptAttachmentThumbnailButton::tileSize);
            row->addWidget(wrapper);
        }
        row->addStretch(1);
        strip->setWidget(tiles);
        column->addWidget(strip);
    }

    const QList<FileItem> files = fileItems();
    if (!files.isEmpty()) {
        auto* list = new QVBoxLayout;
        list->setSpacing(8);
        for (const FileItem& file : files) {
            auto* wrapper =
                new NativeDragWrapper(file.path, file.name, nullptr, new FileRow(file.name, nullptr), section);
            wrapper->setObjectName(QStringLiteral("fileRow"));
            list->addWidget(wrapper);
        }
        column->addLayout(list);
    }

    for (const SelectedTextItem& item : visibleSelectedTextItems()) {
        auto* card = new SelectedTextCard(item, section);
        connect(card, &QAbstractButton::clicked, this, [item] { TranscriptTextPreview::show(item.source, item.text); });
        column->addWidget(card);
    }

    const qsizetype all = selectedTextItems().size();
    const qsizetype hidden = all - visibleSelectedTextItems().size();
    if (hidden > 0 || (showsAllSelectedTexts_ && all >= 3)) {
        const QString text = showsAllSelectedTexts_
                                 ? loc.t(QStringLiteral("widget.showLess"))
                                 : loc.t(QStringLiteral("widget.moreItems"))
                                       .replace(QStringLiteral("%d"), QLocale().toString(qlonglong(hidden)));
        auto* toggle = new ToggleButton(text, showsAllSelectedTexts_, section);
        connect(toggle, &QAbstractButton::clicked, this, [this] { toggleShowsAllSelectedTexts(); });
        column->addWidget(toggle);
    }
    return section;
}

void TranscriptWidgetView::toggleShowsAllSelectedTexts() {
    showsAllSelectedTexts_ = !showsAllSelectedTexts_;
    rebuildMaterials();
}

} // namespace ostrel
