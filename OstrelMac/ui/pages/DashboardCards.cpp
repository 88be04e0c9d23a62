#include "ui/pages/DashboardCards.h"

#include "foundation/Loc.h"
#include "runtime/Calendar.h"
#include "ui/answers/ProviderBrandViews.h"
#include "ui/pages/HistoryListRow.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

double textWidth(const QFont& font, const QString& text) { return QFontMetricsF(font).horizontalAdvance(text); }

// A white card of radius 14 with its 1 pt outline and resting shadow, `lift` points up.
void paintCard(QPainter& p, const QRectF& box, double lift, double hoverShadow) {
    const QRectF card = box.translated(0, -lift);
    const QPainterPath shape = roundedPath(card, 14);
    paintShadow(p, shape, QColor(0, 0, 0, qRound(255 * 0.04)), 4, {0, 2});
    if (hoverShadow > 0) paintShadow(p, shape, QColor(0, 0, 0, qRound(255 * 0.08 * hoverShadow)), 12, {0, 4});
    paintShape(p, shape, Qt::white, Palette::slate100(), 1);
}

void paintTile(QPainter& p, const QRectF& tile, const StatCardLook& look, double points, double radius) {
    p.fillPath(roundedPath(tile, radius), look.iconBg);
    SymbolTable::paint(p, look.icon, points, tile, look.iconColor);
}

// The room kept around a card for its shadows.
constexpr double shadowRoom = 6;

struct Kind {
    QString symbol;
    QColor colour;
    QString badge;
};

Kind kindOf(HistoryItem::ItemType type) {
    switch (type) {
    case HistoryItem::ItemType::transcript:
        return {u"mic.fill"_s, WidgetColor::rgb(WidgetColor::systemBlue), u"TRANSCRIPT"_s};
    case HistoryItem::ItemType::qa:
        return {u"questionmark.bubble.fill"_s, WidgetColor::rgb(WidgetColor::systemOrange), u"Q&A"_s};
    case HistoryItem::ItemType::prompt:
        break;
    }
    return {u"chevron.left.forwardslash.chevron.right"_s, WidgetColor::rgb(0xAF52DE), u"PROMPT"_s};
}

// A badge of 10 pt bold text inset 6 by 2 on the colour at `opacity`; returns its width.
double paintBadge(QPainter& p, double right, double centreY, const QString& text, const QColor& colour,
                  double opacity) {
    const QFont font = widgetFont(10, QFont::Bold);
    const QFontMetricsF m(font);
    const QRectF box(right - m.horizontalAdvance(text) - 12, centreY - (m.height() + 4) / 2,
                     m.horizontalAdvance(text) + 12, m.height() + 4);
    QColor fill = colour;
    fill.setAlphaF(float(opacity));
    p.fillPath(roundedPath(box, 4), fill);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, text);
    return box.width();
}

QLabel* label(double points, QFont::Weight weight, const QColor& colour, bool wraps, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wraps);
    l->setFont(widgetFont(points, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

// The banner's outlined white button: accent text inset 14 by 8.
class OutlinedButton final : public QAbstractButton {
public:
    explicit OutlinedButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF m(widgetFont(12, QFont::DemiBold));
        return {int(std::ceil(m.horizontalAdvance(text()) + 28)), int(std::ceil(m.height() + 16))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintShape(p, roundedPath(QRectF(rect()), 8), isDown() ? Palette::slate50() : QColor(Qt::white),
                   Palette::accentBlue(0.2), 1);
        p.setFont(widgetFont(12, QFont::DemiBold));
        p.setPen(Palette::accentBlue());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

// MARK: - HotkeyHint

HotkeyHint::HotkeyHint(QString hotkey, QString label, QWidget* parent)
    : QWidget(parent), hotkey_(std::move(hotkey)), label_(std::move(label)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize HotkeyHint::sizeHint() const {
    const QFont cap = widgetFont(11, QFont::Normal, true);
    const QFont text = widgetFont(14, QFont::Normal);
    const double width = textWidth(cap, hotkey_) + 10 + 5 + textWidth(text, label_);
    const double height = std::max(QFontMetricsF(cap).height() + 4, QFontMetricsF(text).height());
    return {int(std::ceil(width)) + 1, int(std::ceil(height))};
}

void HotkeyHint::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont capFont = widgetFont(11, QFont::Normal, true);
    const QFontMetricsF m(capFont);
    const QRectF cap(0.5, (height() - m.height() - 4) / 2, m.horizontalAdvance(hotkey_) + 10, m.height() + 4);
    paintShape(p, roundedPath(cap, 4), Palette::slate100(), Palette::slate200(), 1);
    p.setFont(capFont);
    p.setPen(Palette::slate600());
    p.drawText(cap, Qt::AlignCenter, hotkey_);
    p.setFont(widgetFont(14, QFont::Normal));
    p.setPen(Palette::slate500());
    p.drawText(QRectF(cap.right() + 5, 0, width() - cap.right() - 5, height()), Qt::AlignVCenter | Qt::AlignLeft,
               label_);
}

// MARK: - StatCard

StatCard::StatCard(StatCardLook look, QString value, QString label, QString trend, QColor trendColor,
                   std::optional<QString> betaBadgeText, QWidget* parent)
    : QWidget(parent), look_(std::move(look)), value_(std::move(value)), label_(std::move(label)),
      trend_(std::move(trend)), trendColor_(std::move(trendColor)), badge_(std::move(betaBadgeText)),
      hover_(this, [this] { update(); }) {
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StatCard::setTexts(const QString& value, const QString& label, const QString& trend) {
    value_ = value;
    label_ = label;
    trend_ = trend;
    update();
}

bool StatCard::showsTrendArrow() const { return trend_.startsWith(u'+'); }

QColor StatCard::shownTrendColor() const { return showsTrendArrow() ? trendColor_ : Palette::slate400(); }

double StatCard::lift() const { return 2 * hover_.value(); }

QSize StatCard::sizeHint() const {
    const double height = 20 + 36 + 12 + QFontMetricsF(widgetFont(28, QFont::Bold)).height() + 4 +
                          QFontMetricsF(widgetFont(12, QFont::Normal)).height() + 8 +
                          QFontMetricsF(widgetFont(11, QFont::DemiBold)).height() + 20;
    return {200, int(std::ceil(height + 2 * shadowRoom))};
}

void StatCard::enterEvent(QEnterEvent*) { setHovered(true); }
void StatCard::leaveEvent(QEvent*) { setHovered(false); }

void StatCard::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    hover_.animateTo(hovered ? 1 : 0, AnimationCurve::easeInOut(0.2));
}

void StatCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
    paintCard(p, box, lift(), hover_.value());
    p.translate(0, -lift());
    double x = box.left() + 20;
    double y = box.top() + 20;
    const QRectF tile(x, y, 36, 36);
    paintTile(p, tile, look_, 16, 8);
    if (badge_) {
        const QFont font = widgetFont(9, QFont::Bold);
        const QFontMetricsF m(font);
        const QRectF capsule(tile.right() + 8, tile.center().y() - (m.height() + 4) / 2,
                             m.horizontalAdvance(*badge_) + 12, m.height() + 4);
        p.fillPath(capsulePath(capsule), Palette::accentBlue());
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(capsule, Qt::AlignCenter, *badge_);
    }
    y = tile.bottom() + 12;
    const double width = box.width() - 40;
    const auto line = [&](const QString& text, const QFont& font, const QColor& colour, double after) {
        const QFontMetricsF m(font);
        p.setFont(font);
        p.setPen(colour);
        p.drawText(QRectF(x, y, width, m.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   m.elidedText(text, Qt::ElideRight, width));
        y += m.height() + after;
    };
    line(value_, widgetFont(28, QFont::Bold), Palette::slate900(), 4);
    line(label_, widgetFont(12, QFont::Normal), Palette::slate500(), 8);
    const QColor trendColour = shownTrendColor();
    if (showsTrendArrow()) {
        const double h = QFontMetricsF(widgetFont(11, QFont::DemiBold)).height();
        SymbolTable::paint(p, u"arrow.up.right"_s, 11, QRectF(x, y, 11, h), trendColour);
        x += 11 + 4;
    }
    line(trend_, widgetFont(11, QFont::DemiBold), trendColour, 0);
}

// MARK: - WideStatCard

WideStatCard::WideStatCard(StatCardLook look, QString value, QString label, QWidget* parent)
    : QWidget(parent), look_(std::move(look)), value_(std::move(value)), label_(std::move(label)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void WideStatCard::setTexts(const QString& value, const QString& label) {
    value_ = value;
    label_ = label;
    update();
}

QSize WideStatCard::sizeHint() const {
    const double texts =
        QFontMetricsF(widgetFont(22, QFont::Bold)).height() + 2 + QFontMetricsF(widgetFont(12, QFont::Normal)).height();
    return {240, int(std::ceil(std::max(40.0, texts) + 32 + 2 * shadowRoom))};
}

void WideStatCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
    paintCard(p, box, 0, 0);
    const QRectF tile(box.left() + 16, box.center().y() - 20, 40, 40);
    paintTile(p, tile, look_, 18, 8);
    const QFont valueFont = widgetFont(22, QFont::Bold);
    const QFont labelFont = widgetFont(12, QFont::Normal);
    const double vh = QFontMetricsF(valueFont).height();
    const double lh = QFontMetricsF(labelFont).height();
    const double x = tile.right() + 16;
    const double width = box.right() - 16 - x;
    double y = box.center().y() - (vh + 2 + lh) / 2;
    p.setFont(valueFont);
    p.setPen(Palette::slate900());
    p.drawText(QRectF(x, y, width, vh), Qt::AlignLeft | Qt::AlignVCenter, value_);
    y += vh + 2;
    p.setFont(labelFont);
    p.setPen(Palette::slate500());
    p.drawText(QRectF(x, y, width, lh), Qt::AlignLeft | Qt::AlignVCenter, label_);
}

// MARK: - RecentRow

RecentRow::RecentRow(HistoryItem item, std::optional<QString> title, std::optional<QString> detail,
                     std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), item_(std::move(item)), title_(std::move(title)), detail_(std::move(detail)) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(titleText());
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
    connect(&Loc::shared(), &ObservableObject::changed, this, qOverload<>(&QWidget::update));
}

QString RecentRow::titleText() const { return title_.value_or(item_.text); }

std::optional<QuickAnswerProviderID> RecentRow::provider() const { return item_.quickAnswerProviderID(); }

QStringList RecentRow::badges() const {
    QStringList out{kindOf(item_.type).badge};
    if (item_.hasDictationMaterials()) out << Loc::shared().t(u"widget.dictaline"_s).toUpper();
    return out;
}

QString RecentRow::timeText() const { return item_.relativeDateLabel(Clock::shared().now(), Calendar::current()); }

QSize RecentRow::sizeHint() const {
    double texts = QFontMetricsF(widgetFont(13, QFont::Normal)).height();
    if (detail_) texts += 2 + QFontMetricsF(widgetFont(11, QFont::Normal)).height();
    return {400, int(std::ceil(std::max(28.0, texts) + 28))};
}

void RecentRow::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RecentRow::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void RecentRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    if (hovered_) p.fillRect(r, Palette::accentBlue(0.03));
    const Kind kind = kindOf(item_.type);
    const QRectF tile(20, r.center().y() - 14, 28, 28);
    if (const std::optional<QuickAnswerProviderID> brand = provider()) {
        ProviderBrandMark::paint(p, tile, *brand, 7);
    } else {
        QColor fill = kind.colour;
        fill.setAlphaF(0.1f);
        p.fillPath(roundedPath(tile, 7), fill);
        SymbolTable::paint(p, kind.symbol, 13, tile, kind.colour);
    }

    // Trailing end first, so the texts take what is left.
    double right = r.right() - 20;
    const QFont timeFont = widgetFont(12, QFont::Normal);
    const QString time = timeText();
    const double timeWidth = textWidth(timeFont, time) + 1;
    p.setFont(timeFont);
    p.setPen(Palette::slate400());
    p.drawText(QRectF(right - timeWidth, 0, timeWidth, r.height()), Qt::AlignVCenter | Qt::AlignRight, time);
    right -= timeWidth + 12;
    if (item_.hasDictationMaterials())
        right -= paintBadge(p, right, r.center().y(), badges().at(1), Palette::accentBlue(), 0.08) + 6;
    right -= paintBadge(p, right, r.center().y(), kind.badge, kind.colour, 0.1) + 6;

    const double left = tile.right() + 12;
    const double width = std::max(0.0, right - 6 - left);
    const QFont titleFont = widgetFont(13, QFont::Normal);
    const QFont detailFont = widgetFont(11, QFont::Normal);
    const double th = QFontMetricsF(titleFont).height();
    const double dh = detail_ ? 2 + QFontMetricsF(detailFont).height() : 0;
    double y = r.center().y() - (th + dh) / 2;
    p.setFont(titleFont);
    p.setPen(Palette::slate800());
    const QString title = titleText().section(u'\n', 0, 0);
    p.drawText(QRectF(left, y, width, th), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(titleFont).elidedText(title, Qt::ElideRight, width));
    if (detail_) {
        y += th + 2;
        p.setFont(detailFont);
        p.setPen(Palette::slate400());
        p.drawText(QRectF(left, y, width, dh - 2), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(detailFont).elidedText(*detail_, Qt::ElideRight, width));
    }
}

// MARK: - LegacyRecoveryBanner

LegacyRecoveryBanner::LegacyRecoveryBanner(std::function<void()> onRestore, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    auto* tile = new QWidget(this);
    tile->setFixedSize(36, 36);
    tile->setObjectName(u"tile"_s);
    row->addWidget(tile, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = label(14, QFont::DemiBold, Palette::slate900(), false, this);
    message_ = label(12, QFont::Normal, Palette::slate600(), true, this);
    texts->addWidget(title_);
    texts->addWidget(message_);
    row->addLayout(texts, 1);
    row->addSpacing(12);
    button_ = new OutlinedButton(this);
    connect(button_, &QAbstractButton::clicked, this, [onRestore = std::move(onRestore)] {
        if (onRestore) onRestore();
    });
    row->addWidget(button_, 0, Qt::AlignVCenter);
    retranslate();
    connect(&Loc::shared(), &ObservableObject::changed, this, &LegacyRecoveryBanner::retranslate);
}

void LegacyRecoveryBanner::retranslate() {
    const Loc& loc = Loc::shared();
    title_->setText(loc.t(u"banner.recoveryTitle"_s));
    message_->setText(loc.t(u"banner.recoveryMessage"_s));
    button_->setText(loc.t(u"banner.recoveryCTA"_s));
    button_->updateGeometry();
}

void LegacyRecoveryBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintShape(p, roundedPath(QRectF(rect()), 14), Palette::accentBlue(0.06), Palette::accentBlue(0.12), 1);
    const QRectF tile = findChild<QWidget*>(u"tile"_s)->geometry();
    p.fillPath(roundedPath(tile, 10), Palette::accentBlue(0.12));
    SymbolTable::paint(p, u"clock.arrow.circlepath"_s, 18, tile, Palette::accentBlue());
}

} // namespace ostrel
