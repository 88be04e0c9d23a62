#include "foundation/UserFacingError.h"

#include "foundation/BackendErrorParsing.h"
#include "foundation/Loc.h"
#include "foundation/URLError.h"
#include "runtime/Error.h"
#include "runtime/InternetDateTime.h"
#include "runtime/ServiceRegistry.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

namespace ostrel {

// ---- QuotaBlockInfo --------------------------------------------------------------------------

QuotaBlockInfo::QuotaBlockInfo(const BackendFailureContext& failureContext) {
    if (failureContext.quotaDetail && failureContext.quotaDetail->weeklyResetAt)
        weeklyResetAt = parseInternetDateTime(*failureContext.quotaDetail->weeklyResetAt);
}

std::optional<QDateTime> QuotaBlockInfo::parseInternetDateTime(const QString& text) {
    return ostrel::parseInternetDateTime(text, SecondFractions::accepted);
}

// ---- ErrorActionKind -------------------------------------------------------------------------

QString ErrorActionKind::labelKey() const {
    switch (case_) {
    case Case::openSystemSettings:
        return QStringLiteral("error.action.openSettings");
    case Case::retry:
        return QStringLiteral("error.action.retry");
    case Case::signIn:
        return QStringLiteral("error.action.signIn");
    case Case::seeUsage:
        return QStringLiteral("error.action.seeUsage");
    case Case::dismiss:
        return QStringLiteral("error.action.dismiss");
    }
    return {};
}

// ---- UserFacingError -------------------------------------------------------------------------

UserFacingError UserFacingError::quotaExhausted(QuotaBlockInfo info) {
    UserFacingError e(Kind::quotaExhausted);
    e.quota_ = std::move(info);
    return e;
}

UserFacingError UserFacingError::rateLimited(std::optional<double> retryAfter) {
    UserFacingError e(Kind::rateLimited);
    e.retryAfter_ = retryAfter;
    return e;
}

UserFacingError UserFacingError::unexpected(std::optional<QString> supportID) {
    UserFacingError e(Kind::unexpected);
    e.supportID_ = std::move(supportID);
    return e;
}

namespace {

struct CaseInfo {
    const char* code;
    const char* titleKey;
    const char* messageKey; // nullptr: no message
};

CaseInfo info(UserFacingError::Kind kind) {
    using K = UserFacingError::Kind;
    switch (kind) {
    case K::quotaExhausted:
        return {"quota_exceeded", "error.quotaExhausted.title", "error.quotaExhausted.message"};
    case K::rateLimited:
        return {"rate_limited", "error.rateLimited.title", "error.rateLimited.message"};
    case K::unexpected:
        return {"unexpected", "error.unexpected.title", "error.unexpected.message"};
    case K::noSpeech:
        return {"no_speech", "error.noSpeech.title", "error.noSpeech.message"};
    case K::recordingTooShort:
        return {"recording_too_short", "error.recordingTooShort.title", "error.recordingTooShort.message"};
    case K::turnStillFinishing:
        return {"turn_still_finishing", "error.turnStillFinishing.title", "error.turnStillFinishing.message"};
    case K::contentModerated:
        return {"content_moderated", "error.contentModerated.title", nullptr};
    case K::micPermissionDenied:
        return {"mic_permission_denied", "error.micPermission.title", "error.micPermission.message"};
    case K::screenRecordingPermissionDenied:
        return {"screen_recording_permission_denied", "error.screenRecordingPermission.title",
                "error.screenRecordingPermission.message"};
    case K::micUnavailable:
        return {"mic_unavailable", "error.micUnavailable.title", nullptr};
    case K::networkUnreachable:
        return {"network_unreachable", "error.networkUnreachable.title", "error.networkUnreachable.message"};
    case K::requestTimeout:
        return {"request_timeout", "error.requestTimeout.title", "error.requestTimeout.message"};
    case K::sessionExpired:
        return {"session_expired", "error.sessionExpired.title", "error.sessionExpired.message"};
    case K::requestInvalid:
        return {"request_invalid", "error.requestInvalid.title", "error.requestInvalid.message"};
    case K::payloadTooLarge:
        return {"payload_too_large", "error.payloadTooLarge.title", "error.payloadTooLarge.message"};
    case K::serverUnavailable:
        return {"server_unavailable", "error.serverUnavailable.title", "error.serverUnavailable.message"};
    case K::backendNotConfigured:
        return {"backend_not_configured", "error.backendNotConfigured.title", "error.backendNotConfigured.message"};
    }
    return {"unexpected", "error.unexpected.title", "error.unexpected.message"};
}

// Fills the one "%@" of a localised text by plain substitution.
QString fillPlaceholder(QString text, const QString& argument) {
    const qsizetype at = text.indexOf(QLatin1String("%@"));
    if (at >= 0) text.replace(at, 2, argument);
    return text;
}

void appendLine(std::optional<QString>& text, const QString& line) {
    if (!text || text->isEmpty())
        text = line;
    else
        *text += QLatin1Char(' ') + line;
}

QString formatResetDate(const QDateTime& date, const QString& language) {
    const QDateTime local = date.toLocalTime();
    if (language == QStringLiteral("简体中文"))
        return QLocale(QLocale::Chinese, QLocale::China).toString(local, QStringLiteral("M月d日 HH:mm"));
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(local, QStringLiteral("MMM d, HH:mm"));
}

} // namespace

QString UserFacingError::code() const { return QString::fromLatin1(info(kind_).code); }

QString UserFacingError::titleKey() const { return QString::fromLatin1(info(kind_).titleKey); }

std::optional<QString> UserFacingError::messageKey() const {
    const char* key = info(kind_).messageKey;
    if (!key) return std::nullopt;
    return QString::fromLatin1(key);
}

std::optional<ErrorActionKind> UserFacingError::primaryActionKind() const {
    switch (kind_) {
    case Kind::micPermissionDenied:
        return ErrorActionKind::openSystemSettings(SystemSettingsPane::microphone);
    case Kind::screenRecordingPermissionDenied:
        return ErrorActionKind::openSystemSettings(SystemSettingsPane::screenRecording);
    case Kind::sessionExpired:
        return ErrorActionKind::signIn();
    default:
        return std::nullopt;
    }
}

std::optional<QString> UserFacingError::messageText(const std::optional<QString>& supportID, const Loc& loc) const {
    std::optional<QString> text;
    if (const auto key = messageKey()) text = loc.t(*key);
    if (kind_ == Kind::quotaExhausted && quota_ && quota_->weeklyResetAt) {
        const QString date = formatResetDate(*quota_->weeklyResetAt, loc.language.get());
        appendLine(text, fillPlaceholder(loc.t(QStringLiteral("error.quota.resetAt")), date));
    }
    if (kind_ == Kind::unexpected && supportID && !supportID->isEmpty())
        appendLine(text, fillPlaceholder(loc.t(QStringLiteral("error.supportID")), *supportID));
    return text;
}

// ---- MappedUserFacingError -------------------------------------------------------------------

QString makeLocalSupportID() {
    return QStringLiteral("local-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
}

MappedUserFacingError::MappedUserFacingError(const BackendFailureContext& context)
    : error(UserFacingError::Kind::unexpected), httpStatus(context.httpStatus), endpoint(context.endpoint) {
    std::optional<QString> reference;
    if (context.requestID && !context.requestID->isEmpty())
        reference = context.requestID;
    else
        reference = BackendErrorParsing::supportID(context.responseMessage);

    const qint64 status = context.responseCode.value_or(context.httpStatus);
    const QString phrase = context.responseMessage.value_or(QString()).toLower();

    using K = UserFacingError::Kind;
    if (phrase.contains(QLatin1String("no speech")))
        error = UserFacingError(K::noSpeech);
    else if (phrase.contains(QLatin1String("too short")))
        error = UserFacingError(K::recordingTooShort);
    else if (phrase.contains(QLatin1String("moderat")) || phrase.contains(QLatin1String("unsafe content")))
        error = UserFacingError(K::contentModerated);
    else if (status == 500 || status == 502 || status == 503 || status == 504)
        error = UserFacingError(K::serverUnavailable);
    else if (status == 413)
        error = UserFacingError(K::payloadTooLarge);
    else if (status == 429)
        error = UserFacingError::rateLimited(context.retryAfter);
    else if (status == 400)
        error = UserFacingError(K::requestInvalid);
    else if (status == 401)
        error = UserFacingError(K::sessionExpired);
    else if (status == 402)
        error = UserFacingError::quotaExhausted(QuotaBlockInfo(context));
    else if (status == 404)
        error = UserFacingError(K::serverUnavailable);
    else
        error = UserFacingError::unexpected(reference ? reference : makeLocalSupportID());

    supportID = error.kind() == K::unexpected ? error.supportID() : reference;
}

namespace {

std::optional<MappedUserFacingError> mapNetworkError(QNetworkReply::NetworkError code) {
    using K = UserFacingError::Kind;
    switch (code) {
    case QNetworkReply::OperationCanceledError:
        return std::nullopt;
    case QNetworkReply::TimeoutError:
        return MappedUserFacingError(UserFacingError(K::requestTimeout));
    case QNetworkReply::HostNotFoundError:            // cannot find host, DNS lookup failed
    case QNetworkReply::ConnectionRefusedError:       // cannot connect to host
    case QNetworkReply::RemoteHostClosedError:        // network connection lost
    case QNetworkReply::TemporaryNetworkFailureError: // network connection lost
    case QNetworkReply::NetworkSessionFailedError:    // not connected to the internet
        return MappedUserFacingError(UserFacingError(K::networkUnreachable));
    default:
        return MappedUserFacingError::unexpectedLocal();
    }
}

} // namespace

MappedUserFacingError MappedUserFacingError::unexpectedLocal(std::optional<QString> endpoint) {
    const QString id = makeLocalSupportID();
    return MappedUserFacingError(UserFacingError::unexpected(id), id, std::nullopt, std::move(endpoint));
}

std::optional<MappedUserFacingError> MappedUserFacingError::fromError(const std::exception_ptr& error) {
    return UserFacingErrorMappers::shared().map(error);
}

bool MappedUserFacingError::isQuotaExhausted(const std::exception_ptr& error) {
    const auto mapped = fromError(error);
    return mapped && mapped->error.kind() == UserFacingError::Kind::quotaExhausted;
}

// ---- UserFacingErrorMappers ------------------------------------------------------------------

UserFacingErrorMappers& UserFacingErrorMappers::shared() {
    return ServiceRegistry::instance().resolve<UserFacingErrorMappers>();
}

void UserFacingErrorMappers::add(Mapper mapper) {
    std::lock_guard lock(mutex_);
    mappers_.push_back(std::move(mapper));
}

std::optional<MappedUserFacingError> UserFacingErrorMappers::map(const std::exception_ptr& error) const {
    if (!error) return std::nullopt;
    // A cancelled task is this code base's form of a cancelled URL request.
    if (findNestedError<CancellationError>(error)) return std::nullopt;
    if (const auto urlError = findNestedError<URLError>(error)) return mapNetworkError(urlError->code());

    std::vector<Mapper> mappers;
    {
        std::lock_guard lock(mutex_);
        mappers = mappers_; // a mapper may map a wrapped error through the registry again
    }
    for (const Mapper& mapper : mappers)
        if (auto verdict = mapper(error)) return std::move(verdict->mapped);
    return MappedUserFacingError::unexpectedLocal();
}

// ---- ErrorSurface ----------------------------------------------------------------------------

} // namespace ostrel
