#include "recording/UserFacingErrorReport.h"

namespace ostrel {

QString userFacingErrorSeverity(const UserFacingError& error) {
    using enum UserFacingError::Kind;
    switch (error.kind()) {
    case quotaExhausted:
    case unexpected:
    case micPermissionDenied:
    case screenRecordingPermissionDenied:
    case micUnavailable:
    case sessionExpired:
    case serverUnavailable:
    case backendNotConfigured:
        return QStringLiteral("error");
    case recordingTooShort:
    case contentModerated:
    case networkUnreachable:
    case requestTimeout:
    case requestInvalid:
    case payloadTooLarge:
        return QStringLiteral("warning");
    case rateLimited:
    case noSpeech:
    case turnStillFinishing:
        return QStringLiteral("info");
    }
    return QStringLiteral("error");
}

QMap<QString, QString> userFacingErrorTags(const MappedUserFacingError& mapped, ErrorSurface surface) {
    QMap<QString, QString> tags;
    tags.insert(QStringLiteral("reason"), mapped.error.code());
    tags.insert(QStringLiteral("severity"), userFacingErrorSeverity(mapped.error));
    tags.insert(QStringLiteral("surface"), toString(surface));
    if (mapped.supportID) tags.insert(QStringLiteral("support_id"), *mapped.supportID);
    if (mapped.httpStatus) tags.insert(QStringLiteral("http_status"), QString::number(*mapped.httpStatus));
    if (mapped.endpoint) tags.insert(QStringLiteral("endpoint"), *mapped.endpoint);
    return tags;
}

void sendUserFacingErrorReport(TelemetryClient& client, const MappedUserFacingError& mapped, ErrorSurface surface) {
    const QMap<QString, QString> tags = userFacingErrorTags(mapped, surface);
    client.captureMessage(QStringLiteral("user_facing_error"), [&tags](TelemetryScope& scope) {
        for (auto it = tags.begin(); it != tags.end(); ++it) scope.setTag(it.key(), it.value());
        scope.setLevel(TelemetryLevel::info);
    });
}

} // namespace ostrel
