#pragma once
// Small JSON state files of the account layer: written whole and atomically; dates as seconds
// since 2001-01-01T00:00:00Z; a file that cannot be decoded is renamed aside before anything is
// written over it, so no stored data is lost to a bad read.

#include "runtime/StateFileLink.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace ostrel {

class Clock;

namespace statefile {

// Seconds between 1970-01-01 and 2001-01-01 (UTC).
inline constexpr double kReferenceDateOffset = 978307200.0;

double referenceSeconds(const QDateTime& date);
// Throws DecodingError for seconds outside the years 1-9999 (or not finite).
QDateTime dateFromReferenceSeconds(double seconds);

// The file's JSON object; nullopt when it is missing, unreadable or not an object.
std::optional<QJsonObject> readObject(const QString& path);

// The same for a state file a link may stand for (StateFileLink): one the user made to their
// own file is read through; `found` says what stood there.
std::optional<QJsonObject> readLinkedObject(const QString& path, StateFileLink::Resolution& found);

// Writes compact JSON through a temporary file that then replaces `path`, or the file a link of
// the user's leads to (StateFileLink::write). False on failure, which leaves the old file as it
// was.
bool writeAtomically(const QString& path, const QJsonObject& object);

// Renames `path` to "<path>.corrupt-<UTC yyyyMMddTHHmmssZ>" (with "-<n>" when taken). Returns
// the new path, or nullopt when the rename failed.
std::optional<QString> setAside(const QString& path, const Clock& clock);

} // namespace statefile
} // namespace ostrel
