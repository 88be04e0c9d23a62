#include "history/HistoryItem.h"

#include "account/StateFile.h"
#include "runtime/Text.h"
#include "runtime/json/Json.h"

namespace ostrel {

HistoryItem HistoryItem::fromRaw(const RawHistoryItem& raw) { return HistoryItem{raw.id, raw.timestampDate(), raw.json}; }

HistoryItem HistoryItem::fromJson(const QJsonObject& object) { return fromRaw(RawHistoryItem::fromJson(object)); }

QJsonObject HistoryItem::toJson() const {
    QJsonObject object = storedFields;
    const QString idText = object.value(QStringLiteral("id")).toString();
    if (QUuid::fromString(idText) != id || idText.size() != 36) object.insert(QStringLiteral("id"), uuidUpper(id));
    const QJsonValue stored = object.value(QStringLiteral("timestamp"));
    if (!stored.isDouble() || statefile::dateFromReferenceSeconds(stored.toDouble()) != timestamp)
        object.insert(QStringLiteral("timestamp"),
                      json::finiteNumber(statefile::referenceSeconds(timestamp), QStringLiteral("timestamp")));
    return object;
}

} // namespace ostrel
