#include "account/AuthModels.h"

#include "account/Namespace.h"
#include "runtime/json/Json.h"

#include <QJsonDocument>

namespace ostrel {

AuthUser AuthUser::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    const QString idText = r.string(u"id");
    const auto id = parseCanonicalUuid(idText);
    if (!id) throw DecodingError(QStringLiteral("id"), QStringLiteral("not a UUID"));
    AuthUser user;
    user.id = *id;
    user.email = r.optString(u"email");
    user.userMetadata = r.optObject(u"user_metadata").value_or(QJsonObject());
    user.appMetadata = r.optObject(u"app_metadata").value_or(QJsonObject());
    user.raw = object;
    return user;
}

AuthSession AuthSession::fromTokenReply(const QJsonObject& object, qint64 nowSeconds) {
    const json::ObjectReader r(object);
    AuthSession session;
    session.accessToken = r.string(u"access_token");
    session.refreshToken = r.string(u"refresh_token");
    session.tokenType = r.optString(u"token_type").value_or(QStringLiteral("bearer"));
    session.expiresIn = r.optInt64(u"expires_in").value_or(0);
    session.expiresAt = r.optInt64(u"expires_at").value_or(nowSeconds + session.expiresIn);
    session.user = r.record<AuthUser>(u"user");
    return session;
}

AuthSession AuthSession::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    AuthSession session;
    session.accessToken = r.string(u"access_token");
    session.refreshToken = r.string(u"refresh_token");
    session.tokenType = r.string(u"token_type");
    session.expiresIn = r.int64(u"expires_in");
    session.expiresAt = r.int64(u"expires_at");
    session.user = r.record<AuthUser>(u"user");
    return session;
}

QJsonObject AuthSession::toJson() const {
    return QJsonObject{
        {QStringLiteral("access_token"), accessToken},   {QStringLiteral("token_type"), tokenType},
        {QStringLiteral("expires_in"), expiresIn},       {QStringLiteral("expires_at"), expiresAt},
        {QStringLiteral("refresh_token"), refreshToken}, {QStringLiteral("user"), user.toJson()},
    };
}

QString toString(OAuthProvider provider) {
    switch (provider) {
    case OAuthProvider::apple:
        return QStringLiteral("apple");
    case OAuthProvider::google:
        return QStringLiteral("google");
    }
    return {};
}

QString toString(SignOutScope scope) {
    switch (scope) {
    case SignOutScope::global:
        return QStringLiteral("global");
    case SignOutScope::local:
        return QStringLiteral("local");
    case SignOutScope::others:
        return QStringLiteral("others");
    }
    return {};
}

AuthError AuthError::sessionMissing() { return AuthError(Kind::sessionMissing, QStringLiteral("Auth session missing")); }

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
