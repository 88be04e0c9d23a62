#pragma once
// Our client of the hosted sign-in service: the browser sign-in with an S256 PKCE challenge, the
// e-mail sign-in link, the code exchange, a session set from tokens, renewal, sign-out and the
// user record, over the service's HTTP interface under "<service URL>/auth/v1".
//
// The session lives in memory and in the AuthSessionStorage under `storageKey`; the verifier of a
// pending sign-in under `storageKey` + "-code-verifier". Renewal is single-flight: callers that
// need a renewed token while one renewal runs wait for that one, so a rotating refresh token is
// never spent twice. A sign-out drops the stored session before it tells the service, so it is
// gone even when the service cannot be reached. Transport failures throw URLError, everything
// else AuthError. Used on the GUI thread.

#include "account/AuthModels.h"
#include "account/AuthSessionStorage.h"
#include "runtime/AsyncMutex.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace ostrel {

class SupabaseAuthClient : public std::enable_shared_from_this<SupabaseAuthClient> {
public:
    struct Options {
        std::shared_ptr<AuthSessionStorage> storage; // required
        QString storageKey = QStringLiteral("supabase.auth.token");
        // How long one exchange with the service may take.
        Clock::Duration requestTimeout = std::chrono::seconds(30);
        // A token that expires within this margin is renewed before it is handed out.
        Clock::Duration expiryMargin = std::chrono::seconds(30);
        Clock* clock = nullptr; // the process clock when null
    };

    // Always held by a shared_ptr: work it starts keeps it alive.
    static std::shared_ptr<SupabaseAuthClient> create(QUrl supabaseURL, QString anonKey, Options options);
    ~SupabaseAuthClient();
    SupabaseAuthClient(const SupabaseAuthClient&) = delete;
    SupabaseAuthClient& operator=(const SupabaseAuthClient&) = delete;

    // A session whose access token is valid now, renewed first when it has expired. Throws
    // AuthError::sessionMissing when none is stored, or the renewal's failure.
    QCoro::Task<AuthSession> session();

    // The service's authorisation page for the provider, carrying a fresh S256 challenge; the
    // verifier is kept in the storage first (AuthError::storageFailed when it cannot be).
    QCoro::Task<QUrl> getOAuthSignInURL(OAuthProvider provider, QUrl redirectTo);

    // Asks the service to mail a sign-in link that ends at `redirectTo` (with a PKCE challenge).
    QCoro::Task<void> signInWithOTP(QString email, QUrl redirectTo, bool shouldCreateUser = true);

    // Trades the code of a finished sign-in and the kept verifier for a session, and keeps it.
    QCoro::Task<AuthSession> exchangeCodeForSession(QString authCode);

    // A session from tokens handed to us: an expired access token is renewed with the refresh
    // token, a current one is checked by asking for its user. Kept on success.
    QCoro::Task<AuthSession> setSession(QString accessToken, QString refreshToken);

    // Renews the current session now (single-flight, like session()).
    QCoro::Task<AuthSession> refreshSession();

    // Drops the stored session and verifier, then ends the session at the service. Statuses
    // that mean the session was already gone are not failures.
    QCoro::Task<void> signOut(SignOutScope scope = SignOutScope::global);

    // The current user record, fresh from the service.
    QCoro::Task<AuthUser> user();

    QUrl supabaseURL() const { return supabaseURL_; }
    QString storageKey() const { return options_.storageKey; }
    QString codeVerifierKey() const { return options_.storageKey + QStringLiteral("-code-verifier"); }

    // True for failures that may pass by themselves: transport errors, service statuses of 500
    // and above, and the codes "request_timeout", "unexpected_failure" and
    // "over_request_rate_limit".
    static bool isRetryable(const std::exception_ptr& error);

private:
    SupabaseAuthClient(QUrl supabaseURL, QString anonKey, Options options);

    struct Reply {
        qint64 status = 0;
        QJsonObject object;
    };
    using Query = QList<std::pair<QString, QString>>;
    enum class Method { get, post };

    QUrl endpoint(const QString& path, const Query& query) const;
    QCoro::Task<Reply> call(Method method, QString path, Query query, std::optional<QJsonObject> body,
                            std::optional<QString> bearer);
    QCoro::Task<AuthSession> postToken(QString grantType, QJsonObject body);
    QCoro::Task<AuthUser> fetchUser(QString accessToken);
    QCoro::Task<QString> newChallenge();

    QCoro::Task<void> ensureLoaded();
    // Writes the session held in memory (or its absence) to the storage.
    QCoro::Task<void> persist();
    // Keeps `session` as the current one (a new generation).
    QCoro::Task<void> adopt(AuthSession session);
    TaskHandle<AuthSession> startRefresh(QString refreshToken);

    qint64 nowSeconds() const;
    Clock& clock() const;
    bool isFresh(const AuthSession& session) const;

    QUrl supabaseURL_;
    QString anonKey_;
    Options options_;
    QNetworkAccessManager& network();
    std::unique_ptr<QNetworkAccessManager> network_; // made on the main thread at first use

    bool loaded_ = false;
    std::optional<AuthSession> current_;
    // Raised whenever the session is replaced or dropped; a renewal that finds it changed does
    // not write its result.
    quint64 generation_ = 0;
    std::optional<TaskHandle<AuthSession>> refreshing_;
    quint64 refreshID_ = 0;
    AsyncMutex storageMutex_; // loads and writes of the stored session, one at a time
};

} // namespace ostrel
