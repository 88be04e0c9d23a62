#pragma once
// One line of the history page's list. The list is a lazy Qt list view: each line is drawn by
// HistoryListRowDelegate from what historyListRowContent() derives from the line's item, anew on
// every paint, so nothing shown is stored. The row decides nothing: clicks on the row and on its
// hover buttons are handed back through the delegate's signals.

#include "history/HistoryItem.h"
#include "providers/QuickAnswerProviderChoice.h"
#include "runtime/Calendar.h"

#include <QColor>
#include <QDateTime>
#include <QRectF>
#include <QStyledItemDelegate>
#include <optional>

namespace ostrel {

class Loc;

// The localisation key of a Quick Answer's state: from the delivery record's stage when there is
// one (none for a completed one), else from the resolved stored status.
std::optional<QString> historyQuickAnswerStatusKey(const HistoryItem& item);

struct HistoryListRowContent {
    QString leadingSymbol;
    QColor tint;
    std::optional<QuickAnswerProviderID> provider;
    QString kindBadge; // fixed English in every language
    bool dictalineBadge = false;
    bool retryAvailableBadge = false;
    std::optional<QString> materialsSummary;
    std::optional<QString> detail;
    QString dateLabel;
    bool hasStatusLine = false; // Quick Answers only
    std::optional<QString> statusText;
    bool providerUnknown = false;
    QString title;
    bool starred = false;
    bool hasRetry = false;
    QString retryTooltip;
};

HistoryListRowContent historyListRowContent(const HistoryItem& item, const std::optional<QString>& title,
                                            const std::optional<QString>& detail, bool isStarred, bool hasRetry,
                                            const QDateTime& now, const Calendar& calendar, const Loc& loc);

// The model roles the delegate reads.
namespace HistoryRowRole {
inline constexpr int content = Qt::UserRole + 1; // HistoryListRowContent
}

class HistoryListRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Control { row, retry, star, remove };

    explicit HistoryListRowDelegate(QObject* parent = nullptr);

    static constexpr int rowHeight = 88;

    // Where the hover buttons of a row of `rect` sit (retry only when the row has one).
    static QRectF controlRect(const QRectF& rect, bool hasRetry, Control control);
    static Control controlAt(const QRectF& rect, bool hasRetry, QPointF point);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void activated(int row, ostrel::HistoryListRowDelegate::Control control);
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::HistoryListRowContent)
