#include "account/AuthModels.h"

#include "account/Namespace.h"
#include "runtime/CheckedNumbers.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonDocument>

namespace ostrel {

namespace {

// Session times are computed with, so a value that would overflow them is refused.
qint64 sessionSeconds(const RecordReader& r, QStringView key, qint64 value) {
    if (const auto fits = checked::inRange(value, 0, checked::kMaxEpochSeconds)) return *fits;
    throw DecodingError(r.pathFor(key), QStringLiteral("out of range"));
}

} // namespace

AuthUser AuthUser::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    const QString idText = r.required<QString>(u"id");
    const auto id = parseCanonicalUuid(idText);
    if (!id) throw DecodingError(r.pathFor(u"id"), QStringLiteral("not a UUID"));
    AuthUser user;
    user.id = *id;
    user.email = r.optional<QString>(u"email");
    user.userMetadata = r.optional<QJsonObject>(u"user_metadata").value_or(QJsonObject());
    user.appMetadata = r.optional<QJsonObject>(u"app_metadata").value_or(QJsonObject());
    user.raw = object;
    return user;
}

AuthSession AuthSession::fromTokenReply(const QJsonObject& object, qint64 nowSeconds) {
    const RecordReader r(object);
    AuthSession session;
    session.accessToken = r.required<QString>(u"access_token");
    session.refreshToken = r.required<QString>(u"refresh_token");
    session.tokenType = r.optional<QString>(u"token_type").value_or(QStringLiteral("bearer"));
    session.expiresIn = sessionSeconds(r, u"expires_in", r.optional<qint64>(u"expires_in").value_or(0));
    if (const auto expiresAt = r.optional<qint64>(u"expires_at")) {
        session.expiresAt = sessionSeconds(r, u"expires_at", *expiresAt);
    } else {
        const auto sum = checked::add(nowSeconds, session.expiresIn);
        session.expiresAt = sessionSeconds(r, u"expires_in", sum.value_or(-1));
    }
    session.user = r.required<AuthUser>(u"user");
    return session;
}

AuthSession AuthSession::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    AuthSession session;
    session.accessToken = r.required<QString>(u"access_token");
    session.refreshToken = r.required<QString>(u"refresh_token");
    session.tokenType = r.required<QString>(u"token_type");
    session.expiresIn = sessionSeconds(r, u"expires_in", r.required<qint64>(u"expires_in"));
    session.expiresAt = sessionSeconds(r, u"expires_at", r.required<qint64>(u"expires_at"));
    session.user = r.required<AuthUser>(u"user");
    return session;
}

QJsonObject AuthSession::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"access_token", accessToken)
        .put(u"token_type", tokenType)
        .put(u"expires_in", expiresIn)
        .put(u"expires_at", expiresAt)
        .put(u"refresh_token", refreshToken)
        .put(u"user", user);
    return w.take();
}

AuthError AuthError::sessionMissing() {
    return AuthError(Kind::sessionMissing, QStringLiteral("Auth session missing"));
}

AuthError AuthError::pkceVerifierMissing() {
    return AuthError(Kind::pkceVerifierMissing, QStringLiteral("No sign-in is waiting for an authorization code"));
}

AuthError AuthError::invalidToken() {
    return AuthError(Kind::invalidToken, QStringLiteral("The access token is not a valid JWT"));
}

AuthError AuthError::invalidResponse(const QString& detail) {
    return AuthError(Kind::invalidResponse, QStringLiteral("Unreadable reply from the sign-in service: ") + detail);
}

AuthError AuthError::storageFailed() {
    return AuthError(Kind::storageFailed, QStringLiteral("The sign-in could not be kept in the secret store"));
}

AuthError AuthError::api(const HTTPResponse& response, const QByteArray& body) {
    // Newer replies carry "error_code" and "msg"; older ones "error" and "error_description",
    // and some put the code text in "code".
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    std::optional<QString> code = json::optStringLenient(object, u"error_code");
    if (!code) code = json::optStringLenient(object, u"code");
    if (!code) code = json::optStringLenient(object, u"error");
    std::optional<QString> message = json::optStringLenient(object, u"msg");
    if (!message) message = json::optStringLenient(object, u"message");
    if (!message) message = json::optStringLenient(object, u"error_description");
    AuthError error(Kind::api, QStringLiteral("Sign-in service error %1%2%3")
                                   .arg(QString::number(response.statusCode),
                                        code ? QStringLiteral(" (") + *code + QLatin1Char(')') : QString(),
                                        message ? QStringLiteral(": ") + *message : QString()));
    error.errorCode_ = code;
    error.response_ = response;
    return error;
}

} // namespace ostrel
