#pragma once
// The island's drawing rules that do not need a widget: the outline, the rail's geometry, the
// texts and colours of the rows, the destination rows' statuses and the pager's enabled buttons.
// The island's views draw with these; GUI thread only where they read the localisation.

#include "ui/island/NotchIslandState.h"

#include <QColor>
#include <QDateTime>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <optional>

namespace ostrel {

// A flat top and square top corners, the two lower corners curved with radius r =
// min(cornerRadius, half the shorter side).
double notchIslandShapeRadius(const QRectF& rect, double cornerRadius);
QPainterPath notchIslandShapePath(const QRectF& rect, double cornerRadius);

// The determinate fill: progress clamped to 0...1 (not a number gives none) times the width.
double railFillWidth(double progress, double width);
// The sliding segment: 0.28 of the width, travelling between 0 and 0.72 of it.
double railSegmentWidth(double width);
double railSegmentTravel(double width);

// "−0:05": a minus sign, "0:" and the seconds in at least two digits.
QString countdownText(int seconds);
QColor terminalColor(NotchIslandTerminalRow::Style style, NotchIslandAccent accent);
QString destinationButtonText(const NotchIslandDestinationControl& control);

// The height the expansion view gets below the row, the rail band and the hairline.
double expansionAreaHeight(const NotchIslandLayout& layout);

// Which delivery button the retained result offers next to Copy.
enum class RetainedDeliveryButton { none, deliverHere, redeliver };
RetainedDeliveryButton retainedDeliveryButton(const NotchIslandRetainedResultPanel& panel);

struct DestinationStatus {
    QString textKey;
    QColor color;
    bool isSelectable = false;
    std::optional<QString> helpKey;
};
DestinationStatus destinationStatus(QuickAnswerDestinationAvailability availability, NotchIslandAccent accent);
// Title, provider, path, status and help, the present ones joined by " · ".
QString destinationRowDescription(const QuickAnswerDestinationEntry& entry);
bool showsSourceButton(const QuickAnswerDestinationEntry& entry);
QuickAnswerDestination rowDestination(const QuickAnswerDestinationEntry& entry);
// The last activity relative to now, in the island's language.
QString relativeActivityText(const QDateTime& since, const QDateTime& now);
// The section title: searching, all sessions, or "{count} available".
QString destinationSectionTitle(const NotchIslandDestinationPanel& panel);
// "N / M": the entries listed of those that match.
QString destinationFooterCount(const NotchIslandDestinationPanel& panel);
QString providerTileTooltip(const NotchIslandDestinationPanel& panel, QuickAnswerProviderID provider);

struct PaginationButtons {
    bool previousEnabled = false;
    bool nextEnabled = false;
};
PaginationButtons paginationButtons(int pageIndex, int pageCount);
// "2 / 3", the page counter.
QString paginationCounter(int pageIndex, int pageCount);

} // namespace ostrel
