#pragma once
// Backend date strings. Records code themselves with runtime/json/RecordCoding.h.

#include "runtime/json/RecordCoding.h"

#include <QDateTime>
#include <QString>

namespace ostrel {

// Backend date strings (UTC, letter Z): "2024-05-01T08:30:00Z" and "2024-05-01T08:30:00.250Z".
// An invalid date, or one outside the years 1-9999, throws EncodingError at `path`.
QString iso8601InternetDateTime(const QDateTime& date, const QString& path = {});
QString iso8601WithFractionalSeconds(const QDateTime& date, const QString& path = {});

} // namespace ostrel
