#pragma once
// Coding helpers shared by the records stored in a history index: dates as seconds since
// 2001-01-01T00:00:00Z (a JSON number, fractions allowed), and records that carry their whole
// stored object so keys this build does not read survive.

#include "runtime/json/RecordCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel::historycoding {

// The stored number of a date; throws EncodingError for an invalid date.
double dateSeconds(const QDateTime& date, const QString& path);
QDateTime readDate(const RecordReader& r, QStringView key);
std::optional<QDateTime> optDate(const RecordReader& r, QStringView key);
std::optional<double> optDateSeconds(const std::optional<QDateTime>& date, const QString& path);

// The written object of `fresh` over `stored`: every key `fresh` writes replaces the stored one,
// the keys in `owned` that `fresh` leaves out (absent fields) are removed, the rest stay.
QJsonObject overStored(QJsonObject stored, const QJsonObject& fresh, std::initializer_list<QStringView> owned);

} // namespace ostrel::historycoding
