// The error hint card for each user-facing error, shown the way a failed turn shows it: Retry
// or the case's own action, and Dismiss on a card that waits for the user.

#include "Gallery.h"

#include "foundation/UserFacingError.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QDateTime>

namespace ostrel::gallery {
namespace {

using K = UserFacingError::Kind;

// A failed turn offers Retry for the failures a retry can mend, else the case's own action.
std::optional<ErrorActionKind> primaryAction(const UserFacingError& error) {
    switch (error.kind()) {
    case K::unexpected:
    case K::networkUnreachable:
    case K::requestTimeout:
    case K::serverUnavailable:
        return ErrorActionKind::retry();
    default:
        return error.primaryActionKind();
    }
}

Shot card(Stage& stage, MappedUserFacingError mapped, std::optional<QString> additional = std::nullopt) {
    std::optional<ErrorButton> primary;
    if (auto kind = primaryAction(mapped.error)) primary = ErrorButton{*kind, [] {}};
    stage.widgets().showErrorHint(
        ErrorPresentation{std::move(mapped), ErrorSurface::dictaline, primary, std::nullopt, std::move(additional)});
    stage.advance(0.3);
    return Shot{stage.widgets().errorHintWindow()};
}

std::function<Shot(Stage&)> kind(K k) {
    return [k](Stage& stage) { return card(stage, MappedUserFacingError(UserFacingError(k))); };
}

const GalleryScenes errorHintScenes{
    {"error-hint.quota-exhausted", "Usage limit reached, with the weekly reset date",
     [](Stage& stage) {
         const QuotaBlockInfo quota(QuotaBlockInfo::Kind::quotaExceeded,
                                    QDateTime(QDate(2024, 1, 8), QTime(0, 0), Qt::UTC));
         return card(stage, MappedUserFacingError(UserFacingError::quotaExhausted(quota)));
     }},
    {"error-hint.rate-limited", "Too many requests, retry after 30 s",
     [](Stage& stage) { return card(stage, MappedUserFacingError(UserFacingError::rateLimited(30.0))); }},
    {"error-hint.unexpected", "Unexpected error with its support ID and Retry",
     [](Stage& stage) {
         return card(stage, MappedUserFacingError(UserFacingError::unexpected(QStringLiteral("req-7F3A2C91")),
                                                  QStringLiteral("req-7F3A2C91"), 500));
     }},
    {"error-hint.unexpected-additional", "Unexpected error with an additional message",
     [](Stage& stage) {
         return card(stage,
                     MappedUserFacingError(UserFacingError::unexpected(QStringLiteral("local-1a2b3c4d")),
                                           QStringLiteral("local-1a2b3c4d")),
                     QStringLiteral("The recording was kept in History."));
     }},
    {"error-hint.no-speech", "No speech detected", kind(K::noSpeech)},
    {"error-hint.turn-still-finishing", "A press let go of while the turn before finished",
     kind(K::turnStillFinishing)},
    {"error-hint.recording-too-short", "Recording too short", kind(K::recordingTooShort)},
    {"error-hint.content-moderated", "Content refused by moderation", kind(K::contentModerated)},
    {"error-hint.mic-permission-denied", "Microphone access denied", kind(K::micPermissionDenied)},
    {"error-hint.screen-recording-permission-denied", "Screen recording access denied",
     kind(K::screenRecordingPermissionDenied)},
    {"error-hint.mic-unavailable", "No microphone", kind(K::micUnavailable)},
    {"error-hint.network-unreachable", "Offline", kind(K::networkUnreachable)},
    {"error-hint.request-timeout", "The request timed out", kind(K::requestTimeout)},
    {"error-hint.session-expired", "Signed out: sign in again", kind(K::sessionExpired)},
    {"error-hint.request-invalid", "The request was refused as invalid", kind(K::requestInvalid)},
    {"error-hint.payload-too-large", "The upload was too large", kind(K::payloadTooLarge)},
    {"error-hint.server-unavailable", "The service is down", kind(K::serverUnavailable)},
    {"error-hint.backend-not-configured", "A build without a backend address: what to set, Dismiss only",
     kind(K::backendNotConfigured)},
};

} // namespace
} // namespace ostrel::gallery
