#include "transport/BackendCoding.h"

#include <QTimeZone>

namespace ostrel {

QString iso8601InternetDateTime(const QDateTime& date) {
    return date.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

QString iso8601WithFractionalSeconds(const QDateTime& date) {
    return date.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

} // namespace ostrel
