#pragma once
// A history record as it is stored in an "index.json" array, carried as its whole JSON object:
// moving history between folders must keep every field, including those this build does not
// know. Only the identity and the order key are read.
//
//   [{"id": "7D1E...-...", "timestamp": 724512345.25, "type": "transcript", ...}, ...]
//
// `timestamp` is seconds since 2001-01-01T00:00:00Z, kept as the stored number so sorting and
// comparing lose nothing to millisecond rounding.

#include "runtime/json/RecordCoding.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QUuid>
#include <optional>

namespace ostrel {

struct RawHistoryItem {
    QUuid id;
    double timestamp = 0; // seconds since 2001-01-01
    QJsonObject json;     // the whole stored object, unchanged

    QDateTime timestampDate() const;

    // Requires "id" (hyphenated UUID text) and "timestamp" (a finite number); throws
    // DecodingError otherwise.
    static RawHistoryItem fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);

    // The items of a JSON array of history records; nullopt when the bytes are not such an
    // array or any element fails to decode (one bad item fails the whole list).
    static std::optional<QList<RawHistoryItem>> decodeList(const QByteArray& bytes);
    // Pretty-printed with sorted keys, in list order.
    static QByteArray encodeList(const QList<RawHistoryItem>& items);

    bool operator==(const RawHistoryItem&) const = default;
};

// Sorts newest first; items with equal timestamps keep their order.
void sortNewestFirst(QList<RawHistoryItem>& items);

} // namespace ostrel
