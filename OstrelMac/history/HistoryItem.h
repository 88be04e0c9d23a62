#pragma once
// One history record. Only its identity and order key are modelled so far; the whole stored
// object travels with it, so loading and saving an index keeps every field this build does not
// read yet.

#include "account/RawHistoryItem.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUuid>

namespace ostrel {

struct HistoryItem {
    QUuid id;            // names the item's media folder (upper-case text)
    QDateTime timestamp; // the order key of a history list
    QJsonObject storedFields;

    // Requires "id" (UUID text) and "timestamp" (seconds since 2001-01-01); throws DecodingError.
    static HistoryItem fromJson(const QJsonObject& object);
    static HistoryItem fromRaw(const RawHistoryItem& raw);
    // The stored object with "id" and "timestamp" rewritten only where they were changed, so an
    // unchanged timestamp keeps its full stored precision.
    QJsonObject toJson() const;

    bool operator==(const HistoryItem&) const = default;
};

} // namespace ostrel
