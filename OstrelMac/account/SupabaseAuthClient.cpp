#include "account/SupabaseAuthClient.h"

#include "account/Pkce.h"
#include "foundation/HTTPResponse.h"
#include "foundation/URLError.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

namespace ostrel {

namespace {

QString percentEncoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

// Request pieces are built by plain functions: GCC cannot keep the arrays of braced lists inside
// co_await expressions.
QJsonObject refreshBody(const QString& refreshToken) {
    return QJsonObject{{QStringLiteral("refresh_token"), refreshToken}};
}

QList<std::pair<QString, QString>> queryOf(const QString& name, const QString& value) {
    return {std::make_pair(name, value)};
}

QJsonObject otpBody(const QString& email, bool createUser, const QString& challenge) {
    return QJsonObject{{QStringLiteral("email"), email},
                       {QStringLiteral("create_user"), createUser},
                       {QStringLiteral("code_challenge"), challenge},
                       {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}};
}

QJsonObject pkceBody(const QString& authCode, const QString& verifier) {
    return QJsonObject{{QStringLiteral("auth_code"), authCode}, {QStringLiteral("code_verifier"), verifier}};
}

QList<std::pair<QString, QString>> authorizeQuery(OAuthProvider provider, const QUrl& redirectTo,
                                                  const QString& challenge) {
    return {{QStringLiteral("provider"), toString(provider)},
            {QStringLiteral("redirect_to"), redirectTo.toString(QUrl::FullyEncoded)},
            {QStringLiteral("code_challenge"), challenge},
            {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}};
}

// Statuses with which the service says the session is already gone.
bool isSessionGone(qint64 status) { return status == 401 || status == 403 || status == 404; }

} // namespace

std::shared_ptr<SupabaseAuthClient> SupabaseAuthClient::create(QUrl supabaseURL, QString anonKey, Options options) {
    return std::shared_ptr<SupabaseAuthClient>(
        new SupabaseAuthClient(std::move(supabaseURL), std::move(anonKey), std::move(options)));
}

SupabaseAuthClient::SupabaseAuthClient(QUrl supabaseURL, QString anonKey, Options options)
    : supabaseURL_(std::move(supabaseURL)), anonKey_(std::move(anonKey)), options_(std::move(options)) {
    Q_ASSERT(options_.storage);
}

SupabaseAuthClient::~SupabaseAuthClient() {
    // The manager belongs to the main thread; a client released elsewhere hands it back there.
    if (network_ && !isMainThread()) network_.release()->deleteLater();
}

QNetworkAccessManager& SupabaseAuthClient::network() {
    assertMainThread();
    if (!network_) {
        network_ = std::make_unique<QNetworkAccessManager>();
        network_->setTransferTimeout(0); // the deadline is ours, on the clock
    }
    return *network_;
}

Clock& SupabaseAuthClient::clock() const { return options_.clock ? *options_.clock : Clock::shared(); }

qint64 SupabaseAuthClient::nowSeconds() const { return clock().now().toSecsSinceEpoch(); }

bool SupabaseAuthClient::isFresh(const AuthSession& session) const {
    const qint64 margin = std::chrono::duration_cast<std::chrono::seconds>(options_.expiryMargin).count();
    return session.expiresAt - margin > nowSeconds();
}

bool SupabaseAuthClient::isRetryable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const URLError&) {
        return true;
    } catch (const AuthError& e) {
        if (e.kind() != AuthError::Kind::api) return false;
        if (e.status() >= 500) return true;
        static const QStringList transientCodes = {QString::fromLatin1("request_timeout"),
                                                   QString::fromLatin1("unexpected_failure"),
                                                   QString::fromLatin1("over_request_rate_limit")};
        return e.errorCode() && transientCodes.contains(*e.errorCode());
    } catch (...) {
        return false;
    }
}

// ---- HTTP ----------------------------------------------------------------------------------------

QUrl SupabaseAuthClient::endpoint(const QString& path, const Query& query) const {
    QString base = supabaseURL_.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    QUrl url(base + QString::fromLatin1("/auth/v1/") + path);
    QStringList pairs;
    for (const auto& [name, value] : query) pairs << percentEncoded(name) + QLatin1Char('=') + percentEncoded(value);
    if (!pairs.isEmpty()) url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

QCoro::Task<SupabaseAuthClient::Reply> SupabaseAuthClient::call(Method method, QString path, Query query,
                                                                std::optional<QJsonObject> body,
                                                                std::optional<QString> bearer) {
    auto self = shared_from_this();
    if (!isMainThread()) {
        // Started anew on the main thread, so the call never ends there while awaited here.
        auto onMainThread = onMain([self, method, path = std::move(path), query = std::move(query),
                                    body = std::move(body), bearer = std::move(bearer)]() mutable {
            return self->call(method, std::move(path), std::move(query), std::move(body), std::move(bearer));
        });
        co_return co_await std::move(onMainThread);
    }
    QNetworkRequest request(endpoint(path, query));
    request.setTransferTimeout(0);
    request.setRawHeader("Accept", "application/json");
    if (!anonKey_.isEmpty()) request.setRawHeader("apikey", anonKey_.toUtf8());
    const QString token = bearer.value_or(anonKey_);
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QByteArray payload;
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
        payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }

    struct ReplyDeleter {
        void operator()(QNetworkReply* r) const {
            if (r) r->deleteLater();
        }
    };
    std::unique_ptr<QNetworkReply, ReplyDeleter> networkReply(
        network().sendCustomRequest(request, method == Method::get ? QByteArray("GET") : QByteArray("POST"), payload));
    const TimerHandle deadline = URLError::armDeadline(networkReply.get(), options_.requestTimeout, clock());
    if (!networkReply->isFinished()) co_await qCoro(networkReply.get()).waitForFinished(std::chrono::milliseconds(-1));
    deadline.cancel();

    // Any HTTP status is an answer; without one the exchange failed below HTTP.
    if (!networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        throw URLError::fromReply(*networkReply);
    const HTTPResponse response = HTTPResponse::fromReply(*networkReply);
    const QByteArray bytes = networkReply->readAll();
    const qint64 status = response.statusCode;
    if (status < 200 || status >= 300) throw AuthError::api(response, bytes);
    Reply reply{status, {}};
    if (bytes.trimmed().isEmpty()) co_return reply;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw AuthError::invalidResponse(QString::fromLatin1("%1 did not answer with a JSON object").arg(path));
    reply.object = doc.object();
    co_return reply;
}

QCoro::Task<AuthSession> SupabaseAuthClient::postToken(QString grantType, QJsonObject body) {
    const Reply reply =
        co_await call(Method::post, QString::fromLatin1("token"), queryOf(QString::fromLatin1("grant_type"), grantType),
                      std::move(body), std::nullopt);
    try {
        co_return AuthSession::fromTokenReply(reply.object, nowSeconds());
    } catch (const DecodingError& e) {
        throw AuthError::invalidResponse(e.description());
    }
}

QCoro::Task<AuthUser> SupabaseAuthClient::fetchUser(QString accessToken) {
    auto calling = call(Method::get, QString::fromLatin1("user"), Query(), std::nullopt, accessToken);
    const Reply reply = co_await std::move(calling);
    try {
        co_return AuthUser::fromJson(reply.object);
    } catch (const DecodingError& e) {
        throw AuthError::invalidResponse(e.description());
    }
}

// ---- stored session ------------------------------------------------------------------------------

QCoro::Task<void> SupabaseAuthClient::ensureLoaded() {
    if (loaded_) co_return;
    auto self = shared_from_this();
    auto guard = co_await storageMutex_.lock();
    if (loaded_) co_return;
    const std::optional<QByteArray> bytes = co_await options_.storage->retrieve(options_.storageKey);
    if (loaded_) co_return;
    loaded_ = true;
    if (!bytes) co_return;
    // An unreadable stored session counts as none; the next sign-in writes over it.
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject()) co_return;
    try {
        current_ = AuthSession::fromJson(doc.object());
    } catch (const DecodingError&) {
    }
}

QCoro::Task<void> SupabaseAuthClient::persist() {
    auto self = shared_from_this();
    auto guard = co_await storageMutex_.lock();
    // Whatever is current when our turn comes: a later change is never overwritten by an older one.
    const std::optional<AuthSession> snapshot = current_;
    if (snapshot) {
        auto storing = options_.storage->store(options_.storageKey,
                                               QJsonDocument(snapshot->toJson()).toJson(QJsonDocument::Compact));
        co_await std::move(storing);
    } else {
        co_await options_.storage->remove(options_.storageKey);
    }
}

QCoro::Task<void> SupabaseAuthClient::adopt(AuthSession session) {
    current_ = std::move(session);
    ++generation_;
    co_await persist();
}

// ---- session and renewal -------------------------------------------------------------------------

QCoro::Task<AuthSession> SupabaseAuthClient::session() {
    auto self = shared_from_this();
    if (refreshing_) co_return co_await refreshing_->value();
    co_await ensureLoaded();
    if (refreshing_) co_return co_await refreshing_->value();
    if (!current_) throw AuthError::sessionMissing();
    // A copy: QCoro moves from an lvalue handed to co_return.
    if (isFresh(*current_)) co_return AuthSession(*current_);
    const TaskHandle<AuthSession> handle = startRefresh(current_->refreshToken);
    co_return co_await handle.value();
}

QCoro::Task<AuthSession> SupabaseAuthClient::refreshSession() {
    auto self = shared_from_this();
    if (refreshing_) co_return co_await refreshing_->value();
    co_await ensureLoaded();
    if (refreshing_) co_return co_await refreshing_->value();
    if (!current_) throw AuthError::sessionMissing();
    const TaskHandle<AuthSession> handle = startRefresh(current_->refreshToken);
    co_return co_await handle.value();
}

TaskHandle<AuthSession> SupabaseAuthClient::startRefresh(QString refreshToken) {
    auto self = shared_from_this();
    const quint64 generation = generation_;
    const quint64 id = ++refreshID_;
    auto finish = [self, id] {
        if (self->refreshID_ == id) self->refreshing_.reset();
    };
    refreshing_ = spawn([self, refreshToken, generation, finish]() -> QCoro::Task<AuthSession> {
        std::exception_ptr failure;
        std::optional<AuthSession> renewed;
        try {
            renewed = co_await self->postToken(QString::fromLatin1("refresh_token"), refreshBody(refreshToken));
        } catch (...) {
            failure = std::current_exception();
        }
        if (self->generation_ != generation) {
            // Signed out or signed in anew meanwhile: the renewal's result is no longer ours.
            finish();
            if (!self->current_) throw AuthError::sessionMissing();
            co_return AuthSession(*self->current_);
        }
        if (failure) {
            // A refused refresh token is dead; a passing failure leaves the session for a retry.
            if (!isRetryable(failure)) {
                self->current_.reset();
                ++self->generation_;
                co_await self->persist();
            }
            finish();
            std::rethrow_exception(failure);
        }
        co_await self->adopt(*renewed);
        finish();
        co_return *renewed;
    });
    return *refreshing_;
}

// ---- sign-in -------------------------------------------------------------------------------------

QCoro::Task<QString> SupabaseAuthClient::newChallenge() {
    auto self = shared_from_this();
    const QString verifier = pkce::generateVerifier();
    bool stored = false;
    {
        auto guard = co_await storageMutex_.lock();
        stored = co_await options_.storage->store(codeVerifierKey(), verifier.toUtf8());
    }
    if (!stored) throw AuthError::storageFailed();
    co_return pkce::challenge(verifier);
}

QCoro::Task<QUrl> SupabaseAuthClient::getOAuthSignInURL(OAuthProvider provider, QUrl redirectTo) {
    auto self = shared_from_this();
    const QString challenge = co_await newChallenge();
    co_return endpoint(QString::fromLatin1("authorize"), authorizeQuery(provider, redirectTo, challenge));
}

QCoro::Task<void> SupabaseAuthClient::signInWithOTP(QString email, QUrl redirectTo, bool shouldCreateUser) {
    auto self = shared_from_this();
    const QString challenge = co_await newChallenge();
    co_await call(Method::post, QString::fromLatin1("otp"),
                  queryOf(QString::fromLatin1("redirect_to"), redirectTo.toString(QUrl::FullyEncoded)),
                  otpBody(email, shouldCreateUser, challenge), std::nullopt);
}

QCoro::Task<AuthSession> SupabaseAuthClient::exchangeCodeForSession(QString authCode) {
    auto self = shared_from_this();
    co_await ensureLoaded();
    std::optional<QByteArray> verifier;
    {
        auto guard = co_await storageMutex_.lock();
        verifier = co_await options_.storage->retrieve(codeVerifierKey());
    }
    if (!verifier || verifier->isEmpty()) throw AuthError::pkceVerifierMissing();
    AuthSession session =
        co_await postToken(QString::fromLatin1("pkce"), pkceBody(authCode, QString::fromUtf8(*verifier)));
    co_await adopt(session);
    {
        auto guard = co_await storageMutex_.lock();
        co_await options_.storage->remove(codeVerifierKey());
    }
    co_return session;
}

QCoro::Task<AuthSession> SupabaseAuthClient::setSession(QString accessToken, QString refreshToken) {
    auto self = shared_from_this();
    co_await ensureLoaded();
    const std::optional<qint64> expiresAt = jwtExpiry(accessToken);
    if (!expiresAt) throw AuthError::invalidToken();
    AuthSession session;
    if (*expiresAt <= nowSeconds()) {
        session = co_await postToken(QString::fromLatin1("refresh_token"), refreshBody(refreshToken));
    } else {
        session.user = co_await fetchUser(accessToken);
        session.accessToken = accessToken;
        session.refreshToken = refreshToken;
        session.expiresAt = *expiresAt;
        session.expiresIn = *expiresAt - nowSeconds();
    }
    co_await adopt(session);
    co_return session;
}

// ---- sign-out and user ---------------------------------------------------------------------------

QCoro::Task<void> SupabaseAuthClient::signOut(SignOutScope scope) {
    auto self = shared_from_this();
    co_await ensureLoaded();
    const std::optional<AuthSession> ending = current_;
    current_.reset();
    ++generation_;
    co_await persist();
    {
        auto guard = co_await storageMutex_.lock();
        co_await options_.storage->remove(codeVerifierKey());
    }
    if (!ending) co_return;

    // An expired token cannot end the session at the service; renew it once for that.
    QString token = ending->accessToken;
    if (!isFresh(*ending)) {
        try {
            const AuthSession renewed =
                co_await postToken(QString::fromLatin1("refresh_token"), refreshBody(ending->refreshToken));
            token = renewed.accessToken;
        } catch (...) {
            logFailure("token renewal before sign-out"); // the stale token still asks the service
        }
    }
    try {
        co_await call(Method::post, QString::fromLatin1("logout"),
                      queryOf(QString::fromLatin1("scope"), toString(scope)), std::nullopt, token);
    } catch (const AuthError& e) {
        if (e.kind() == AuthError::Kind::api && isSessionGone(e.status())) co_return;
        throw;
    }
}

QCoro::Task<AuthUser> SupabaseAuthClient::user() {
    auto self = shared_from_this();
    const AuthSession current = co_await session();
    co_return co_await fetchUser(current.accessToken);
}

} // namespace ostrel
