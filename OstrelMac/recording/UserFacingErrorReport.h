#pragma once
// The one crash-report event of a failure the user was shown as an error hint:
// "user_facing_error", tagged with what failed, how badly and where it was shown. The event's
// level is always info; the severity travels as a tag.
//
//   sendUserFacingErrorReport(*CrashReporter::shared().client(), mapped, ErrorSurface::dictaline);

#include "foundation/TelemetryClient.h"
#include "foundation/UserFacingError.h"

#include <QMap>
#include <QString>

namespace ostrel {

// "error", "warning" or "info".
QString userFacingErrorSeverity(const UserFacingError& error);

// "reason", "severity", "surface", then "support_id", "http_status" and "endpoint" when present
// (an empty text counts as present).
QMap<QString, QString> userFacingErrorTags(const MappedUserFacingError& mapped, ErrorSurface surface);

// Sends the event; never fails and does not wait for delivery.
void sendUserFacingErrorReport(TelemetryClient& client, const MappedUserFacingError& mapped, ErrorSurface surface);

} // namespace ostrel
