#include "history/HistoryCoding.h"

#include "account/StateFile.h"

namespace ostrel::historycoding {

double dateSeconds(const QDateTime& date, const QString& path) {
    if (!date.isValid()) throw EncodingError(path, QStringLiteral("invalid date"));
    return statefile::referenceSeconds(date);
}

QDateTime readDate(const RecordReader& r, QStringView key) {
    return statefile::dateFromReferenceSeconds(r.required<double>(key));
}

std::optional<QDateTime> optDate(const RecordReader& r, QStringView key) {
    if (const auto seconds = r.optional<double>(key)) return statefile::dateFromReferenceSeconds(*seconds);
    return std::nullopt;
}

std::optional<double> optDateSeconds(const std::optional<QDateTime>& date, const QString& path) {
    if (!date) return std::nullopt;
    return dateSeconds(*date, path);
}

QJsonObject overStored(QJsonObject stored, const QJsonObject& fresh, std::initializer_list<QStringView> owned) {
    for (QStringView key : owned)
        if (!fresh.contains(key)) stored.remove(key);
    for (auto it = fresh.begin(); it != fresh.end(); ++it) stored.insert(it.key(), it.value());
    return stored;
}

} // namespace ostrel::historycoding
