// Our sign-in client against the fake sign-in service on 127.0.0.1.

#include "AccountTestSupport.h"

#include "account/Pkce.h"
#include "account/SupabaseAuthClient.h"
#include "foundation/URLError.h"
#include "runtime/Clock.h"
#include "support/account/FakeAuthService.h"

#include <QJsonDocument>
#include <QUrlQuery>

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;
using Response = ScriptedHttpServer::Response;

namespace {

const QString kSessionKey = QStringLiteral("supabase.auth.supabase.auth.token");
const QString kVerifierKey = QStringLiteral("supabase.auth.supabase.auth.token-code-verifier");

class AuthClientTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        clock = std::make_shared<ManualClock>();
        ServiceRegistry::instance().install<Clock>(clock);
        alice = fake.addUser(QStringLiteral("alice@example.com"));
        client = makeClient();
    }

    std::shared_ptr<SupabaseAuthClient> makeClient() {
        SupabaseAuthClient::Options options;
        options.storage = std::make_shared<AuthSessionStorage>(QStringLiteral("supabase.auth."), secrets);
        return SupabaseAuthClient::create(fake.baseURL(), fake.anonKey(), options);
    }

    template <class T>
    std::shared_ptr<TaskRun<T>> run(std::function<QCoro::Task<T>()> f) {
        auto r = startTask(std::move(f));
        EXPECT_TRUE(r->waitFinished(10s));
        return r;
    }

    AuthSession signIn() {
        auto url = run<QUrl>([&] {
            return client->getOAuthSignInURL(OAuthProvider::google, QUrl(QStringLiteral("ostrel://auth/callback")));
        });
        const QString code = fake.authorize(*url->value, alice);
        auto session = run<AuthSession>([&] { return client->exchangeCodeForSession(code); });
        session->rethrow();
        return *session->value;
    }

    std::optional<AuthSession> stored() const {
        auto it = secrets->values.constFind(kSessionKey);
        if (it == secrets->values.constEnd()) return std::nullopt;
        return AuthSession::fromJson(QJsonDocument::fromJson(*it).object());
    }

    FakeAuthService fake;
    std::shared_ptr<ManualClock> clock;
    FakeAuthService::User alice;
    std::shared_ptr<SupabaseAuthClient> client;
};

AuthError::Kind kindOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const AuthError& error) {
        return error.kind();
    } catch (...) {
    }
    ADD_FAILURE() << "not an AuthError";
    return AuthError::Kind::invalidResponse;
}

} // namespace

TEST(Pkce, ChallengeIsS256OfTheVerifier) {
    // The example of the PKCE standard.
    EXPECT_EQ(pkce::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    const QString a = pkce::generateVerifier();
    EXPECT_EQ(a.size(), 86);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(a).hasMatch());
    EXPECT_NE(a, pkce::generateVerifier());
}

TEST(Pkce, ExpiryClaimsThatAreNoTimeAreRefused) {
    auto jwt = [](const QByteArray& payload) {
        const auto part = [](const QByteArray& b) {
            return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        return QString::fromLatin1(part(R"({"alg":"HS256"})") + '.' + part(payload) + ".c2ln");
    };
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {R"({"exp":1700000000})", 1700000000},     {R"({"exp":1700000000.75})", 1700000000},
        {R"({"exp":253402300799})", 253402300799}, {R"({"exp":253402300800})", std::nullopt},
        {R"({"exp":1e300})", std::nullopt},        {R"({"exp":-1e300})", std::nullopt},
        {R"({"exp":-5})", std::nullopt},           {R"({"exp":"1700000000"})", std::nullopt},
    };
    for (const auto& [payload, expected] : cases) {
        SCOPED_TRACE(payload);
        EXPECT_EQ(jwtExpiry(jwt(payload)), expected);
    }
}

TEST(AuthSessionCoding, LifetimesThatOverflowAreRefused) {
    const QJsonObject user{{QStringLiteral("id"), QStringLiteral("5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEEFFFF")}};
    auto reply = [&](const char* key, double value) {
        return QJsonObject{{QStringLiteral("access_token"), QStringLiteral("a")},
                           {QStringLiteral("refresh_token"), QStringLiteral("r")},
                           {QStringLiteral("user"), user},
                           {QString::fromLatin1(key), value}};
    };
    constexpr qint64 now = 1700000000;
    EXPECT_EQ(AuthSession::fromTokenReply(reply("expires_in", 3600), now).expiresAt, now + 3600);
    EXPECT_EQ(AuthSession::fromTokenReply(reply("expires_at", 1700003600), now).expiresAt, 1700003600);
    const std::pair<const char*, double> refused[] = {
        {"expires_in", 9.2e18}, // in range of the type, but now + it overflows
        {"expires_in", 1e300},  {"expires_in", -60}, {"expires_at", 9.2e18}, {"expires_at", -1},
    };
    for (const auto& [key, value] : refused) {
        SCOPED_TRACE(std::string(key) + " " + std::to_string(value));
        EXPECT_THROW(AuthSession::fromTokenReply(reply(key, value), now), DecodingError);
    }
    QJsonObject stored = AuthSession::fromTokenReply(reply("expires_in", 3600), now).toJson();
    stored.insert(QStringLiteral("expires_at"), 9.2e18);
    EXPECT_THROW(AuthSession::fromJson(stored), DecodingError);
}

TEST(Pkce, JwtExpiryIsAFiniteNumberOfSeconds) {
    const auto jwt = [](const char* payload) {
        return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") +
               QString::fromLatin1(
                   QByteArray(payload).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
               QStringLiteral(".c2ln");
    };
    const std::pair<QString, std::optional<qint64>> cases[] = {
        {jwt(R"({"exp":1800000000})"), 1800000000},
        {jwt(R"({"exp":1800000000.9})"), 1800000000},
        {jwt(R"({"exp":"1800000000"})"), std::nullopt},
        {jwt(R"({"exp":1e300})"), std::nullopt},
        {jwt(R"({"exp":-1e19})"), std::nullopt},
        {jwt(R"({"sub":"x"})"), std::nullopt},
        {jwt("[1]"), std::nullopt},
        {QStringLiteral("a.b"), std::nullopt},
        {QStringLiteral("a.%%%.c"), std::nullopt},
    };
    for (const auto& [token, expiry] : cases) EXPECT_EQ(jwtExpiry(token), expiry) << token.toStdString();
}

TEST_F(AuthClientTest, BrowserSignInProvesTheKeptVerifier) {
    auto url = run<QUrl>([&] {
        return client->getOAuthSignInURL(OAuthProvider::google, QUrl(QStringLiteral("ostrel://auth/callback")));
    });
    ASSERT_TRUE(url->value);
    const QUrlQuery query(*url->value);
    EXPECT_EQ(url->value->path(), QStringLiteral("/auth/v1/authorize"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("provider")), QStringLiteral("google"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
              QStringLiteral("ostrel://auth/callback"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("s256"));
    ASSERT_TRUE(secrets->values.contains(kVerifierKey));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge")),
              pkce::challenge(QString::fromUtf8(secrets->values.value(kVerifierKey))));

    const QString code = fake.authorize(*url->value, alice);
    auto session = run<AuthSession>([&] { return client->exchangeCodeForSession(code); });
    session->rethrow();
    EXPECT_EQ(session->value->user.id, alice.id);
    EXPECT_EQ(session->value->user.email, alice.email);
    EXPECT_EQ(stored(), *session->value);
    EXPECT_FALSE(secrets->values.contains(kVerifierKey));
    const auto token = fake.requests(QStringLiteral("/auth/v1/token")).first();
    EXPECT_EQ(token.header("apikey"), fake.anonKey().toUtf8());
    EXPECT_EQ(FakeAuthService::queryValue(token, QStringLiteral("grant_type")), QStringLiteral("pkce"));
}

TEST_F(AuthClientTest, CodeOfAnotherFlowOrWithoutVerifierIsRefused) {
    // A code issued for someone else's challenge does not pass our verifier.
    run<QUrl>([&] {
        return client->getOAuthSignInURL(OAuthProvider::apple, QUrl(QStringLiteral("ostrel://auth/callback")));
    });
    const QString foreign = fake.authorize(QUrl(QStringLiteral("http://x/authorize?code_challenge=%1")
                                                    .arg(pkce::challenge(QStringLiteral("their-verifier")))),
                                           alice);
    auto refused = run<AuthSession>([&] { return client->exchangeCodeForSession(foreign); });
    EXPECT_EQ(kindOf(refused->error), AuthError::Kind::api);
    EXPECT_FALSE(stored());

    // No sign-in of ours waiting: nothing is sent.
    secrets->values.remove(kVerifierKey);
    const int before = fake.requestCount(QStringLiteral("/auth/v1/token"));
    auto none = run<AuthSession>([&] { return client->exchangeCodeForSession(QStringLiteral("code-x")); });
    EXPECT_EQ(kindOf(none->error), AuthError::Kind::pkceVerifierMissing);
    EXPECT_EQ(fake.requestCount(QStringLiteral("/auth/v1/token")), before);
}

TEST_F(AuthClientTest, EmailLinkCarriesAChallengeAndItsCodeSignsIn) {
    auto sent = run<void>([&] {
        return client->signInWithOTP(QStringLiteral("bob@example.com"), QUrl(QStringLiteral("ostrel://auth/callback")));
    });
    sent->rethrow();
    const auto otp = fake.requests(QStringLiteral("/auth/v1/otp")).first();
    const QJsonObject body = QJsonDocument::fromJson(otp.body).object();
    EXPECT_EQ(body.value(QStringLiteral("email")).toString(), QStringLiteral("bob@example.com"));
    EXPECT_EQ(body.value(QStringLiteral("create_user")), QJsonValue(true));
    EXPECT_EQ(FakeAuthService::queryValue(otp, QStringLiteral("redirect_to")),
              QStringLiteral("ostrel://auth/callback"));

    const auto code = fake.mailedCode(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(code);
    auto session = run<AuthSession>([&] { return client->exchangeCodeForSession(*code); });
    session->rethrow();
    EXPECT_EQ(session->value->user.email, QStringLiteral("bob@example.com"));
}

TEST_F(AuthClientTest, ConcurrentCallersShareOneRenewal) {
    const AuthSession first = signIn();
    // A fresh session is handed out without asking the service.
    auto fresh = run<AuthSession>([&] { return client->session(); });
    EXPECT_EQ(fresh->value->accessToken, first.accessToken);
    EXPECT_EQ(fake.requestCount(QStringLiteral("/auth/v1/token")), 1);

    clock->advance(std::chrono::seconds(3600));
    QList<std::shared_ptr<TaskRun<AuthSession>>> callers;
    for (int i = 0; i < 3; ++i) callers.append(startTask([&] { return client->session(); }));
    callers.append(startTask([&] { return client->refreshSession(); }));
    for (auto& c : callers) {
        ASSERT_TRUE(c->waitFinished(10s));
        c->rethrow();
    }
    EXPECT_EQ(fake.requestCount(QStringLiteral("/auth/v1/token")), 2); // the exchange and one renewal
    for (auto& c : callers) EXPECT_EQ(c->value->accessToken, callers.first()->value->accessToken);
    EXPECT_NE(callers.first()->value->accessToken, first.accessToken);
    EXPECT_EQ(stored(), *callers.first()->value);

    // The rotated token is the one spent next; the old one never again.
    auto again = run<AuthSession>([&] { return client->refreshSession(); });
    again->rethrow();
    EXPECT_EQ(fake.reusedRefreshTokens(), 0);
    EXPECT_FALSE(fake.isRefreshTokenLive(first.refreshToken));
}

TEST_F(AuthClientTest, StoredSessionOutlivesTheClient) {
    const AuthSession first = signIn();
    const int requests = int(fake.server().requests().size());
    client = makeClient();
    auto restored = run<AuthSession>([&] { return client->session(); });
    restored->rethrow();
    EXPECT_EQ(*restored->value, first);
    EXPECT_EQ(fake.server().requests().size(), requests);
}

TEST_F(AuthClientTest, PassingRenewalFailureKeepsTheSessionRefusalDropsIt) {
    signIn();
    clock->advance(std::chrono::seconds(3600));
    fake.server().enqueue(QStringLiteral("/auth/v1/token"),
                          Response::json(503, R"({"code":503,"error_code":"unexpected_failure","msg":"busy"})"));
    auto busy = run<AuthSession>([&] { return client->session(); });
    ASSERT_TRUE(busy->error);
    EXPECT_TRUE(SupabaseAuthClient::isRetryable(busy->error));
    EXPECT_TRUE(stored());

    auto retried = run<AuthSession>([&] { return client->session(); });
    retried->rethrow();

    clock->advance(std::chrono::seconds(3600));
    fake.server().enqueue(QStringLiteral("/auth/v1/token"),
                          Response::json(400, R"({"code":400,"error_code":"refresh_token_not_found","msg":"gone"})"));
    auto refused = run<AuthSession>([&] { return client->session(); });
    ASSERT_TRUE(refused->error);
    EXPECT_FALSE(SupabaseAuthClient::isRetryable(refused->error));
    EXPECT_FALSE(stored());
    auto after = run<AuthSession>([&] { return client->session(); });
    EXPECT_EQ(kindOf(after->error), AuthError::Kind::sessionMissing);
}

TEST_F(AuthClientTest, SignOutDropsTheStoredSessionWhateverTheServiceSays) {
    enum class Outcome { accepted, serverError, unreachable };
    for (Outcome outcome : {Outcome::accepted, Outcome::serverError, Outcome::unreachable}) {
        SCOPED_TRACE(int(outcome));
        const AuthSession session = signIn();
        run<QUrl>([&] {
            return client->getOAuthSignInURL(OAuthProvider::google, QUrl(QStringLiteral("ostrel://auth/callback")));
        });
        if (outcome == Outcome::serverError)
            fake.server().enqueue(QStringLiteral("/auth/v1/logout"), Response::json(500, R"({"msg":"down"})"));
        fake.setUnreachable(QStringLiteral("/auth/v1/logout"), outcome == Outcome::unreachable);
        auto out = run<void>([&] { return client->signOut(SignOutScope::global); });
        EXPECT_EQ(bool(out->error), outcome != Outcome::accepted);
        if (outcome == Outcome::unreachable) {
            EXPECT_TRUE(out->errorAs<URLError>());
        }
        EXPECT_FALSE(stored());
        EXPECT_FALSE(secrets->values.contains(kVerifierKey));
        const auto logout = fake.requests(QStringLiteral("/auth/v1/logout")).last();
        EXPECT_EQ(FakeAuthService::queryValue(logout, QStringLiteral("scope")), QStringLiteral("global"));
        EXPECT_EQ(logout.header("Authorization"), "Bearer " + session.accessToken.toUtf8());
        if (outcome == Outcome::accepted) {
            EXPECT_FALSE(fake.isRefreshTokenLive(session.refreshToken));
        }
        auto gone = run<AuthSession>([&] { return client->session(); });
        EXPECT_EQ(kindOf(gone->error), AuthError::Kind::sessionMissing);
    }
}

TEST_F(AuthClientTest, SignOutWithAnExpiredTokenRenewsItToEndTheSession) {
    const AuthSession session = signIn();
    clock->advance(std::chrono::seconds(7200));
    auto out = run<void>([&] { return client->signOut(SignOutScope::global); });
    out->rethrow();
    const auto logout = fake.requests(QStringLiteral("/auth/v1/logout")).last();
    EXPECT_NE(logout.header("Authorization"), "Bearer " + session.accessToken.toUtf8());
    EXPECT_EQ(fake.reusedRefreshTokens(), 0);
    EXPECT_FALSE(stored());
}

TEST_F(AuthClientTest, SetSessionFromTokens) {
    // A current access token is checked against the service and kept as given.
    const auto tokens = fake.issueTokens(alice);
    auto current = run<AuthSession>([&] { return client->setSession(tokens.accessToken, tokens.refreshToken); });
    current->rethrow();
    EXPECT_EQ(current->value->accessToken, tokens.accessToken);
    EXPECT_EQ(current->value->user.id, alice.id);
    EXPECT_EQ(fake.requests(QStringLiteral("/auth/v1/user")).last().header("Authorization"),
              "Bearer " + tokens.accessToken.toUtf8());
    EXPECT_EQ(stored(), *current->value);

    // An expired one is renewed with the refresh token that came with it.
    const auto old = fake.issueTokens(alice, -60);
    auto renewed = run<AuthSession>([&] { return client->setSession(old.accessToken, old.refreshToken); });
    renewed->rethrow();
    EXPECT_NE(renewed->value->accessToken, old.accessToken);
    EXPECT_FALSE(fake.isRefreshTokenLive(old.refreshToken));

    // Not a JWT, or one the service does not know: refused, and the kept session stays.
    auto garbage = run<AuthSession>([&] { return client->setSession(QStringLiteral("nope"), QStringLiteral("r")); });
    EXPECT_EQ(kindOf(garbage->error), AuthError::Kind::invalidToken);
    const qint64 later = clock->now().toSecsSinceEpoch() + 600;
    auto unknown = run<AuthSession>(
        [&] { return client->setSession(FakeAuthService::jwtWithExpiry(later), QStringLiteral("r")); });
    EXPECT_EQ(kindOf(unknown->error), AuthError::Kind::api);
    EXPECT_EQ(stored(), *renewed->value);
}

TEST(SupabaseAuthClient, RetryableFailures) {
    auto api = [](int status, const char* body) {
        HTTPResponse r;
        r.statusCode = status;
        return std::make_exception_ptr(AuthError::api(r, body));
    };
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool retryable;
    };
    const Case cases[] = {
        {"transport", std::make_exception_ptr(URLError(QNetworkReply::ConnectionRefusedError)), true},
        {"503", api(503, "{}"), true},
        {"429 rate limit", api(429, R"({"error_code":"over_request_rate_limit"})"), true},
        {"408 time-out code", api(408, R"({"error_code":"request_timeout"})"), true},
        {"older reply form", api(400, R"({"error":"unexpected_failure"})"), true},
        {"400 session_not_found", api(400, R"({"error_code":"session_not_found"})"), false},
        {"429 without a code", api(429, "too many"), false},
        {"no session", std::make_exception_ptr(AuthError::sessionMissing()), false},
        {"other error", std::make_exception_ptr(Error(QStringLiteral("x"))), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SupabaseAuthClient::isRetryable(c.error), c.retryable);
    }
}
