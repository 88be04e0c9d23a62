#include "ui/island/NotchIslandViewParts.h"

#include "foundation/Loc.h"
#include "ui/island/NotchIslandPalette.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace ostrel {

double notchIslandShapeRadius(const QRectF& rect, double cornerRadius) {
    if (rect.isEmpty()) return 0;
    return std::max(0.0, std::min(cornerRadius, std::min(rect.width(), rect.height()) * 0.5));
}

QPainterPath notchIslandShapePath(const QRectF& rect, double cornerRadius) {
    const double r = notchIslandShapeRadius(rect, cornerRadius);
    QPainterPath path;
    path.moveTo(rect.left(), rect.top());
    path.lineTo(rect.right(), rect.top());
    path.lineTo(rect.right(), rect.bottom() - r);
    path.quadTo(rect.right(), rect.bottom(), rect.right() - r, rect.bottom());
    path.lineTo(rect.left() + r, rect.bottom());
    path.quadTo(rect.left(), rect.bottom(), rect.left(), rect.bottom() - r);
    path.closeSubpath();
    return path;
}

double railFillWidth(double progress, double width) {
    if (std::isnan(progress)) return 0;
    return width * std::clamp(progress, 0.0, 1.0);
}

double railSegmentWidth(double width) { return 0.28 * width; }
double railSegmentTravel(double width) { return 0.72 * width; }

QString countdownText(int seconds) {
    return QStringLiteral("\u22120:") + QStringLiteral("%1").arg(std::max(seconds, 0), 2, 10, QLatin1Char('0'));
}

QColor terminalColor(NotchIslandTerminalRow::Style style, NotchIslandAccent accent) {
    switch (style) {
    case NotchIslandTerminalRow::Style::success:
        return NotchIslandPalette::success();
    case NotchIslandTerminalRow::Style::neutral:
        return NotchIslandPalette::tertiaryText();
    case NotchIslandTerminalRow::Style::error:
        return NotchIslandPalette::danger();
    case NotchIslandTerminalRow::Style::info:
        return softTint(accent);
    }
    return NotchIslandPalette::tertiaryText();
}

QString destinationButtonText(const NotchIslandDestinationControl& control) {
    const Loc& loc = Loc::shared();
    switch (control.label.kind) {
    case QuickAnswerDestinationLabel::Kind::newConversation:
        return loc.t(QStringLiteral("island.newConversation"));
    case QuickAnswerDestinationLabel::Kind::existing:
        return control.label.title;
    case QuickAnswerDestinationLabel::Kind::automatic:
        return control.mode == NotchIslandDestinationControl::Mode::frozen
                   ? loc.t(QStringLiteral("island.destinationAutomatic"))
                   : loc.t(QStringLiteral("island.chooseConversation"));
    }
    return {};
}

double expansionAreaHeight(const NotchIslandLayout& layout) {
    const double e = std::max(0.0, layout.frame.height() - layout.topInset);
    return std::max(0.0, e - NotchIslandLayout::rowHeight - NotchIslandLayout::railBand - 1);
}

RetainedDeliveryButton retainedDeliveryButton(const NotchIslandRetainedResultPanel& panel) {
    if (!panel.actionToken) return RetainedDeliveryButton::none;
    if (panel.canDeliverToCurrentInput) return RetainedDeliveryButton::deliverHere;
    if (panel.canRedeliver) return RetainedDeliveryButton::redeliver;
    return RetainedDeliveryButton::none;
}

DestinationStatus destinationStatus(QuickAnswerDestinationAvailability availability, NotchIslandAccent accent) {
    using A = QuickAnswerDestinationAvailability;
    switch (availability) {
    case A::liveIdle:
        return {QStringLiteral("island.statusLiveIdle"), NotchIslandPalette::success(), true, {}};
    case A::resumable:
        return {QStringLiteral("island.statusCanResume"), NotchIslandPalette::success(), true,
                QStringLiteral("island.resumableConversationHelp")};
    case A::externalOwnerUnknown:
        return {QStringLiteral("island.statusResumable"), NotchIslandPalette::secondaryText(), false,
                QStringLiteral("island.externalConversationHelp")};
    case A::busy:
        return {QStringLiteral("island.statusBusy"), softTint(accent), false,
                QStringLiteral("island.busyConversationHelp")};
    case A::approvalPending:
        return {QStringLiteral("island.statusApproval"), softTint(accent), false,
                QStringLiteral("island.approvalConversationHelp")};
    case A::providerDisabled:
        return {QStringLiteral("island.statusProviderOff"), NotchIslandPalette::tertiaryText(), false, {}};
    case A::notResumable:
        return {QStringLiteral("island.statusNotResumable"), NotchIslandPalette::tertiaryText(), false, {}};
    }
    return {};
}

QString destinationRowDescription(const QuickAnswerDestinationEntry& entry) {
    const Loc& loc = Loc::shared();
    const DestinationStatus status = destinationStatus(entry.availability, NotchIslandAccent::quickAnswer);
    QStringList parts{entry.title, displayName(entry.providerID)};
    if (entry.workspacePath) parts << *entry.workspacePath;
    parts << loc.t(status.textKey);
    if (status.helpKey) parts << loc.t(*status.helpKey);
    return parts.join(QStringLiteral(" · "));
}

bool showsSourceButton(const QuickAnswerDestinationEntry& entry) {
    return !destinationStatus(entry.availability, NotchIslandAccent::quickAnswer).isSelectable &&
           entry.externalSession.has_value();
}

QuickAnswerDestination rowDestination(const QuickAnswerDestinationEntry& entry) {
    return QuickAnswerDestination::existing(entry.conversationGroupID, entry.providerID);
}

QString relativeActivityText(const QDateTime& since, const QDateTime& now) {
    const bool chinese = Loc::shared().language.get() == Loc::kChinese;
    const qint64 seconds = std::max<qint64>(0, since.secsTo(now));
    struct Unit {
        qint64 seconds;
        const char16_t* en;
        const char16_t* zh;
    };
    static const Unit units[] = {{86400 * 365, u"yr.", u"年"}, {86400 * 30, u"mo.", u"个月"},
                                 {86400 * 7, u"wk.", u"周"},   {86400, u"day", u"天"},
                                 {3600, u"hr.", u"小时"},      {60, u"min.", u"分钟"}};
    for (const Unit& unit : units) {
        if (seconds < unit.seconds) continue;
        const qint64 n = seconds / unit.seconds;
        if (chinese) return QString::number(n) + QString::fromUtf16(unit.zh) + QStringLiteral("前");
        QString name = QString::fromUtf16(unit.en);
        if (unit.seconds == 86400 && n != 1) name = QStringLiteral("days");
        return QString::number(n) + u' ' + name + QStringLiteral(" ago");
    }
    if (chinese) return QString::number(seconds) + QStringLiteral("秒前");
    return QString::number(seconds) + QStringLiteral(" sec. ago");
}

QString destinationSectionTitle(const NotchIslandDestinationPanel& panel) {
    const Loc& loc = Loc::shared();
    if (!panel.query.isEmpty()) return loc.t(QStringLiteral("island.resumableFirst"));
    if (panel.showsOtherSessions) return loc.t(QStringLiteral("qa.delivery.otherSessions"));
    QString text = loc.t(QStringLiteral("qa.delivery.receivableCount"));
    return text.replace(QStringLiteral("{count}"),
                        QString::number(panel.matchingCount.value_or(panel.page.totalCount)));
}

QString destinationFooterCount(const NotchIslandDestinationPanel& panel) {
    return QString::number(panel.page.entries.size()) + QStringLiteral(" / ") +
           QString::number(panel.matchingCount.value_or(panel.page.totalCount));
}

QString providerTileTooltip(const NotchIslandDestinationPanel& panel, QuickAnswerProviderID provider) {
    QString text = Loc::shared().t(QStringLiteral("island.newConversationWith"));
    text.replace(QStringLiteral("%@"), displayName(provider));
    if (const auto it = panel.providerWorkspaces.constFind(provider); it != panel.providerWorkspaces.cend())
        text += QStringLiteral(" · ") + *it;
    return text;
}

PaginationButtons paginationButtons(int pageIndex, int pageCount) { return {pageIndex > 0, pageIndex + 1 < pageCount}; }

QString paginationCounter(int pageIndex, int pageCount) {
    return QString::number(pageIndex + 1) + QStringLiteral(" / ") + QString::number(std::max(pageCount, 1));
}

} // namespace ostrel
