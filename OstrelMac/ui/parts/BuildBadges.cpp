#include "ui/parts/BuildBadges.h"

#include "foundation/Loc.h"
#include "foundation/SupabaseConfig.h"
#include "runtime/Bundle.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

QFont trackedFont(double points, QFont::Weight weight, double tracking) {
    QFont font = widgetFont(points, weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

QString betaText() { return Loc::shared().t(u"about.betaBadge"_s); }

// A symbol followed by a text, laid out from `origin` on one centre line.
struct SymbolAndText {
    double symbolPoints;
    QFont font;
    double spacing;

    QSizeF size(const QString& text) const {
        const QFontMetricsF m(font);
        return {symbolPoints + spacing + m.horizontalAdvance(text), std::max(symbolPoints, m.height())};
    }
    void paint(QPainter& p, QPointF origin, const QString& text, const QColor& colour) const {
        const QSizeF s = size(text);
        SymbolTable::paint(p, u"testtube.2"_s, symbolPoints, QRectF(origin.x(), origin.y(), symbolPoints, s.height()),
                           colour);
        p.setFont(font);
        p.setPen(colour);
        p.drawText(QRectF(origin.x() + symbolPoints + spacing, origin.y(), s.width(), s.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
    }
};

SymbolAndText badgeLayout(bool compact) {
    return compact ? SymbolAndText{8, trackedFont(8, QFont::Bold, 0.6), 3}
                   : SymbolAndText{9, trackedFont(9, QFont::Bold, 0.6), 4};
}
QSizeF badgePadding(bool compact) { return compact ? QSizeF(5, 2) : QSizeF(7, 3); }

void followLanguage(QWidget* widget) {
    Loc::shared().language.subscribe(widget, [widget](const QString&) {
        widget->updateGeometry();
        widget->update();
    });
}

QSize ceilSize(QSizeF s) { return {int(std::ceil(s.width())), int(std::ceil(s.height()))}; }

} // namespace

bool sidebarShowsBetaMark(const Bundle& bundle) { return SupabaseConfig::isBetaChannel(bundle); }

BetaBuildBadge::BetaBuildBadge(bool compact, QWidget* parent) : QWidget(parent), compact_(compact) {
    setAccessibleName(Loc::shared().t(u"about.betaBuildTitle"_s));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followLanguage(this);
}

QSize BetaBuildBadge::sizeHint() const {
    const QSizeF content = badgeLayout(compact_).size(betaText());
    const QSizeF pad = badgePadding(compact_);
    return ceilSize(content + 2 * pad);
}

void BetaBuildBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintShape(p, capsulePath(r), Palette::violet50(), Palette::violet200(), 1);
    const SymbolAndText layout = badgeLayout(compact_);
    const QSizeF content = layout.size(betaText());
    layout.paint(p, QPointF((width() - content.width()) / 2, (height() - content.height()) / 2), betaText(),
                 Palette::violet700());
}

namespace {
SymbolAndText markLayout() { return {8, trackedFont(9, QFont::Bold, 0.8), 4}; }
} // namespace

SidebarBetaMark::SidebarBetaMark(QWidget* parent) : QWidget(parent) {
    setAccessibleName(Loc::shared().t(u"about.betaBuildTitle"_s));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followLanguage(this);
}

QSize SidebarBetaMark::sizeHint() const { return ceilSize(markLayout().size(betaText())); }

void SidebarBetaMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    markLayout().paint(p, QPointF(0, 0), betaText(), Palette::violet700());
}

UpdateChannelBadge::UpdateChannelBadge(bool isBeta, QWidget* parent) : QWidget(parent), isBeta_(isBeta) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followLanguage(this);
}

QString UpdateChannelBadge::text() const {
    return Loc::shared().t(isBeta_ ? u"updates.channelBeta"_s : u"updates.channelStable"_s);
}

QSize UpdateChannelBadge::sizeHint() const {
    const QFontMetricsF m(widgetFont(10, QFont::DemiBold));
    return ceilSize(QSizeF(m.horizontalAdvance(text()) + 14, m.height() + 6));
}

void UpdateChannelBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintShape(p, capsulePath(r), isBeta_ ? Palette::violet50() : Palette::slate100(),
               isBeta_ ? Palette::violet200() : Palette::slate200(), 1);
    p.setFont(widgetFont(10, QFont::DemiBold));
    p.setPen(isBeta_ ? Palette::violet700() : Palette::slate600());
    p.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace ostrel
