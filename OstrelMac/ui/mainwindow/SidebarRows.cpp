#include "ui/mainwindow/SidebarRows.h"

#include "foundation/Loc.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Bundle.h"
#include "runtime/UserDefaults.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

constexpr double kPadX = 12;
constexpr double kPadY = 8;
constexpr double kIconFrame = 24;
constexpr double kSpacing = 10;
constexpr int kRowHeight = 38;

QRectF iconBox(const QRectF& r) { return {r.left() + kPadX, r.top(), kIconFrame, r.height()}; }
QRectF titleBox(const QRectF& r, double trailing = 0) {
    const double x = r.left() + kPadX + kIconFrame + kSpacing;
    return {x, r.top(), r.right() - kPadX - trailing - x, r.height()};
}

void paintBackground(QPainter& p, const QRectF& r, const QColor& fill) {
    if (fill.alpha() == 0) return;
    p.fillPath(roundedPath(r, 8), fill);
}

} // namespace

SidebarRow::SidebarRow(SidebarPage page, bool isSelected, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), page_(page), isSelected_(isSelected) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(sidebarPageTitle(page));
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void SidebarRow::setSelected(bool selected) {
    if (selected == isSelected_) return;
    isSelected_ = selected;
    update();
}

QSize SidebarRow::sizeHint() const { return {200, kRowHeight}; }

void SidebarRow::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarRow::leaveEvent(QEvent* event) {
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const QColor colour = isSelected_ ? Palette::accentBlue() : Palette::slate600();
    QColor fill = Qt::transparent;
    if (isSelected_)
        fill = Palette::accentBlue(0.08);
    else if (isHovered_)
        fill = Palette::slate600(0.08);
    paintBackground(p, r, fill);
    SymbolTable::paint(p, sidebarPageIcon(page_), 18, iconBox(r), colour);
    p.setFont(widgetFont(14, isSelected_ ? QFont::DemiBold : QFont::Normal));
    p.setPen(colour);
    const QRectF box = titleBox(r);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(sidebarPageTitle(page_), Qt::ElideRight, box.width()));
}

ExternalLinkRow::ExternalLinkRow(QString icon, QString label, QUrl url, QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)), label_(std::move(label)), url_(std::move(url)) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label_);
    // Whether anything took the address is not reported.
    connect(this, &QAbstractButton::clicked, this, [this] { Platform::shared().workspace().openURL(url_); });
}

void ExternalLinkRow::setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label);
    update();
}

QSize ExternalLinkRow::sizeHint() const { return {200, kRowHeight}; }

void ExternalLinkRow::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ExternalLinkRow::leaveEvent(QEvent* event) {
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ExternalLinkRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    paintBackground(p, r, isHovered_ ? Palette::accentBlue(0.04) : QColor(Qt::transparent));
    const QColor colour = isHovered_ ? Palette::accentBlue() : Palette::slate600();
    SymbolTable::paint(p, icon_, 18, iconBox(r), colour);
    constexpr double arrow = 12;
    SymbolTable::paint(p, u"arrow.up.right"_s, arrow, QRectF(r.right() - kPadX - arrow, r.top(), arrow, r.height()),
                       isHovered_ ? Palette::accentBlue(0.5) : Palette::slate300());
    p.setFont(widgetFont(14, QFont::Normal));
    p.setPen(colour);
    const QRectF box = titleBox(r, arrow + kSpacing);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(label_, Qt::ElideRight, box.width()));
}

QList<HelpLink> helpLinks() {
    return {{u"sidebar.helpCenter"_s, u"questionmark.circle"_s, u"links.helpCenterURL"_s, u"/feedback"_s},
            {u"sidebar.releaseNotes"_s, u"doc.text"_s, u"links.releaseNotesURL"_s, u"/"_s}};
}

std::optional<QUrl> helpLinkAddress(const HelpLink& link, UserDefaults& defaults) {
    QUrl url;
    if (const std::optional<QString> stored = defaults.stringForKey(link.addressKey)) {
        url = QUrl(stored->trimmed(), QUrl::StrictMode);
    } else {
        const QString site = Bundle::main().infoValue(u"OstrelWebsiteURL"_s).value_or(QVariant()).toString().trimmed();
        if (site.isEmpty()) return std::nullopt;
        QUrl base(site, QUrl::StrictMode);
        if (!base.isValid()) return std::nullopt;
        QString path = base.path();
        while (path.endsWith(u'/')) path.chop(1);
        base.setPath(path + link.defaultPath);
        url = base;
    }
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s) || url.host().isEmpty()) return std::nullopt;
    return url;
}

} // namespace ostrel
