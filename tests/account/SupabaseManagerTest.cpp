// The sign-in session manager against the fake sign-in service: launch restore, callbacks,
// sign-out, session expiry and what it hands to the layers below.

#include "AccountTestSupport.h"

#include "account/SupabaseManager.h"
#include "foundation/Sha256.h"
#include "foundation/SignInSession.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Clock.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "support/account/FakeAuthService.h"
#include "transport/BackendSessionProvider.h"

#include <QFile>
#include <QJsonDocument>

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;
using Response = ScriptedHttpServer::Response;

namespace {

const QString kSessionKey = QStringLiteral("supabase.auth.supabase.auth.token");
const QString kToken = QStringLiteral("/auth/v1/token");
const QString kUser = QStringLiteral("/auth/v1/user");

class ManagerTest : public AccountTest {
public: // the cases' lambdas reach the fake through the fixture
    void SetUp() override {
        AccountTest::SetUp();
        clock = std::make_shared<ManualClock>();
        ServiceRegistry::instance().install<Clock>(clock);
        alice = fake.addUser(QStringLiteral("alice@example.com"));
        for (const QString& name : {SupabaseManager::didRestoreSessionNotification,
                                    SupabaseManager::didSignInNotification, SupabaseManager::didSignOutNotification})
            center.addObserver(name, nullptr, [this](const Notification& n) { posted.append(n.name); });
    }
    void TearDown() override {
        manager.reset();
        AccountTest::TearDown();
    }

    SupabaseManager::Dependencies dependencies(std::optional<SupabaseConfig::Loaded> config = std::nullopt) {
        SupabaseManager::Dependencies deps;
        deps.config =
            config ? *config : SupabaseConfig::Loaded{SupabaseConfig{fake.baseURL(), fake.anonKey()}, std::nullopt};
        deps.secrets = secrets;
        deps.launchTelemetry = [this]() -> LaunchTelemetryCoordinator& { return *telemetry; };
        deps.logger = [this]() -> AppLogger& { return *logger; };
        deps.workspace = [this]() -> Workspace& { return desktop.workspace(); };
        deps.center = &center;
        return deps;
    }
    // A manager whose launch restore has ended.
    SupabaseManager& launch(std::optional<SupabaseConfig::Loaded> config = std::nullopt) {
        manager = std::make_unique<SupabaseManager>(dependencies(config));
        EXPECT_TRUE(waitUntil([&] { return manager->initialSessionCheckCompleted(); }));
        return *manager;
    }

    // A session for alice in the secret store, as an earlier run left it.
    void storeSession() {
        SupabaseAuthClient::Options options;
        options.storage = std::make_shared<AuthSessionStorage>(QStringLiteral("supabase.auth."), secrets);
        auto client = SupabaseAuthClient::create(fake.baseURL(), fake.anonKey(), options);
        auto url = startTask(
            [&] { return client->getOAuthSignInURL(OAuthProvider::google, QUrl(SupabaseManager::callbackURL)); });
        ASSERT_TRUE(url->waitFinished());
        const QString code = fake.authorize(*url->value, alice);
        auto session = startTask([&] { return client->exchangeCodeForSession(code); });
        ASSERT_TRUE(session->waitFinished());
        session->rethrow();
    }

    // Starts a browser sign-in, so a callback is expected.
    QUrl startSignIn() {
        auto started = startTask([&] { return manager->signIn(OAuthProvider::google); });
        EXPECT_TRUE(started->waitFinished());
        started->rethrow();
        return desktop.openedURLs().isEmpty() ? QUrl() : desktop.openedURLs().last();
    }
    void callback(const QString& url) {
        auto run = startTask([&] { return manager->handleAuthCallback(url); });
        ASSERT_TRUE(run->waitFinished());
        run->rethrow();
    }

    QString userHash() const { return sha256HexPrefix(uuidUpper(alice.id), 12); }

    FakeAuthService fake;
    std::shared_ptr<ManualClock> clock;
    FakeAuthService::User alice;
    SimDesktop desktop;
    NotificationCenter center;
    QStringList posted;
    std::unique_ptr<SupabaseManager> manager;
};

} // namespace

TEST_F(ManagerTest, LaunchRestoreFindsTheStoredSession) {
    storeSession();
    const int requests = int(fake.server().requests().size());
    SupabaseManager& m = launch();

    EXPECT_TRUE(m.isAuthenticated.get());
    EXPECT_EQ(m.currentUserID(), uuidUpper(alice.id));
    EXPECT_EQ(posted, QStringList{SupabaseManager::didRestoreSessionNotification});
    EXPECT_EQ(fake.server().requests().size(), requests); // a fresh stored session needs no call

    const auto records = logRecords(QStringLiteral("auth_session_restored"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value(QStringLiteral("user_hash_prefix")).toString(), userHash());
    EXPECT_EQ(userHash().size(), 12);
    EXPECT_EQ(records[0].keys(), (QStringList{QStringLiteral("event"), QStringLiteral("level"), QStringLiteral("ts"),
                                              QStringLiteral("user_hash_prefix")}));

    EXPECT_EQ(sink->user, uuidUpper(alice.id));
    ASSERT_TRUE(telemetry->pendingIdentityBind); // the launch event has not gone out yet
    EXPECT_EQ(telemetry->pendingIdentityBind->reason, LaunchTelemetryCoordinator::BindReason::sessionRestore);

    auto state = startTask([&] { return m.sessionState(); });
    ASSERT_TRUE(state->finished); // answered from the published state, at once
    EXPECT_EQ(state->value->kind, SessionState::Kind::authenticated);
    EXPECT_EQ(state->value->user->id, alice.id);
}

TEST_F(ManagerTest, FailedRestoreSaysWhyOnceThenReadsMissing) {
    auto reply = [](Response r) { return [r](FakeAuthService& f) { f.server().enqueue(kToken, r); }; };
    struct Case {
        const char* name;
        std::function<void(FakeAuthService&)> renewal; // null: no stored session at all
        SessionState::Kind restored;
    };
    const Case cases[] = {
        {"nothing stored", nullptr, SessionState::Kind::missing},
        {"unreachable", [](FakeAuthService& f) { f.setUnreachable(kToken, true); }, SessionState::Kind::networkError},
        {"503", reply(Response::json(503, R"({"code":503,"msg":"down"})")), SessionState::Kind::networkError},
        {"429 rate limit", reply(Response::json(429, R"({"code":429,"error_code":"over_request_rate_limit"})")),
         SessionState::Kind::networkError},
        {"400 session_not_found", reply(Response::json(400, R"({"code":400,"error_code":"session_not_found"})")),
         SessionState::Kind::missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        secrets->values.clear();
        posted.clear();
        fake.setUnreachable(kToken, false);
        if (c.renewal) {
            storeSession();
            clock->advance(std::chrono::seconds(7200)); // renewal needed
            c.renewal(fake);
        }
        manager = std::make_unique<SupabaseManager>(dependencies());
        auto restore = startTask([&] { return manager->sessionState(); });
        ASSERT_TRUE(restore->waitFinished());
        EXPECT_EQ(restore->value->kind, c.restored);
        EXPECT_TRUE(manager->initialSessionCheckCompleted());
        EXPECT_FALSE(manager->isAuthenticated.get());
        EXPECT_FALSE(manager->currentUser.get());
        EXPECT_TRUE(posted.isEmpty());

        auto later = startTask([&] { return manager->sessionState(); });
        ASSERT_TRUE(later->finished);
        EXPECT_EQ(later->value->kind, SessionState::Kind::missing);
    }
    EXPECT_TRUE(logRecords(QStringLiteral("auth_session_restored")).isEmpty());
}

TEST_F(ManagerTest, ConcurrentSessionChecksShareOneRestore) {
    storeSession();
    clock->advance(std::chrono::seconds(7200));
    const int renewals = fake.requestCount(kToken);
    manager = std::make_unique<SupabaseManager>(dependencies());
    auto a = startTask([&] { return manager->sessionState(); });
    auto b = startTask([&] { return manager->sessionState(); });
    ASSERT_TRUE(a->waitFinished());
    ASSERT_TRUE(b->waitFinished());
    EXPECT_EQ(a->value->kind, SessionState::Kind::authenticated);
    EXPECT_EQ(b->value->kind, SessionState::Kind::authenticated);
    EXPECT_EQ(fake.requestCount(kToken), renewals + 1);
}

TEST_F(ManagerTest, WaitingForTheLaunchCheckEndsAtTheTimeOutAndTheRestoreGoesOn) {
    storeSession();
    clock->advance(std::chrono::seconds(7200));
    fake.setReplyDelay(300ms);
    manager = std::make_unique<SupabaseManager>(dependencies());

    auto wait = startTask([&] { return manager->awaitInitialSessionCheck(std::chrono::milliseconds(500)); });
    drainMain();
    EXPECT_FALSE(wait->finished);
    clock->advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(wait->waitFinished());
    EXPECT_FALSE(manager->initialSessionCheckCompleted());
    EXPECT_FALSE(manager->isAuthenticated.get());

    ASSERT_TRUE(waitUntil([&] { return manager->isAuthenticated.get(); }));
    EXPECT_EQ(posted, QStringList{SupabaseManager::didRestoreSessionNotification});
    auto again = startTask([&] { return manager->awaitInitialSessionCheck(std::chrono::milliseconds(500)); });
    EXPECT_TRUE(again->finished);
}

TEST_F(ManagerTest, WaitingEndsWithTheRestoreWhenItIsFaster) {
    manager = std::make_unique<SupabaseManager>(dependencies());
    auto wait = startTask([&] { return manager->awaitInitialSessionCheck(std::chrono::seconds(3)); });
    ASSERT_TRUE(wait->waitFinished());
    EXPECT_TRUE(manager->initialSessionCheckCompleted());
    EXPECT_EQ(clock->pendingTimerCount(), 0u); // the time-out was dropped
}

TEST_F(ManagerTest, CallbackForms) {
    struct Case {
        const char* name;
        std::function<QString(ManagerTest&, const QUrl& authorizeURL)> url;
        bool signsIn;
        const char* refused; // the logged reason, none: not refused
    };
    auto code = [](ManagerTest& t, const QUrl& u) { return t.fake.authorize(u, t.alice); };
    auto tokens = [](ManagerTest& t) {
        const auto tk = t.fake.issueTokens(t.alice);
        return QStringLiteral("access_token=%1&refresh_token=%2").arg(tk.accessToken, tk.refreshToken);
    };
    const Case cases[] = {
        {"the code of the pending sign-in",
         [&](ManagerTest& t, const QUrl& u) { return QStringLiteral("ostrel://auth/callback?code=") + code(t, u); },
         true, nullptr},
        {"tokens in the fragment", [&](ManagerTest& t, const QUrl&) { return "ostrel://auth/callback#" + tokens(t); },
         false, "tokens"},
        {"tokens in the query", [&](ManagerTest& t, const QUrl&) { return "ostrel://auth/callback?" + tokens(t); },
         false, "tokens"},
        {"a code with tokens beside it",
         [&](ManagerTest& t, const QUrl& u) {
             return QStringLiteral("ostrel://auth/callback?code=%1#%2").arg(code(t, u), tokens(t));
         },
         false, "tokens"},
        {"one token only, its name encoded",
         [&](ManagerTest& t, const QUrl& u) {
             return QStringLiteral("ostrel://auth/callback?code=%1#refresh%5Ftoken=x").arg(code(t, u));
         },
         false, "tokens"},
        {"a code without a value",
         [&](ManagerTest&, const QUrl&) { return QStringLiteral("ostrel://auth/callback?code"); }, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        secrets->values.clear();
        posted.clear();
        launch();
        const QUrl authorizeURL = startSignIn();
        const QString url = c.url(*this, authorizeURL);
        const int tokenBefore = fake.requestCount(kToken);
        const int userBefore = fake.requestCount(kUser);
        const qsizetype refusedBefore = logRecords(QStringLiteral("auth_callback_refused")).size();
        callback(url);
        EXPECT_EQ(manager->isAuthenticated.get(), c.signsIn);
        EXPECT_EQ(posted, c.signsIn ? QStringList{SupabaseManager::didSignInNotification} : QStringList());
        EXPECT_EQ(fake.requestCount(kUser) - userBefore, 0);
        EXPECT_EQ(fake.requestCount(kToken) - tokenBefore, c.signsIn ? 1 : 0);
        const auto refused = logRecords(QStringLiteral("auth_callback_refused"));
        ASSERT_EQ(refused.size() - refusedBefore, c.refused ? 1 : 0);
        if (c.refused) {
            EXPECT_EQ(refused.last().value(QStringLiteral("reason")).toString(), c.refused);
        }
    }
}

TEST_F(ManagerTest, SignInsLogTheirMethodAndBindTheUser) {
    launch();
    QUrl authorizeURL = startSignIn();
    EXPECT_EQ(desktop.openedURLs().size(), 1);
    callback(QStringLiteral("ostrel://auth/callback?code=") + fake.authorize(authorizeURL, alice));
    ASSERT_TRUE(manager->isAuthenticated.get());

    auto sent = startTask([&] { return manager->signIn(QStringLiteral("alice@example.com")); });
    ASSERT_TRUE(sent->waitFinished());
    sent->rethrow();
    callback(QStringLiteral("ostrel://auth/callback?code=") + *fake.mailedCode(QStringLiteral("alice@example.com")));

    const auto records = logRecords(QStringLiteral("auth_login_success"));
    ASSERT_EQ(records.size(), 2);
    for (const QJsonObject& r : records) {
        EXPECT_EQ(r.value(QStringLiteral("auth_method")).toString(), QStringLiteral("pkce_code_exchange"));
        EXPECT_EQ(r.value(QStringLiteral("user_hash_prefix")).toString(), userHash());
    }
    EXPECT_EQ(telemetry->pendingIdentityBind->reason, LaunchTelemetryCoordinator::BindReason::freshLogin);
    EXPECT_EQ(posted, (QStringList{SupabaseManager::didSignInNotification, SupabaseManager::didSignInNotification}));
}

TEST_F(ManagerTest, CallbacksNotOursOrUnaskedForAreIgnored) {
    launch();
    const auto tokens = fake.issueTokens(alice);
    const QString fragment =
        QStringLiteral("#access_token=%1&refresh_token=%2").arg(tokens.accessToken, tokens.refreshToken);
    const int before = int(fake.server().requests().size());

    // Nobody asked to sign in: a web page or another program cannot pick the account.
    callback(QStringLiteral("ostrel://auth/callback") + fragment);
    EXPECT_FALSE(manager->isAuthenticated.get());

    const QUrl authorizeURL = startSignIn();
    const int afterStart = int(fake.server().requests().size());
    const QString goodCode = QStringLiteral("?code=") + fake.authorize(authorizeURL, alice);
    for (const char* other : {"https://auth/callback", "ostrel://auth/other", "ostrel://evil/callback",
                              "ostrel://auth/callback/", "ostrel://user@auth/callback", "ostrel://auth:99/callback"}) {
        SCOPED_TRACE(other);
        callback(QString::fromLatin1(other) + goodCode);
        EXPECT_FALSE(manager->isAuthenticated.get());
    }
    EXPECT_EQ(fake.server().requests().size(), afterStart);
    EXPECT_EQ(before, afterStart);

    // A failed exchange ends silently and the sign-in stays pending.
    callback(QStringLiteral("ostrel://auth/callback?code=unknown"));
    EXPECT_FALSE(manager->isAuthenticated.get());
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_TRUE(logRecords(QStringLiteral("auth_login_success")).isEmpty());
    EXPECT_TRUE(manager->isSignInPending());

    // Once signed in, the same code replayed signs nothing in again.
    callback(QStringLiteral("ostrel://auth/callback") + goodCode);
    ASSERT_TRUE(manager->isAuthenticated.get());
    callback(QStringLiteral("ostrel://auth/callback") + goodCode);
    EXPECT_EQ(posted, QStringList{SupabaseManager::didSignInNotification});
}

// Login CSRF: while the user's own sign-in waits, a link crafted by someone else must not sign
// the user into the other person's account.
TEST_F(ManagerTest, HostileCallbacksDuringAPendingSignInChangeNothing) {
    const FakeAuthService::User mallory = fake.addUser(QStringLiteral("mallory@example.com"));
    launch();
    const QUrl ours = startSignIn();

    // Mallory's tokens, in the fragment or the query.
    const auto tokens = fake.issueTokens(mallory);
    const QString pair =
        QStringLiteral("access_token=%1&refresh_token=%2").arg(tokens.accessToken, tokens.refreshToken);
    callback(QStringLiteral("ostrel://auth/callback#") + pair);
    callback(QStringLiteral("ostrel://auth/callback?") + pair);
    // Mallory's code, from a sign-in she started with her own verifier.
    SupabaseAuthClient::Options options;
    options.storage =
        std::make_shared<AuthSessionStorage>(QStringLiteral("mallory."), std::make_shared<MemorySecretStore>());
    auto theirs = SupabaseAuthClient::create(fake.baseURL(), fake.anonKey(), options);
    auto theirURL =
        startTask([&] { return theirs->getOAuthSignInURL(OAuthProvider::google, QUrl(SupabaseManager::callbackURL)); });
    ASSERT_TRUE(theirURL->waitFinished());
    callback(QStringLiteral("ostrel://auth/callback?code=") + fake.authorize(*theirURL->value, mallory));

    EXPECT_FALSE(manager->isAuthenticated.get());
    EXPECT_EQ(manager->currentUser.get(), std::nullopt);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(fake.requestCount(kUser), 0);
    EXPECT_EQ(logRecords(QStringLiteral("auth_callback_refused")).size(), 2);

    // The user's own sign-in still completes, as alice.
    callback(QStringLiteral("ostrel://auth/callback?code=") + fake.authorize(ours, alice));
    EXPECT_EQ(manager->currentUserID(), uuidUpper(alice.id));
}

TEST_F(ManagerTest, EmailSignInWaitsForItsLink) {
    launch();
    auto sent = startTask([&] { return manager->signIn(QStringLiteral("alice@example.com")); });
    ASSERT_TRUE(sent->waitFinished());
    sent->rethrow();
    EXPECT_TRUE(manager->isSignInPending());
    EXPECT_FALSE(manager->isAuthenticated.get());
    callback(QStringLiteral("ostrel://auth/callback?code=") + *fake.mailedCode(QStringLiteral("alice@example.com")));
    EXPECT_TRUE(manager->isAuthenticated.get());

    // The service's refusal reaches the caller and changes nothing.
    fake.server().enqueue(QStringLiteral("/auth/v1/otp"),
                          Response::json(429, R"({"error_code":"over_email_send_rate_limit"})"));
    auto refused = startTask([&] { return manager->signIn(QStringLiteral("alice@example.com")); });
    ASSERT_TRUE(refused->waitFinished());
    EXPECT_TRUE(refused->errorAs<AuthError>());
    EXPECT_TRUE(manager->isAuthenticated.get());
}

TEST_F(ManagerTest, EmailLinkOpenedAfterARelaunchStillSignsIn) {
    // Nothing of ours waits: a code cannot even be tried, as no verifier is kept.
    launch();
    const int before = int(fake.server().requests().size());
    callback(QStringLiteral("ostrel://auth/callback?code=foreign"));
    EXPECT_FALSE(manager->isAuthenticated.get());
    EXPECT_EQ(fake.server().requests().size(), before);
    const auto refused = logRecords(QStringLiteral("auth_callback_refused"));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().value(QStringLiteral("reason")).toString(), QStringLiteral("no_pending_sign_in"));

    // The link is asked for, Ostrel quits, and the mail is opened later: the kept verifier
    // proves the code, so the link still signs in.
    auto sent = startTask([&] { return manager->signIn(QStringLiteral("alice@example.com")); });
    ASSERT_TRUE(sent->waitFinished());
    sent->rethrow();
    manager.reset();
    launch();
    EXPECT_FALSE(manager->isSignInPending());
    callback(QStringLiteral("ostrel://auth/callback?code=") + *fake.mailedCode(QStringLiteral("alice@example.com")));
    EXPECT_TRUE(manager->isAuthenticated.get());
    EXPECT_EQ(manager->currentUserID(), uuidUpper(alice.id));
    EXPECT_EQ(posted, QStringList{SupabaseManager::didSignInNotification});
}

TEST_F(ManagerTest, SignOutWithTheServiceUnreachableStillSignsOut) {
    storeSession();
    launch();
    ASSERT_TRUE(manager->isAuthenticated.get());
    posted.clear();
    fake.setUnreachable(QStringLiteral("/auth/v1/logout"), true);
    auto out = startTask([&] { return manager->signOut(); });
    ASSERT_TRUE(out->waitFinished());
    out->rethrow();
    EXPECT_FALSE(manager->isAuthenticated.get());
    EXPECT_FALSE(manager->currentUserID());
    EXPECT_EQ(posted, QStringList{SupabaseManager::didSignOutNotification});
    EXPECT_FALSE(secrets->values.contains(kSessionKey));
    EXPECT_FALSE(sink->user);
    EXPECT_FALSE(telemetry->pendingIdentityBind);
    auto token = startTask([&] { return manager->currentSession(); });
    ASSERT_TRUE(token->waitFinished());
    EXPECT_FALSE(*token->value);
}

TEST_F(ManagerTest, SessionExpiryClearsOnlyThePublishedState) {
    launch();
    center.post(SupabaseManager::sessionExpiredNotification);
    drainMain();
    EXPECT_FALSE(manager->isAuthenticated.get());
    manager.reset();

    storeSession();
    launch();
    ASSERT_TRUE(manager->isAuthenticated.get());
    posted.clear();
    center.post(SupabaseManager::sessionExpiredNotification);
    ASSERT_TRUE(waitUntil([&] { return !manager->isAuthenticated.get(); }));
    EXPECT_FALSE(manager->currentUser.get());
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_FALSE(sink->user);
    EXPECT_FALSE(telemetry->pendingIdentityBind);

    auto token = startTask([&] { return manager->currentSession(); });
    ASSERT_TRUE(token->waitFinished());
    EXPECT_TRUE(*token->value); // the client still has its session

    launch(); // the next launch tries the same stored session
    EXPECT_TRUE(manager->isAuthenticated.get());
}

TEST_F(ManagerTest, BuildWithoutSignInServiceRunsSignedOut) {
    SupabaseManager& m = launch(SupabaseConfig::Loaded{std::nullopt, SupabaseConfig::Problem::missingURL});
    EXPECT_FALSE(m.client());
    EXPECT_EQ(m.configurationProblem(), SupabaseConfig::Problem::missingURL);
    const auto records = logRecords(QStringLiteral("auth_not_configured"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value(QStringLiteral("reason")).toString(), QStringLiteral("missing_url"));

    auto state = startTask([&] { return m.sessionState(); });
    ASSERT_TRUE(state->finished);
    EXPECT_EQ(state->value->kind, SessionState::Kind::missing);
    auto signIn = startTask([&] { return m.signIn(OAuthProvider::apple); });
    ASSERT_TRUE(signIn->waitFinished());
    ASSERT_TRUE(signIn->errorAs<SignInNotConfiguredError>());
    // What the account page shows names this build's settings.
    EXPECT_EQ(signIn->errorAs<SignInNotConfiguredError>()->description(),
              QStringLiteral("Sign-in is not configured for this build: set the OSTREL_SUPABASE_URL and "
                             "OSTREL_SUPABASE_ANON_KEY build settings"));
    EXPECT_TRUE(desktop.openedURLs().isEmpty());
    auto token = startTask([&] { return m.currentSession(); });
    ASSERT_TRUE(token->waitFinished());
    EXPECT_FALSE(*token->value);
    auto out = startTask([&] { return m.signOut(); });
    ASSERT_TRUE(out->waitFinished());
    EXPECT_EQ(posted, QStringList{SupabaseManager::didSignOutNotification});
}

TEST_F(ManagerTest, InstalledAsTheSessionOfTheLayersBelow) {
    storeSession();
    launch().installAsSessionProvider();
    EXPECT_TRUE(SignInSession::shared().isAuthenticated());
    EXPECT_EQ(SignInSession::shared().currentUserID(), uuidUpper(alice.id));

    auto token = startTask([] { return BackendSessionProvider::current()->currentAccessToken(); });
    ASSERT_TRUE(token->waitFinished());
    ASSERT_TRUE(*token->value);
    EXPECT_EQ(**token->value, QJsonDocument::fromJson(secrets->values.value(kSessionKey))
                                  .object()
                                  .value(QStringLiteral("access_token"))
                                  .toString());

    manager.reset();
    EXPECT_FALSE(SignInSession::shared().isAuthenticated());
    auto none = startTask([] { return BackendSessionProvider::current()->currentAccessToken(); });
    ASSERT_TRUE(none->waitFinished());
    EXPECT_FALSE(*none->value);
}

TEST_F(ManagerTest, SessionLivesInTheSecretStoreNeverInTheDefaults) {
    const QString secretsPath = dir.path() + QStringLiteral("/config/Ostrel/secrets.json");
    SecretStore::install(std::make_shared<FileSecretStore>(secretsPath));
    auto deps = dependencies();
    deps.secrets = nullptr; // the shared store
    manager = std::make_unique<SupabaseManager>(deps);
    ASSERT_TRUE(waitUntil([&] { return manager->initialSessionCheckCompleted(); }));
    const QUrl authorizeURL = startSignIn();
    callback(QStringLiteral("ostrel://auth/callback?code=") + fake.authorize(authorizeURL, alice));
    ASSERT_TRUE(manager->isAuthenticated.get());
    auto token = startTask([&] { return manager->currentSession(); });
    ASSERT_TRUE(token->waitFinished());
    ASSERT_TRUE(*token->value);

    QFile secretsFile(secretsPath);
    ASSERT_TRUE(secretsFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(secretsFile.readAll()).object().contains(kSessionKey));
    EXPECT_EQ(secretsFile.permissions() &
                  ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::Permissions());
    for (const QString& key : UserDefaults::standard().dictionaryRepresentation().keys())
        EXPECT_FALSE(key.startsWith(QStringLiteral("supabase.auth."))) << key.toStdString();
    QFile defaultsFile(UserDefaults::standard().filePath());
    if (defaultsFile.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(defaultsFile.readAll().contains(token->value->value().toUtf8()));
    }
    for (const QJsonObject& record : logRecords())
        EXPECT_FALSE(QJsonDocument(record).toJson().contains(token->value->value().toUtf8()));

    // The next launch finds it there.
    manager = std::make_unique<SupabaseManager>(deps);
    ASSERT_TRUE(waitUntil([&] { return manager->initialSessionCheckCompleted(); }));
    EXPECT_EQ(manager->currentUserID(), uuidUpper(alice.id));
}

TEST_F(ManagerTest, IdentityBindingAfterTheLaunchEventIsReportedAtOnceAndOnce) {
    telemetry->hasEmittedLaunch = true;
    telemetry->bindIdentity(QStringLiteral("A"), LaunchTelemetryCoordinator::BindReason::freshLogin);
    telemetry->bindIdentity(QStringLiteral("B"), LaunchTelemetryCoordinator::BindReason::freshLogin);
    EXPECT_EQ(sink->events, QStringList{QStringLiteral("app_launch_identity_bound")});
    EXPECT_EQ(sink->user, QStringLiteral("B"));
    EXPECT_FALSE(telemetry->pendingIdentityBind);

    // A reporting client that is not running is left alone.
    sink->enabled = false;
    telemetry->forgetIdentity();
    EXPECT_EQ(sink->user, QStringLiteral("B"));
}
