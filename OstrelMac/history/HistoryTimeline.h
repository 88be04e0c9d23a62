#pragma once
// The rows the user browses: one per transcript or prompt item and one per Quick Answer
// conversation. Derived from the items on every call; nothing here is stored.

#include "history/HistoryItem.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <variant>

namespace ostrel {

// One Quick Answer conversation: its turns oldest first, never empty.
struct QAConversationGroup {
    QString id{};
    QList<HistoryItem> turns{};

    // Earliest / latest timestamp; among equal ones the first in `turns`.
    const HistoryItem& firstTurn() const;
    const HistoryItem& latestTurn() const;
    // The display question of the turn that opened the conversation.
    QString title() const;
};

struct HistoryTimelineRow {
    std::variant<HistoryItem, QAConversationGroup> content;

    bool isItem() const { return std::holds_alternative<HistoryItem>(content); }
    const HistoryItem* item() const { return std::get_if<HistoryItem>(&content); }
    const QAConversationGroup* group() const { return std::get_if<QAConversationGroup>(&content); }

    // The item's upper-case UUID text, or "qa-group:" + the group's id.
    QString id() const;
    QString title() const;
    QDateTime timestamp() const;
    // The item, or the group's latest turn.
    const HistoryItem& representative() const;
};

} // namespace ostrel
