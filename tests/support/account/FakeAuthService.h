#pragma once
// A hosted sign-in service of our own for tests, on the scripted HTTP server (127.0.0.1,
// ephemeral port). It speaks the service's HTTP interface under "/auth/v1": the PKCE code
// exchange (checking the S256 challenge), refresh with rotating single-use refresh tokens, the
// user record, sign-out and the e-mail link. Replies queued on server() for a path ("/auth/v1/token")
// are sent before the service answers itself, to script failures and delays. Access tokens are
// JWT-shaped with an "exp" claim taken from the process clock.

#include "support/foundation/ScriptedHttpServer.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <optional>

namespace ostrel {
struct SupabaseConfig;
}

namespace ostrel::test {

class FakeAuthService {
public:
    struct User {
        QUuid id;
        QString email;
    };
    struct Tokens {
        QString accessToken;
        QString refreshToken;
    };

    explicit FakeAuthService(QString anonKey = QStringLiteral("anon-test-key"));

    ScriptedHttpServer& server() { return server_; }
    QUrl baseURL() const;
    QString anonKey() const { return anonKey_; }

    User addUser(const QString& email);
    // While set, requests to the path find the service unreachable: the connection closes
    // without an answer (the network layer's own retries included).
    void setUnreachable(const QString& path, bool unreachable);
    // The service's own answers wait this long (real time) before they are sent.
    void setReplyDelay(std::chrono::milliseconds delay) { delay_ = delay; }
    // Access tokens issued from now on live this long (default one hour).
    void setAccessTokenLifetime(qint64 seconds) { lifetime_ = seconds; }

    // The browser's part of a sign-in: the code the service would send to the redirect of this
    // authorize URL, bound to its challenge and the user. Empty when the URL lacks a challenge.
    QString authorize(const QUrl& authorizeURL, const User& user);
    // The code of the link last mailed to this address; nullopt when none was asked for.
    std::optional<QString> mailedCode(const QString& email) const;
    // A token pair for the user, as an implicit sign-in would hand it out.
    Tokens issueTokens(const User& user, std::optional<qint64> lifetimeSeconds = std::nullopt);
    // A JWT-shaped token with the given expiry, unknown to the service.
    static QString jwtWithExpiry(qint64 exp);

    // Requests to a path without its query ("/auth/v1/token"), in arrival order.
    QList<ScriptedHttpServer::Request> requests(const QString& path) const;
    int requestCount(const QString& path) const { return int(requests(path).size()); }
    // Query value of a recorded request.
    static std::optional<QString> queryValue(const ScriptedHttpServer::Request& request, const QString& name);
    // How often a refresh token that was already spent was presented again.
    int reusedRefreshTokens() const { return reused_; }
    // Whether the service still accepts this refresh token.
    bool isRefreshTokenLive(const QString& token) const { return refreshTokens_.contains(token); }

private:
    std::optional<ScriptedHttpServer::Response> handle(const ScriptedHttpServer::Request& request);
    ScriptedHttpServer::Response sessionReply(const User& user);
    ScriptedHttpServer::Response userReply(const User& user) const;
    std::optional<User> bearerUser(const ScriptedHttpServer::Request& request) const;

    ScriptedHttpServer server_;
    QString anonKey_;
    qint64 lifetime_ = 3600;
    std::chrono::milliseconds delay_{0};
    QHash<QUuid, User> users_;
    struct Grant {
        QString challenge;
        QUuid user;
    };
    QHash<QString, Grant> codes_;         // code -> challenge and user
    QHash<QString, QString> mailedCodes_; // e-mail -> code
    QHash<QString, QUuid> accessTokens_;  // live access token -> user
    QHash<QString, QUuid> refreshTokens_; // live refresh token -> user
    QSet<QString> spentRefreshTokens_;
    QSet<QString> unreachable_;
    int reused_ = 0;
    int counter_ = 0;
};

} // namespace ostrel::test
