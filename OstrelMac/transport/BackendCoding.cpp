#include "transport/BackendCoding.h"

#include "runtime/Error.h"

#include <QTimeZone>

namespace ostrel {

namespace {

// Qt formats an invalid date as "" (so "Z" went out) and other years with more or fewer digits.
QDateTime utcForWire(const QDateTime& date, const QString& path) {
    if (!date.isValid()) throw EncodingError(path, QStringLiteral("not a valid date"));
    QDateTime utc = date.toTimeZone(QTimeZone::utc());
    const int year = utc.date().year();
    if (year < 1 || year > 9999) throw EncodingError(path, QStringLiteral("date outside the years 1-9999"));
    return utc;
}

} // namespace

QString iso8601InternetDateTime(const QDateTime& date, const QString& path) {
    return utcForWire(date, path).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

QString iso8601WithFractionalSeconds(const QDateTime& date, const QString& path) {
    return utcForWire(date, path).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

} // namespace ostrel
