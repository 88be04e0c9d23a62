#include "support/account/FakeAuthService.h"

#include "account/Pkce.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace ostrel::test {

using Response = ScriptedHttpServer::Response;

namespace {

QByteArray base64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

Response error(int status, const QString& code, const QString& message) {
    return Response::json(status, QJsonDocument(QJsonObject{{QStringLiteral("code"), status},
                                                            {QStringLiteral("error_code"), code},
                                                            {QStringLiteral("msg"), message}})
                                      .toJson(QJsonDocument::Compact));
}

QString pathOf(const QByteArray& target) {
    return QString::fromUtf8(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
}

QJsonObject bodyOf(const ScriptedHttpServer::Request& request) {
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

FakeAuthService::FakeAuthService(QString anonKey) : anonKey_(std::move(anonKey)) {
    server_.setHandler([this](const ScriptedHttpServer::Request& request) {
        std::optional<Response> response = handle(request);
        if (response) response->delay = delay_;
        if (response && response->dropConnection) response->delay = {};
        return response;
    });
}

void FakeAuthService::setUnreachable(const QString& path, bool unreachable) {
    if (unreachable)
        unreachable_.insert(path);
    else
        unreachable_.remove(path);
}

QUrl FakeAuthService::baseURL() const { return server_.url(QString()); }

FakeAuthService::User FakeAuthService::addUser(const QString& email) {
    User user{QUuid::createUuid(), email};
    users_.insert(user.id, user);
    return user;
}

QString FakeAuthService::jwtWithExpiry(qint64 exp) {
    static int serial = 0;
    const QByteArray header = base64url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray payload =
        base64url(QJsonDocument(QJsonObject{{QStringLiteral("exp"), exp}, {QStringLiteral("jti"), ++serial}})
                      .toJson(QJsonDocument::Compact));
    return QString::fromLatin1(header + '.' + payload + '.' + base64url(QUuid::createUuid().toRfc4122()));
}

FakeAuthService::Tokens FakeAuthService::issueTokens(const User& user, std::optional<qint64> lifetimeSeconds) {
    const qint64 exp = Clock::shared().now().toSecsSinceEpoch() + lifetimeSeconds.value_or(lifetime_);
    Tokens tokens{jwtWithExpiry(exp), QStringLiteral("rt-%1").arg(++counter_)};
    accessTokens_.insert(tokens.accessToken, user.id);
    refreshTokens_.insert(tokens.refreshToken, user.id);
    return tokens;
}

QString FakeAuthService::authorize(const QUrl& authorizeURL, const User& user) {
    const QUrlQuery query(authorizeURL);
    const QString challenge = query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
    if (challenge.isEmpty()) return {};
    const QString code = QStringLiteral("code-%1").arg(++counter_);
    codes_.insert(code, Grant{challenge, user.id});
    return code;
}

std::optional<QString> FakeAuthService::mailedCode(const QString& email) const {
    auto it = mailedCodes_.constFind(email);
    if (it == mailedCodes_.constEnd()) return std::nullopt;
    return *it;
}

QList<ScriptedHttpServer::Request> FakeAuthService::requests(const QString& path) const {
    QList<ScriptedHttpServer::Request> out;
    for (const auto& r : server_.requests())
        if (pathOf(r.path) == path) out.append(r);
    return out;
}

std::optional<QString> FakeAuthService::queryValue(const ScriptedHttpServer::Request& request, const QString& name) {
    const QUrlQuery query(QUrl(QStringLiteral("http://h") + QString::fromUtf8(request.path)));
    if (!query.hasQueryItem(name)) return std::nullopt;
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

Response FakeAuthService::userReply(const User& user) const {
    return Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("id"), uuidLower(user.id)},
                                                         {QStringLiteral("email"), user.email},
                                                         {QStringLiteral("aud"), QStringLiteral("authenticated")},
                                                         {QStringLiteral("user_metadata"), QJsonObject()},
                                                         {QStringLiteral("app_metadata"), QJsonObject()}})
                                   .toJson(QJsonDocument::Compact));
}

Response FakeAuthService::sessionReply(const User& user) {
    const Tokens tokens = issueTokens(user);
    const QJsonObject userObject = QJsonDocument::fromJson(userReply(user).body).object();
    return Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("access_token"), tokens.accessToken},
                                                         {QStringLiteral("token_type"), QStringLiteral("bearer")},
                                                         {QStringLiteral("expires_in"), lifetime_},
                                                         {QStringLiteral("expires_at"),
                                                          Clock::shared().now().toSecsSinceEpoch() + lifetime_},
                                                         {QStringLiteral("refresh_token"), tokens.refreshToken},
                                                         {QStringLiteral("user"), userObject}})
                                   .toJson(QJsonDocument::Compact));
}

std::optional<FakeAuthService::User> FakeAuthService::bearerUser(const ScriptedHttpServer::Request& request) const {
    const QByteArray auth = request.header("Authorization").value_or(QByteArray());
    if (!auth.startsWith("Bearer ")) return std::nullopt;
    const QString token = QString::fromUtf8(auth.mid(7));
    auto it = accessTokens_.constFind(token);
    if (it == accessTokens_.constEnd()) return std::nullopt;
    if (auto exp = jwtExpiry(token); !exp || *exp <= Clock::shared().now().toSecsSinceEpoch()) return std::nullopt;
    return users_.value(*it);
}

std::optional<Response> FakeAuthService::handle(const ScriptedHttpServer::Request& request) {
    if (unreachable_.contains(pathOf(request.path))) return Response::drop();
    if (request.header("apikey").value_or(QByteArray()) != anonKey_.toUtf8())
        return error(401, QStringLiteral("no_api_key"), QStringLiteral("Invalid API key"));
    const QString path = pathOf(request.path);
    const QJsonObject body = bodyOf(request);

    if (path == QLatin1String("/auth/v1/token")) {
        const QString grant = queryValue(request, QStringLiteral("grant_type")).value_or(QString());
        if (grant == QLatin1String("pkce")) {
            const QString code = body.value(QStringLiteral("auth_code")).toString();
            const QString verifier = body.value(QStringLiteral("code_verifier")).toString();
            auto it = codes_.find(code);
            if (it == codes_.end())
                return error(404, QStringLiteral("flow_state_not_found"), QStringLiteral("invalid flow state"));
            const Grant grantRecord = *it;
            codes_.erase(it);
            if (pkce::challenge(verifier) != grantRecord.challenge)
                return error(400, QStringLiteral("bad_code_verifier"), QStringLiteral("code challenge does not match"));
            return sessionReply(users_.value(grantRecord.user));
        }
        if (grant == QLatin1String("refresh_token")) {
            const QString token = body.value(QStringLiteral("refresh_token")).toString();
            if (spentRefreshTokens_.contains(token)) {
                ++reused_;
                return error(400, QStringLiteral("refresh_token_already_used"),
                             QStringLiteral("Invalid Refresh Token: Already Used"));
            }
            auto it = refreshTokens_.find(token);
            if (it == refreshTokens_.end())
                return error(400, QStringLiteral("refresh_token_not_found"), QStringLiteral("Invalid Refresh Token"));
            const QUuid userID = *it;
            refreshTokens_.erase(it);
            spentRefreshTokens_.insert(token);
            return sessionReply(users_.value(userID));
        }
        return error(400, QStringLiteral("validation_failed"), QStringLiteral("unsupported grant type"));
    }
    if (path == QLatin1String("/auth/v1/user")) {
        const auto user = bearerUser(request);
        if (!user) return error(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT"));
        return userReply(*user);
    }
    if (path == QLatin1String("/auth/v1/logout")) {
        const auto user = bearerUser(request);
        if (!user) return error(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT"));
        for (auto it = refreshTokens_.begin(); it != refreshTokens_.end();)
            it = *it == user->id ? refreshTokens_.erase(it) : std::next(it);
        for (auto it = accessTokens_.begin(); it != accessTokens_.end();)
            it = *it == user->id ? accessTokens_.erase(it) : std::next(it);
        Response r;
        r.status = 204;
        return r;
    }
    if (path == QLatin1String("/auth/v1/otp")) {
        const QString email = body.value(QStringLiteral("email")).toString();
        const QString challenge = body.value(QStringLiteral("code_challenge")).toString();
        if (email.isEmpty()) return error(400, QStringLiteral("validation_failed"), QStringLiteral("email required"));
        User user;
        bool found = false;
        for (const User& u : users_)
            if (u.email == email) {
                user = u;
                found = true;
            }
        if (!found && body.value(QStringLiteral("create_user")).toBool()) {
            user = addUser(email);
            found = true;
        }
        if (!found) return error(400, QStringLiteral("otp_disabled"), QStringLiteral("Signups not allowed for otp"));
        const QString code = QStringLiteral("code-%1").arg(++counter_);
        codes_.insert(code, Grant{challenge, user.id});
        mailedCodes_.insert(email, code);
        return Response::json(200, "{}");
    }
    return std::nullopt;
}

} // namespace ostrel::test
