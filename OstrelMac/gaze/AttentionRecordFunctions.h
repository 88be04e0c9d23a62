#pragma once
// Small functions the turn export and the attention request share: the label of a window frame,
// a compact text of counts, and two list filters.

#include "backend/QuickAnswerAttentionEvidence.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

// "Window: " and the page's host, else the window title, else the process name; "Window frame".
QString frameWindowLabel(const QuickAnswerFrame& frame);
// "{a:1,b:2}": keys ascending.
QString compactCountsText(const QMap<QString, int>& counts);
// The first of each text, in input order.
QStringList uniquedPreservingOrder(const QStringList& texts);
// The list without the texts in `excluded`; an absent list stays absent.
std::optional<QStringList> filteringIDs(const std::optional<QStringList>& ids, const QSet<QString>& excluded);

} // namespace ostrel
