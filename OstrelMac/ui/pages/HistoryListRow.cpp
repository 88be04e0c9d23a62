#include "ui/pages/HistoryListRow.h"

#include "foundation/Loc.h"
#include "history/QuickAnswerDeliveryRecord.h"
#include "runtime/json/EnumText.h"
#include "ui/answers/ProviderBrandViews.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace ostrel {

using WidgetColor::rgb;

namespace {

QString stageKey(QuickAnswerDeliveryRecord::Stage stage) { return u"qa.delivery."_s + toString(stage); }

QuickAnswerHistoryStatus resolvedStatus(const HistoryItem& item) {
    if (item.quickAnswerStatus) return *item.quickAnswerStatus;
    if (item.isFailedQuickAnswer()) return QuickAnswerHistoryStatus::failed;
    if (item.answer && !item.answer->trimmed().isEmpty()) return QuickAnswerHistoryStatus::completed;
    return QuickAnswerHistoryStatus::interrupted;
}

struct Kind {
    QString symbol;
    QColor tint;
    QString badge;
};

Kind kindOf(HistoryItem::ItemType type) {
    switch (type) {
    case HistoryItem::ItemType::transcript:
        return {u"mic.fill"_s, rgb(0x007AFF), u"TRANSCRIPT"_s};
    case HistoryItem::ItemType::qa:
        return {u"questionmark.bubble.fill"_s, rgb(0xFF9500), u"Q&A"_s};
    case HistoryItem::ItemType::prompt:
        break;
    }
    return {u"chevron.left.forwardslash.chevron.right"_s, rgb(0xAF52DE), u"PROMPT"_s};
}

constexpr double kInsetX = 20, kInsetY = 16, kMark = 32, kGap = 12, kButton = 28, kButtonGap = 2;

// Badge capsule: returns its width.
double paintBadge(QPainter& p, QPointF origin, const QString& text, const QColor& colour, double backgroundOpacity) {
    const QFont f = widgetFont(10, QFont::Bold);
    const QFontMetricsF m(f);
    const QRectF r(origin.x(), origin.y(), m.horizontalAdvance(text) + 12, m.height() + 4);
    QColor bg = colour;
    bg.setAlphaF(float(backgroundOpacity));
    p.fillPath(roundedPath(r, 4), bg);
    p.setFont(f);
    p.setPen(colour);
    p.drawText(r, Qt::AlignCenter, text);
    return r.width();
}

double paintText(QPainter& p, QPointF origin, double height, const QString& text, double points, const QColor& colour,
                 QFont::Weight weight = QFont::Normal) {
    const QFont f = widgetFont(points, weight);
    const QFontMetricsF m(f);
    const QRectF r(origin.x(), origin.y(), m.horizontalAdvance(text) + 1, height);
    p.setFont(f);
    p.setPen(colour);
    p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, text);
    return r.width();
}

} // namespace

std::optional<QString> historyQuickAnswerStatusKey(const HistoryItem& item) {
    if (item.quickAnswerDelivery) {
        const auto stage = item.quickAnswerDelivery->stage;
        if (stage == QuickAnswerDeliveryRecord::Stage::completed) return std::nullopt;
        return stageKey(stage);
    }
    using enum QuickAnswerHistoryStatus;
    switch (resolvedStatus(item)) {
    case inProgress:
        return u"qa.delivery.preparing"_s;
    case completed:
        return std::nullopt;
    case failed:
        return u"qa.delivery.failed"_s;
    case cancelled:
        return u"qa.delivery.cancelled"_s;
    case unconfirmed:
        return u"qa.delivery.unconfirmed"_s;
    case interrupted:
        break;
    }
    return u"qa.delivery.interrupted"_s;
}

HistoryListRowContent historyListRowContent(const HistoryItem& item, const std::optional<QString>& title,
                                            const std::optional<QString>& detail, bool isStarred, bool hasRetry,
                                            const QDateTime& now, const Calendar& calendar, const Loc& loc) {
    const Kind kind = kindOf(item.type);
    HistoryListRowContent c;
    c.leadingSymbol = kind.symbol;
    c.tint = kind.tint;
    c.kindBadge = kind.badge;
    c.provider = item.quickAnswerProviderID();
    c.dictalineBadge = item.hasDictationMaterials();
    c.retryAvailableBadge = item.canRetryTranscript();
    c.materialsSummary = item.materialsSummary();
    c.detail = detail;
    c.dateLabel = item.relativeDateLabel(now, calendar);
    if (item.type == HistoryItem::ItemType::qa) {
        c.hasStatusLine = true;
        if (const std::optional<QString> key = historyQuickAnswerStatusKey(item)) c.statusText = loc.t(*key);
        c.providerUnknown = !c.provider.has_value();
    }
    c.title = title.value_or(item.text);
    c.starred = isStarred;
    c.hasRetry = hasRetry;
    c.retryTooltip =
        loc.t(item.type == HistoryItem::ItemType::transcript ? u"history.retranscribe"_s : u"history.reask"_s);
    return c;
}

HistoryListRowDelegate::HistoryListRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QRectF HistoryListRowDelegate::controlRect(const QRectF& rect, bool hasRetry, Control control) {
    const double top = rect.center().y() - kButton / 2;
    double right = rect.right() - kInsetX;
    const QRectF remove(right - kButton, top, kButton, kButton);
    right -= kButton + kButtonGap;
    const QRectF star(right - kButton, top, kButton, kButton);
    right -= kButton + kButtonGap;
    const QRectF retry(right - kButton, top, kButton, kButton);
    switch (control) {
    case Control::remove:
        return remove;
    case Control::star:
        return star;
    case Control::retry:
        return hasRetry ? retry : QRectF();
    case Control::row:
        break;
    }
    return rect;
}

HistoryListRowDelegate::Control HistoryListRowDelegate::controlAt(const QRectF& rect, bool hasRetry, QPointF point) {
    for (Control c : {Control::retry, Control::star, Control::remove})
        if (controlRect(rect, hasRetry, c).contains(point)) return c;
    return Control::row;
}

void HistoryListRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const auto content = index.data(HistoryRowRole::content).value<HistoryListRowContent>();
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF rect = option.rect;
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (hovered) p.fillRect(rect, rgb(0xF8FAFC));

    // Leading mark.
    const QRectF mark(rect.left() + kInsetX, rect.top() + kInsetY, kMark, kMark);
    if (content.provider) {
        ProviderBrandMark::paint(p, mark, *content.provider, 8);
    } else {
        QColor bg = content.tint;
        bg.setAlphaF(0.1f);
        p.fillPath(roundedPath(mark, 8), bg);
        SymbolTable::paint(p, content.leadingSymbol, 14, mark, content.tint);
    }

    const double textLeft = mark.right() + kGap;
    const double trailing = hovered ? (content.hasRetry ? 3 : 2) * (kButton + kButtonGap) : 20;
    const double textRight = rect.right() - kInsetX - trailing - kGap;
    p.setClipRect(QRectF(textLeft, rect.top(), std::max(0.0, textRight - textLeft), rect.height()));

    // Header line.
    double x = textLeft;
    double y = rect.top() + kInsetY;
    const double lineHeight = 16;
    x += paintBadge(p, {x, y}, content.kindBadge, content.tint, 0.1) + 8;
    if (content.dictalineBadge)
        x += paintBadge(p, {x, y}, Loc::shared().t(u"widget.dictaline"_s).toUpper(), rgb(0x2D5BFF), 0.08) + 8;
    if (content.retryAvailableBadge)
        x += paintBadge(p, {x, y}, Loc::shared().t(u"history.transcriptRetryAvailable"_s), rgb(0xF59E0B), 0.1) + 8;
    if (content.materialsSummary)
        x += paintText(p, {x, y}, lineHeight, *content.materialsSummary, 11, rgb(0x94A3B8)) + 8;
    if (content.detail) x += paintText(p, {x, y}, lineHeight, *content.detail, 11, rgb(0x94A3B8)) + 8;
    paintText(p, {x, y}, lineHeight, content.dateLabel, 12, rgb(0x94A3B8));
    y += lineHeight + 4;

    if (content.hasStatusLine) {
        x = textLeft;
        if (content.statusText) x += paintText(p, {x, y}, 14, *content.statusText, 11, rgb(0xF59E0B)) + 6;
        if (content.providerUnknown)
            paintText(p, {x, y}, 14, Loc::shared().t(u"qa.delivery.providerUnknown"_s), 11, rgb(0x94A3B8));
        y += 14 + 4;
    }

    const QFont titleFont = widgetFont(13, QFont::Medium);
    p.setFont(titleFont);
    p.setPen(rgb(0x1E293B));
    const QString line = content.title.section(u'\n', 0, 0);
    const QString elided = QFontMetricsF(titleFont).elidedText(line, Qt::ElideRight, textRight - textLeft);
    p.drawText(QRectF(textLeft, y, textRight - textLeft, 18), Qt::AlignVCenter | Qt::AlignLeft, elided);
    p.setClipping(false);

    // Trailing end.
    if (hovered) {
        if (content.hasRetry)
            SymbolTable::paint(p, u"arrow.clockwise"_s, 14, controlRect(rect, true, Control::retry), rgb(0x94A3B8));
        SymbolTable::paint(p, content.starred ? u"star.fill"_s : u"star"_s, 14,
                           controlRect(rect, content.hasRetry, Control::star),
                           content.starred ? rgb(0xF59E0B) : rgb(0x94A3B8));
        SymbolTable::paint(p, u"trash"_s, 14, controlRect(rect, content.hasRetry, Control::remove), rgb(0x94A3B8));
    } else {
        const QRectF chevron(rect.right() - kInsetX - 14, rect.center().y() - 7, 14, 14);
        SymbolTable::paint(p, u"chevron.right"_s, 14, chevron, rgb(0xCBD5E1));
    }
    p.restore();
}

QSize HistoryListRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    Q_UNUSED(index);
    // One height for every row, so the list lays out 10,000 lines without measuring them.
    return {std::max(1, option.rect.width()), rowHeight};
}

bool HistoryListRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const auto content = index.data(HistoryRowRole::content).value<HistoryListRowContent>();
    emit activated(index.row(), controlAt(option.rect, content.hasRetry, mouse->position()));
    return true;
}

bool HistoryListRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    const auto content = index.data(HistoryRowRole::content).value<HistoryListRowContent>();
    if (content.hasRetry && controlAt(option.rect, true, event->pos()) == Control::retry) {
        QToolTip::showText(event->globalPos(), content.retryTooltip, view);
        return true;
    }
    QToolTip::hideText();
    return true;
}

} // namespace ostrel
