#include "ui/prompt/WindowPicker.h"

#include "foundation/Loc.h"
#include "runtime/Text.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kThumbnailHeight = 120;
constexpr int kCardInset = 8;
constexpr int kColumns = 2; // adaptive 220-300 pt columns at the picker's width

QColor hex(unsigned rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

QLabel* label(const QString& text, double points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    return plainLabel(new QLabel(text, parent), points, weight, colour);
}

// The last `count` characters (grapheme clusters) of `text`.
QString graphemeSuffix(const QString& text, qsizetype count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype taken = 0;
    qsizetype at = text.size();
    while (taken < count) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0) break;
        at = previous;
        ++taken;
    }
    return text.mid(at);
}

// A one-line text shortened in the middle to the width it is given.
class MiddleElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text) {
        full_ = text;
        elide();
    }
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() {
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width()));
        if (shown != text()) setText(shown);
    }
    QString full_;
};

} // namespace

// ---- One instance ----

WindowCard::WindowCard(TargetInstance instance, QWidget* parent)
    : QAbstractButton(parent), instance_(std::move(instance)) {
    setObjectName(QStringLiteral("windowCard"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kCardInset, kCardInset, kCardInset, kCardInset);
    column->setSpacing(8);
    column->addSpacing(kThumbnailHeight); // the picture, painted
    title_ = label(instance_.displayName, 11, QFont::Medium, hex(0x334155), this);
    title_->setObjectName(QStringLiteral("windowCardTitle"));
    title_->setWordWrap(true);
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Three lines at most.
    title_->setMaximumHeight(int(std::ceil(QFontMetricsF(title_->font()).lineSpacing() * 3)));
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(title_);
    if (const std::optional<QString> sub = subtitle(instance_.tabURL)) {
        auto* line = new MiddleElidedLabel(this);
        line->setObjectName(QStringLiteral("windowCardSubtitle"));
        line->setFont(widgetFont(9, QFont::Normal));
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, hex(0x94A3B8));
        line->setPalette(palette);
        line->setAlignment(Qt::AlignHCenter);
        line->setFullText(*sub);
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        subtitle_ = line;
        column->addWidget(line);
    }
}

void WindowCard::setHovered(bool hovered) {
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    update();
}

WindowCard::Picture WindowCard::picture() const {
    if (instance_.thumbnail && !instance_.thumbnail->isNull()) return Picture::thumbnail;
    if (instance_.tabID) return Picture::tab;
    return Picture::window;
}

std::optional<QString> WindowCard::subtitle(const std::optional<QString>& tabURL) {
    if (!tabURL) return std::nullopt;
    const QUrl url(*tabURL, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    QString path = url.path(QUrl::FullyDecoded);
    if (graphemeCount(path) > 20) path = QStringLiteral("…") + graphemeSuffix(path, 18);
    return url.host() + path;
}

int WindowCard::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

QSize WindowCard::sizeHint() const {
    const int width = 240;
    return QSize(width, heightForWidth(width));
}

void WindowCard::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    if (onHoverChange) onHoverChange(true);
}

void WindowCard::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    if (onHoverChange) onHoverChange(false);
}

void WindowCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double line = hovered_ ? 2 : 1;
    const QRectF box = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    const QPainterPath shape = roundedPath(box, 8);
    p.fillPath(shape, hovered_ ? hex(0xEFF6FF) : QColor(Qt::white));
    QPen outline(hovered_ ? hex(0x3B82F6) : hex(0xE2E8F0), line, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    outline.setMiterLimit(10);
    p.setPen(outline);
    p.drawPath(shape);
    p.setPen(Qt::NoPen);

    const QRectF area(kCardInset, kCardInset, width() - 2 * kCardInset, kThumbnailHeight);
    p.fillPath(roundedPath(area, 6), hex(0xF1F5F9));
    switch (picture()) {
    case Picture::thumbnail: {
        // Two pixels a point, fitted into the area less 2 on each side.
        const QImage& image = *instance_.thumbnail;
        const QRectF frame = area.adjusted(2, 2, -2, -2);
        const QSizeF natural(image.width() / 2.0, image.height() / 2.0);
        const QSizeF fitted = natural.scaled(frame.size(), Qt::KeepAspectRatio);
        const QRectF target(frame.center().x() - fitted.width() / 2, frame.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        p.save();
        p.setClipPath(roundedPath(target, 4));
        p.drawImage(target, image);
        p.restore();
        break;
    }
    case Picture::tab: {
        const QFont badgeFont = widgetFont(9, QFont::DemiBold);
        const QString active = Loc::shared().t(QStringLiteral("widget.active"));
        const QFontMetricsF metrics(badgeFont);
        const QSizeF badge(metrics.horizontalAdvance(active) + 12, metrics.height() + 4);
        const double height = 24 + (instance_.isActive ? 8 + badge.height() : 0);
        const double top = area.center().y() - height / 2;
        SymbolTable::paint(p, QStringLiteral("globe"), 24, QRectF(area.center().x() - 12, top, 24, 24), hex(0x3B82F6));
        if (instance_.isActive) {
            const QRectF pill(area.center().x() - badge.width() / 2, top + 32, badge.width(), badge.height());
            p.fillPath(roundedPath(pill, 4), hex(0x10B981));
            p.setFont(badgeFont);
            p.setPen(Qt::white);
            p.drawText(pill, Qt::AlignCenter, active);
        }
        break;
    }
    case Picture::window: {
        const QFont font = widgetFont(9, QFont::Normal);
        const double textHeight = QFontMetricsF(font).height();
        const double top = area.center().y() - (26 + 6 + textHeight) / 2;
        SymbolTable::paint(p, QStringLiteral("terminal"), 26, QRectF(area.center().x() - 13, top, 26, 26),
                           hex(0x94A3B8));
        p.setFont(font);
        p.setPen(hex(0xB0B8C4));
        p.drawText(QRectF(area.left(), top + 32, area.width(), textHeight), Qt::AlignCenter,
                   Loc::shared().t(QStringLiteral("widget.noPreview")));
        break;
    }
    }
}

// ---- The picker ----

WindowPicker::WindowPicker(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("windowPickerCard"));
    setFixedWidth(pickerWidth);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 38));
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 8);
    setGraphicsEffect(shadow);

    const Loc& loc = Loc::shared();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    title_ = label(QString(), 14, QFont::DemiBold, hex(0x1E293B), this);
    title_->setObjectName(QStringLiteral("pickerTitle"));
    header->addWidget(title_, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("pickerCancel"));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px; }"));
    close->setIcon(SymbolTable::icon(QStringLiteral("xmark"), 22, hex(0x64748B)));
    close->setIconSize(QSize(11, 11));
    connect(close, &QToolButton::clicked, this, [this] {
        if (onCancel) onCancel();
    });
    header->addWidget(close);
    column->addLayout(header);
    const auto divider = [this, column] {
        auto* line = new QWidget(this);
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, Palette::slate200());
        line->setPalette(palette);
        column->addWidget(line);
    };
    divider();

    emptyState_ = new QWidget(this);
    emptyState_->setObjectName(QStringLiteral("pickerEmpty"));
    emptyState_->setMinimumHeight(150);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(20, 20, 20, 20);
    empty->setSpacing(12);
    empty->addStretch(1);
    auto* icon = new QLabel(emptyState_);
    SymbolTable::whenRead(icon, [icon] {
        QPixmap symbol =
            QPixmap::fromImage(SymbolTable::image(QStringLiteral("macwindow.on.rectangle"), 64, hex(0x94A3B8)));
        symbol.setDevicePixelRatio(2);
        icon->setPixmap(symbol);
    });
    icon->setAlignment(Qt::AlignCenter);
    empty->addWidget(icon);
    emptyTitle_ = label(QString(), 13, QFont::Normal, hex(0x64748B), emptyState_);
    emptyTitle_->setObjectName(QStringLiteral("pickerEmptyTitle"));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyTitle_);
    emptyMessage_ = label(QString(), 11, QFont::Normal, hex(0x94A3B8), emptyState_);
    emptyMessage_->setObjectName(QStringLiteral("pickerEmptyMessage"));
    emptyMessage_->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyMessage_);
    empty->addStretch(1);
    column->addWidget(emptyState_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("pickerGrid"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette white = scroll_->viewport()->palette();
    white.setColor(QPalette::Window, Qt::white);
    scroll_->viewport()->setPalette(white);
    scroll_->viewport()->setAutoFillBackground(true);
    grid_ = new QWidget;
    grid_->setAutoFillBackground(false);
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(16, 16, 16, 16);
    gridLayout_->setHorizontalSpacing(12);
    gridLayout_->setVerticalSpacing(12);
    for (int c = 0; c < kColumns; ++c) gridLayout_->setColumnStretch(c, 1);
    scroll_->setWidget(grid_);
    column->addWidget(scroll_);
    divider();

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 10, 16, 10);
    auto* refresh = new QToolButton(this);
    refresh->setObjectName(QStringLiteral("pickerRefresh"));
    refresh->setAutoRaise(true);
    refresh->setCursor(Qt::PointingHandCursor);
    refresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    refresh->setFont(widgetFont(12, QFont::Normal));
    refresh->setText(loc.t(QStringLiteral("widget.refresh")));
    refresh->setIcon(SymbolTable::icon(QStringLiteral("arrow.clockwise"), 24, hex(0x3B82F6), 2));
    refresh->setIconSize(QSize(12, 12));
    refresh->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px;"
                                          " color: #3B82F6; }"));
    connect(refresh, &QToolButton::clicked, this, [this] {
        if (onRefresh) onRefresh();
    });
    footer->addWidget(refresh);
    footer->addStretch(1);
    count_ = label(QString(), 11, QFont::Normal, hex(0x94A3B8), this);
    count_->setObjectName(QStringLiteral("pickerCount"));
    footer->addWidget(count_);
    column->addLayout(footer);

    setContent(QString(), {}, QString(), QString());
}

void WindowPicker::setContent(const QString& title, const QList<TargetInstance>& instances, const QString& emptyTitle,
                              const QString& emptyMessage) {
    title_->setText(title);
    emptyTitle_->setText(emptyTitle);
    emptyMessage_->setText(emptyMessage);
    count_->setText(Loc::shared()
                        .t(QStringLiteral("widget.windowCount"))
                        .replace(QStringLiteral("%d"), QString::number(instances.size())));
    emptyState_->setVisible(instances.isEmpty());
    scroll_->setVisible(!instances.isEmpty());
    // The same list keeps its cards, and with them the card under the pointer.
    if (instances == instances_ && cards_.size() == instances.size()) return;
    instances_ = instances;
    rebuildCards();
}

void WindowPicker::rebuildCards() {
    for (WindowCard* card : std::as_const(cards_)) card->deleteLater();
    cards_.clear();
    while (QLayoutItem* item = gridLayout_->takeAt(0)) delete item;
    if (hoveredID_) hoveredID_.reset();
    for (qsizetype i = 0; i < instances_.size(); ++i) {
        auto* card = new WindowCard(instances_.at(i), grid_);
        const QString id = instances_.at(i).id;
        card->onHoverChange = [this, id](bool entered) {
            if (entered)
                setHoveredID(id);
            else if (hoveredID_ == id)
                setHoveredID(std::nullopt);
        };
        const TargetInstance instance = instances_.at(i);
        connect(card, &QAbstractButton::clicked, this, [this, instance] {
            if (onSelect) onSelect(instance);
        });
        gridLayout_->addWidget(card, int(i / kColumns), int(i % kColumns), Qt::AlignTop);
        card->show(); // at once, not on the layout's next turn
        cards_.append(card);
    }
    // As high as the cards need, up to the limit; beyond it the grid scrolls.
    const int columnWidth = (pickerWidth - 32 - 12 * (kColumns - 1)) / kColumns;
    int height = 32;
    for (int row = 0; row * kColumns < cards_.size(); ++row) {
        int rowHeight = 0;
        for (int c = 0; c < kColumns && row * kColumns + c < cards_.size(); ++c)
            rowHeight = std::max(rowHeight, cards_.at(row * kColumns + c)->heightForWidth(columnWidth));
        height += rowHeight + (row > 0 ? 12 : 0);
    }
    scroll_->setFixedHeight(std::min(maxGridHeight, height));
}

void WindowPicker::setHoveredID(std::optional<QString> id) {
    hoveredID_ = std::move(id);
    for (WindowCard* card : std::as_const(cards_)) card->setHovered(hoveredID_ && *hoveredID_ == card->instance().id);
}

void WindowPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing starts without a highlighted card.
    setHoveredID(std::nullopt);
}

void WindowPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(QRectF(rect()), 12);
    p.fillPath(shape, Qt::white);
    p.setClipPath(shape);
    // The header and footer bands.
    const QLayout* column = layout();
    const QRect header = column->itemAt(0)->geometry();
    const QRect footer = column->itemAt(column->count() - 1)->geometry();
    p.fillRect(QRect(0, 0, width(), header.bottom() + 1), hex(0xF8FAFC));
    p.fillRect(QRect(0, footer.top(), width(), height() - footer.top()), hex(0xF8FAFC));
}

} // namespace ostrel
