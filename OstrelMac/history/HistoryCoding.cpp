#include "history/HistoryCoding.h"

#include "account/StateFile.h"

namespace ostrel::historycoding {

QJsonValue dateValue(const QDateTime& date, const QString& path) {
    if (!date.isValid()) throw EncodingError(path, QStringLiteral("invalid date"));
    return json::finiteNumber(statefile::referenceSeconds(date), path);
}

QDateTime readDate(const json::ObjectReader& r, QStringView key) {
    return statefile::dateFromReferenceSeconds(r.number(key));
}

std::optional<QDateTime> optDate(const json::ObjectReader& r, QStringView key) {
    if (const auto seconds = r.optNumber(key)) return statefile::dateFromReferenceSeconds(*seconds);
    return std::nullopt;
}

void putDate(QJsonObject& o, const QString& key, const std::optional<QDateTime>& date) {
    if (date) o.insert(key, dateValue(*date, key));
}

std::optional<QList<QString>> optStrings(const json::ObjectReader& r, QStringView key) {
    return r.optList(key, json::stringElement);
}

} // namespace ostrel::historycoding
