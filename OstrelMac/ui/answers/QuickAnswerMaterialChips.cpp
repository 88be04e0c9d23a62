#include "ui/answers/QuickAnswerMaterialChips.h"

#include "foundation/Loc.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "runtime/Text.h"
#include "ui/answers/QAImagePreview.h"
#include "ui/answers/QATextEvidencePreview.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/ResultWidgetParts.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

using Kind = QuickAnswerAttentionMaterialKind;

constexpr double kMaxWidth = 190;

QString symbolFor(Kind kind) {
    switch (kind) {
    case Kind::selectedText:
        return QStringLiteral("text.quote");
    case Kind::manualScreenshot:
        return QStringLiteral("crop");
    case Kind::gazeFrame:
        return QStringLiteral("scope");
    case Kind::activeWindowFrame:
        return QStringLiteral("macwindow");
    }
    return QStringLiteral("text.quote");
}

QString viewActionKey(Kind kind) {
    switch (kind) {
    case Kind::selectedText:
        return QStringLiteral("widget.viewSelectedTextEvidence");
    case Kind::manualScreenshot:
        return QStringLiteral("widget.viewCapturedScreenshot");
    case Kind::gazeFrame:
        return QStringLiteral("widget.viewGazeEvidence");
    case Kind::activeWindowFrame:
        return QStringLiteral("widget.viewWindowEvidence");
    }
    return QStringLiteral("widget.viewSelectedTextEvidence");
}

// Fixed English texts, as the usage lines are not localised.
QString usageText(ChipUsageState usage) {
    switch (usage) {
    case ChipUsageState::pending:
        return QStringLiteral("Attached for this answer");
    case ChipUsageState::used:
        return QStringLiteral("Used in this answer");
    case ChipUsageState::notUsed:
        return QStringLiteral("Attached but not referenced");
    }
    return {};
}

QFont labelFont() { return widgetFont(11, QFont::Medium); }
QFont previewFont() { return widgetFont(10, QFont::Normal); }

} // namespace

QuickAnswerMaterialChipView::QuickAnswerMaterialChipView(QuickAnswerMaterialChip chip, QWidget* parent)
    : QAbstractButton(parent), chip_(std::move(chip)) {
    setObjectName(QStringLiteral("materialChip"));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    setEnabled(hasPreview());
    setCursor(hasPreview() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(helpText());
    connect(this, &QAbstractButton::clicked, this, [this] { openPreview(); });
}

std::optional<QImage> QuickAnswerMaterialChipView::previewImage() const {
    if (!chip_.imageBase64) return std::nullopt;
    const std::optional<QByteArray> bytes = decodeBase64Strict(*chip_.imageBase64);
    if (!bytes) return std::nullopt;
    QImage image;
    if (!image.loadFromData(*bytes) || image.isNull()) return std::nullopt;
    return image;
}

QString QuickAnswerMaterialChipView::previewText() const { return trimmedWhitespaceAndNewlines(chip_.textPreview); }

bool QuickAnswerMaterialChipView::hasPreview() const { return previewImage() || !previewText().isEmpty(); }

bool QuickAnswerMaterialChipView::usageStylingOn() { return qaMultiSelectionMaterialsEnabled(); }

QuickAnswerMaterialChipView::Colours QuickAnswerMaterialChipView::colours(ChipUsageState usage, bool styling) {
    if (usage == ChipUsageState::used)
        return {Palette::accentBlue(0.08), Palette::accentBlue(0.28), Palette::accentBlue(0.12), Palette::accentBlue()};
    if (!styling) return {Palette::slate50(), Palette::slate200(), Palette::slate400(0.12), Palette::slate500()};
    if (usage == ChipUsageState::pending)
        return {Palette::slate50(), Palette::slate300(0.9), Palette::slate400(0.14), Palette::slate700()};
    return {Palette::slate50(), Palette::slate200(), Palette::slate400(0.1), Palette::slate500()};
}

QuickAnswerMaterialChipView::Badge QuickAnswerMaterialChipView::badge() const {
    if (usageStylingOn() && chip_.usage == ChipUsageState::used) return Badge::used;
    if (hovered_ && hasPreview()) return Badge::preview;
    return Badge::none;
}

QString QuickAnswerMaterialChipView::kindTitle(Kind kind) {
    switch (kind) {
    case Kind::selectedText:
        return Loc::shared().t(QStringLiteral("widget.selectedTextEvidence"));
    case Kind::manualScreenshot:
        return Loc::shared().t(QStringLiteral("widget.screenshotEvidence"));
    case Kind::gazeFrame:
        return Loc::shared().t(QStringLiteral("widget.gazeEvidence"));
    case Kind::activeWindowFrame:
        return Loc::shared().t(QStringLiteral("widget.windowEvidence"));
    }
    return {};
}

QString QuickAnswerMaterialChipView::helpText() const {
    const QString view = Loc::shared().t(viewActionKey(chip_.kind));
    if (usageStylingOn())
        return hasPreview() ? view + QStringLiteral(" - ") + usageText(chip_.usage) : usageText(chip_.usage);
    return hasPreview() ? view : QString();
}

void QuickAnswerMaterialChipView::openPreview() {
    if (std::optional<QImage> image = previewImage()) {
        QAImagePreview::show(*image, kindTitle(chip_.kind));
        return;
    }
    if (const QString text = previewText(); !text.isEmpty()) QATextEvidencePreview::show(kindTitle(chip_.kind), text);
}

QSize QuickAnswerMaterialChipView::sizeHint() const {
    const double leading = previewImage() ? 34 : 26;
    double textWidth = QFontMetricsF(labelFont()).horizontalAdvance(chip_.label);
    const bool second = chip_.textPreview && !chip_.textPreview->isEmpty();
    if (second) textWidth = std::max(textWidth, QFontMetricsF(previewFont()).horizontalAdvance(*chip_.textPreview));
    const double width = std::min(kMaxWidth, 8 + leading + 7 + textWidth + 8);
    double textHeight = QFontMetricsF(labelFont()).height();
    if (second) textHeight += 2 + QFontMetricsF(previewFont()).height();
    const double height = std::max(leading, textHeight) + 12;
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void QuickAnswerMaterialChipView::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void QuickAnswerMaterialChipView::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void QuickAnswerMaterialChipView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool styling = usageStylingOn();
    if (styling && chip_.usage == ChipUsageState::notUsed) p.setOpacity(0.75);
    const Colours c = colours(chip_.usage, styling);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintShape(p, roundedPath(box, 8), c.background, c.border, 1);

    double x = 8;
    const double midY = height() / 2.0;
    if (const std::optional<QImage> image = previewImage()) {
        const QRectF frame(x, midY - 17, 34, 34);
        p.save();
        p.setClipPath(roundedPath(frame, 5));
        const QImage filled = image->scaled(QSize(68, 68), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QSizeF shown = QSizeF(filled.size()) / 2;
        p.drawImage(QRectF(frame.center().x() - shown.width() / 2, frame.center().y() - shown.height() / 2,
                           shown.width(), shown.height()),
                    filled);
        p.restore();
        x += 34 + 7;
    } else {
        const QRectF frame(x, midY - 13, 26, 26);
        p.setPen(Qt::NoPen);
        p.setBrush(c.iconBackground);
        p.drawEllipse(frame);
        SymbolTable::paint(p, symbolFor(chip_.kind), 13, frame, c.icon);
        x += 26 + 7;
    }
    const double textWidth = std::max(0.0, width() - x - 8);
    const QFontMetricsF labelMetrics(labelFont());
    const bool second = chip_.textPreview && !chip_.textPreview->isEmpty();
    double textHeight = labelMetrics.height();
    if (second) textHeight += 2 + QFontMetricsF(previewFont()).height();
    double y = midY - textHeight / 2;
    p.setFont(labelFont());
    p.setPen(Palette::slate700());
    p.drawText(QRectF(x, y, textWidth, labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               labelMetrics.elidedText(chip_.label, Qt::ElideRight, textWidth));
    if (second) {
        y += labelMetrics.height() + 2;
        const QFontMetricsF previewMetrics(previewFont());
        QString line = *chip_.textPreview;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        p.setFont(previewFont());
        p.setPen(Palette::slate400());
        p.drawText(QRectF(x, y, textWidth, previewMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   previewMetrics.elidedText(line, Qt::ElideRight, textWidth));
    }

    p.setOpacity(1);
    switch (badge()) {
    case Badge::used: {
        const QRectF circle(width() - 4 - 16, 4, 16, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::accentBlue());
        p.drawEllipse(circle);
        SymbolTable::paint(p, QStringLiteral("checkmark"), 8, circle, Qt::white);
        break;
    }
    case Badge::preview: {
        // Drawn within the chip's bounds at its corner.
        const QRectF circle(width() - 18, 0, 18, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::accentBlue(0.9));
        p.drawEllipse(circle);
        SymbolTable::paint(p, QStringLiteral("magnifyingglass"), 9, circle, Qt::white);
        break;
    }
    case Badge::none:
        break;
    }
}

// ---- The row ----

QuickAnswerMaterialChipRow::QuickAnswerMaterialChipRow(QList<QuickAnswerMaterialChip> chips, QWidget* parent)
    : QWidget(parent), chips_(std::move(chips)) {
    setObjectName(QStringLiteral("materialChipRow"));
    const Loc& loc = Loc::shared();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = new LineText(widgetFont(11, QFont::DemiBold), Palette::slate500(), this);
    title->setText(loc.t(QStringLiteral("widget.attachments")));
    header->addWidget(title);
    auto* count = new CapsuleLabel(QString::number(chips_.size()), widgetFont(10, QFont::DemiBold), Palette::slate500(),
                                   Palette::slate100(), QMargins(7, 2, 7, 2), this);
    count->setObjectName(QStringLiteral("chipCount"));
    header->addWidget(count);
    header->addStretch(1);
    column->addLayout(header);

    QList<QuickAnswerMaterialChip> texts;
    QList<QuickAnswerMaterialChip> images;
    for (const QuickAnswerMaterialChip& chip : std::as_const(chips_))
        (chip.kind == Kind::selectedText ? texts : images).append(chip);
    const bool both = !texts.isEmpty() && !images.isEmpty();
    const auto section = [&](const QList<QuickAnswerMaterialChip>& list, const QString& titleKey) {
        if (list.isEmpty()) return;
        auto* stack = new QVBoxLayout;
        stack->setSpacing(6);
        if (both) {
            auto* sectionTitle = new LineText(widgetFont(10, QFont::DemiBold), Palette::slate400(), this);
            sectionTitle->setText(loc.t(titleKey));
            sectionTitles_ << sectionTitle->text();
            stack->addWidget(sectionTitle);
        }
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        // Whatever the turn is drawn on shows through.
        QPalette clear = scroll->palette();
        clear.setColor(QPalette::Window, Qt::transparent);
        scroll->setPalette(clear);
        scroll->viewport()->setPalette(clear);
        scroll->viewport()->setAutoFillBackground(false);
        auto* strip = new QWidget;
        strip->setAutoFillBackground(false);
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        int height = 0;
        for (const QuickAnswerMaterialChip& chip : list) {
            auto* view = new QuickAnswerMaterialChipView(chip, strip);
            height = std::max(height, view->sizeHint().height());
            row->addWidget(view);
        }
        row->addStretch(1);
        scroll->setWidget(strip);
        scroll->setFixedHeight(height);
        stack->addWidget(scroll);
        column->addLayout(stack);
    };
    section(texts, QStringLiteral("widget.textAttachments"));
    section(images, QStringLiteral("widget.imageAttachments"));
}

QList<QuickAnswerMaterialChipView*> QuickAnswerMaterialChipRow::chipViews() const {
    return findChildren<QuickAnswerMaterialChipView*>();
}

QStringList QuickAnswerMaterialChipRow::sectionTitles() const { return sectionTitles_; }

} // namespace ostrel
