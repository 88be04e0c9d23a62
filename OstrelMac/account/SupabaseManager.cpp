#include "account/SupabaseManager.h"

#include "account/AuthCallback.h"
#include "account/AuthSessionStorage.h"
#include "account/SecretStore.h"
#include "foundation/AppLogger.h"
#include "foundation/LaunchTelemetryCoordinator.h"
#include "foundation/Sha256.h"
#include "foundation/SignInSession.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/AsyncChannel.h"
#include "runtime/ContextGuard.h"
#include "runtime/FailureLog.h"
#include "runtime/MainActor.h"
#include "runtime/NotificationCenter.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "transport/BackendSessionProvider.h"

#include <QPointer>
#include <QStringList>

namespace ostrel {

namespace {

// ---- the shared session, as the layers below see it ------------------------------------------------

class ManagerSignInSession final : public SignInSession {
public:
    explicit ManagerSignInSession(SupabaseManager* manager) : manager_(manager) {}
    bool isAuthenticated() const override { return manager_ && manager_->isAuthenticated.get(); }
    std::optional<QString> currentUserID() const override {
        return manager_ ? manager_->currentUserID() : std::nullopt;
    }
    QCoro::Task<void> awaitInitialSessionCheck(std::chrono::milliseconds timeout) override {
        QPointer<SupabaseManager> manager = manager_;
        if (manager) co_await manager->awaitInitialSessionCheck(timeout);
    }

private:
    QPointer<SupabaseManager> manager_;
};

class ManagerBackendSessionProvider final : public BackendSessionProvider {
public:
    explicit ManagerBackendSessionProvider(SupabaseManager* manager) : manager_(manager) {}
    QString backendBaseURL() const override { return SupabaseConfig::backendBaseURL(); }
    QCoro::Task<std::optional<QString>> currentAccessToken() override {
        assertMainThread();
        QPointer<SupabaseManager> manager = manager_;
        if (!manager) co_return std::nullopt;
        co_return co_await manager->currentSession();
    }

private:
    QPointer<SupabaseManager> manager_;
};

} // namespace

// ---- construction --------------------------------------------------------------------------------

SignInNotConfiguredError::SignInNotConfiguredError(SupabaseConfig::Problem problem)
    : Error(SupabaseConfig::kNotConfiguredMessage), problem_(problem) {}

SupabaseManager::SupabaseManager() : SupabaseManager(Dependencies()) {}

SupabaseManager::SupabaseManager(Dependencies dependencies) : deps_(std::move(dependencies)) {
    assertMainThread();
    const SupabaseConfig::Loaded config =
        deps_.config ? *deps_.config
                     : SupabaseConfig::Loaded{SupabaseConfig::shared(), SupabaseConfig::sharedProblem()};
    if (config.config) {
        SupabaseAuthClient::Options options;
        // No exchange may keep a sign-in waiting for ever: the page's overlay lasts as long.
        options.requestTimeout = authRequestTimeout;
        if (deps_.clientOptions) options = *deps_.clientOptions;
        options.storage = std::make_shared<AuthSessionStorage>(storageKeyPrefix, deps_.secrets);
        if (!options.clock) options.clock = deps_.clock;
        client_ = SupabaseAuthClient::create(config.config->supabaseURL, config.config->anonKey, std::move(options));
    } else {
        configurationProblem_ = config.problem.value_or(SupabaseConfig::Problem::missingURL);
        logger().log(AppLogger::Level::warn, AppLogger::Event::authNotConfigured,
                     {{QStringLiteral("reason"), toString(*configurationProblem_)}});
    }

    initialSessionRestoreTask_ = startRestore();

    QPointer<SupabaseManager> weak(this);
    center().addObserver(
        sessionExpiredNotification, this,
        [weak](const Notification&) {
            spawn([weak]() -> QCoro::Task<void> {
                if (weak) weak->handleSessionExpired();
                co_return;
            });
        },
        NotificationCenter::DeliverOn::main);
}

SupabaseManager::~SupabaseManager() = default;

SupabaseManager& SupabaseManager::shared() {
    bool created = false;
    SupabaseManager& manager = ServiceRegistry::instance().resolve<SupabaseManager>([&created] {
        created = true;
        return std::make_shared<SupabaseManager>();
    });
    if (created) manager.installAsSessionProvider();
    return manager;
}

void SupabaseManager::installAsSessionProvider() {
    SignInSession::install(std::make_shared<ManagerSignInSession>(this));
    BackendSessionProvider::install(std::make_shared<ManagerBackendSessionProvider>(this));
}

LaunchTelemetryCoordinator& SupabaseManager::launchTelemetry() const {
    return deps_.launchTelemetry ? deps_.launchTelemetry() : LaunchTelemetryCoordinator::shared();
}
AppLogger& SupabaseManager::logger() const { return deps_.logger ? deps_.logger() : AppLogger::shared(); }
NotificationCenter& SupabaseManager::center() const {
    return deps_.center ? *deps_.center : NotificationCenter::defaultCenter();
}
Clock& SupabaseManager::clock() const { return deps_.clock ? *deps_.clock : Clock::shared(); }
Workspace& SupabaseManager::workspace() const {
    return deps_.workspace ? deps_.workspace() : Platform::shared().workspace();
}

std::optional<QString> SupabaseManager::currentUserID() const {
    if (!currentUser.get()) return std::nullopt;
    return uuidUpper(currentUser.get()->id);
}

bool SupabaseManager::isNetworkError(const std::exception_ptr& error) { return SupabaseAuthClient::isRetryable(error); }

// ---- launch restore ------------------------------------------------------------------------------

TaskHandle<SessionState> SupabaseManager::startRestore() {
    QPointer<SupabaseManager> weak(this);
    return spawn([weak]() -> QCoro::Task<SessionState> {
        if (!weak) co_return SessionState::missing();
        co_return co_await weak->restoreInitialSession();
    });
}

QCoro::Task<SessionState> SupabaseManager::restoreInitialSession() {
    QPointer<SupabaseManager> guard(this);
    const ContextGuard alive(this);
    const std::shared_ptr<SupabaseAuthClient> client = client_;
    std::optional<AuthSession> session;
    std::exception_ptr failure;
    if (client) {
        try {
            session = co_await client->session();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    alive.check();

    SessionState result;
    if (session) {
        currentUser.set(session->user);
        isAuthenticated.set(true);
        const QString userID = uuidUpper(session->user.id);
        logger().log(AppLogger::Level::info, AppLogger::Event::authSessionRestored,
                     {{QStringLiteral("user_hash_prefix"), sha256HexPrefix(userID, 12)}});
        launchTelemetry().bindIdentity(userID, LaunchTelemetryCoordinator::BindReason::sessionRestore);
        center().post(didRestoreSessionNotification);
        if (!guard) co_return SessionState::authenticated(session->user);
        markInitialSessionCheckCompleted();
        result = SessionState::authenticated(session->user);
    } else {
        isAuthenticated.set(false);
        currentUser.set(std::nullopt);
        markInitialSessionCheckCompleted();
        result = failure && isNetworkError(failure) ? SessionState::networkError(failure) : SessionState::missing();
    }
    initialSessionRestoreTask_.reset();
    co_return result;
}

void SupabaseManager::markInitialSessionCheckCompleted() {
    if (initialSessionCheckCompleted_) return;
    initialSessionCheckCompleted_ = true;
}

QCoro::Task<SessionState> SupabaseManager::sessionState() {
    if (initialSessionCheckCompleted_) co_return currentSessionState();
    if (!initialSessionRestoreTask_) initialSessionRestoreTask_ = startRestore();
    const TaskHandle<SessionState> restore = *initialSessionRestoreTask_;
    std::optional<SessionState> state;
    try {
        state = co_await restore.value();
    } catch (...) {
        logFailure("session restore");
    }
    co_return state.value_or(SessionState::missing());
}

SessionState SupabaseManager::currentSessionState() const {
    if (isAuthenticated.get() && currentUser.get()) return SessionState::authenticated(*currentUser.get());
    return SessionState::missing();
}

QCoro::Task<void> SupabaseManager::awaitInitialSessionCheck(Clock::Duration timeout) {
    if (initialSessionCheckCompleted_) co_return;
    if (!initialSessionRestoreTask_) initialSessionRestoreTask_ = startRestore();
    const TaskHandle<SessionState> restore = *initialSessionRestoreTask_;

    // The first of the restore's end and the time-out wakes us; the other is dropped.
    AsyncChannel<int> done;
    spawn([restore, done]() -> QCoro::Task<void> {
        try {
            co_await restore.value();
        } catch (...) {
            logFailure("session restore");
        }
        done.send(0);
    });
    const TimerHandle timer = clock().after(timeout, nullptr, [done] { done.send(0); });
    co_await done.next();
    timer.cancel();
}

// ---- sign-in -------------------------------------------------------------------------------------

QCoro::Task<void> SupabaseManager::signIn(OAuthProvider provider) {
    if (!client_) throw SignInNotConfiguredError(*configurationProblem_);
    const ContextGuard alive(this);
    const std::shared_ptr<SupabaseAuthClient> client = client_;
    auto lookup = client->getOAuthSignInURL(provider, QUrl(callbackURL));
    const QUrl url = co_await alive(lookup);
    signInPending_ = true;
    workspace().openURL(url);
}

QCoro::Task<void> SupabaseManager::signIn(QString email) {
    if (!client_) throw SignInNotConfiguredError(*configurationProblem_);
    const ContextGuard alive(this);
    const std::shared_ptr<SupabaseAuthClient> client = client_;
    auto sending = client->signInWithOTP(email, QUrl(callbackURL), true);
    co_await alive(sending);
    signInPending_ = true;
}

QCoro::Task<void> SupabaseManager::handleAuthCallback(QString callback) {
    // Only our own callback.
    const std::optional<AuthCallback> parsed = AuthCallback::parse(callback);
    if (!parsed || !client_) co_return;

    // Tokens prove nothing about who asked for them: whoever can open this URL could sign the
    // user into an account of their choosing. So no callback that carries any is taken.
    if (parsed->carriesTokens) {
        logRefusedCallback(QStringLiteral("tokens"));
        co_return;
    }
    if (parsed->code) co_await exchangeAuthCode(*parsed->code);
}

QCoro::Task<void> SupabaseManager::exchangeAuthCode(QString code) {
    const ContextGuard alive(this);
    const std::shared_ptr<SupabaseAuthClient> client = client_;
    std::optional<AuthSession> session;
    try {
        session = co_await client->exchangeCodeForSession(code);
    } catch (const AuthError& error) {
        // No verifier is kept: no sign-in of ours waits, so the code is not even sent.
        if (error.kind() == AuthError::Kind::pkceVerifierMissing)
            logRefusedCallback(QStringLiteral("no_pending_sign_in"));
        else
            logFailure("sign-in code exchange");
    } catch (...) {
        logFailure("sign-in code exchange"); // the user sees no error: the sign-in just does not complete
    }
    alive.check();
    if (session) completeSignIn(session->user, QStringLiteral("pkce_code_exchange"));
}

void SupabaseManager::logRefusedCallback(const QString& reason) {
    logger().log(AppLogger::Level::warn, AppLogger::Event::authCallbackRefused, {{QStringLiteral("reason"), reason}});
}

void SupabaseManager::completeSignIn(const AuthUser& user, const QString& authMethod) {
    signInPending_ = false;
    currentUser.set(user);
    isAuthenticated.set(true);
    const QString userID = uuidUpper(user.id);
    logger().log(AppLogger::Level::info, AppLogger::Event::authLoginSuccess,
                 {{QStringLiteral("user_hash_prefix"), sha256HexPrefix(userID, 12)},
                  {QStringLiteral("auth_method"), authMethod}});
    launchTelemetry().bindIdentity(userID, LaunchTelemetryCoordinator::BindReason::freshLogin);
    center().post(didSignInNotification);
}

// ---- sign-out, expiry, token ---------------------------------------------------------------------

QCoro::Task<void> SupabaseManager::signOut() {
    const ContextGuard alive(this);
    const std::shared_ptr<SupabaseAuthClient> client = client_;
    if (client) {
        try {
            co_await client->signOut(SignOutScope::global);
        } catch (...) {
            // The stored session is gone already; the service's answer changes nothing here.
            logFailure("sign-out");
        }
    }
    alive.check();
    signInPending_ = false;
    currentUser.set(std::nullopt);
    isAuthenticated.set(false);
    forgetTelemetryIdentity();
    center().post(didSignOutNotification);
}

void SupabaseManager::handleSessionExpired() {
    if (!isAuthenticated.get()) return;
    currentUser.set(std::nullopt);
    isAuthenticated.set(false);
    forgetTelemetryIdentity();
}

void SupabaseManager::forgetTelemetryIdentity() { launchTelemetry().forgetIdentity(); }

QCoro::Task<std::optional<QString>> SupabaseManager::currentSession() {
    const std::shared_ptr<SupabaseAuthClient> client = client_;
    if (!client) co_return std::nullopt;
    std::optional<QString> token;
    try {
        token = (co_await client->session()).accessToken;
    } catch (...) {
        logFailure("access token lookup"); // no session: the request goes without a token
    }
    co_return token;
}

} // namespace ostrel
