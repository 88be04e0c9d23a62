#pragma once
// The application's sign-in session: restores the stored session at launch, starts the browser
// and e-mail sign-ins, completes them from the callback "ostrel://auth/callback", signs out and
// hands the current access token to the backend client. Publishes whether (and who) is signed
// in and announces a restore, a sign-in and a sign-out with notifications on the default center.
//
// A callback is taken only when it is exactly "ostrel://auth/callback". Both sign-ins are PKCE
// code flows: a callback completes one only with the code of the sign-in that is pending, proved
// by the verifier this installation keeps for it (also across a relaunch, until it completes or
// the user signs out). A callback that carries tokens is refused and logged, and so is a code when
// no sign-in is pending. So no other program or web page can sign the user into an account of
// its choosing.
//
// A build without a sign-in service runs signed out: every check answers `missing`, sign-ins
// fail with SignInNotConfiguredError, and configurationProblem() says why. Main actor only.

#include "account/AuthModels.h"
#include "account/SessionState.h"
#include "account/SupabaseAuthClient.h"
#include "foundation/SupabaseConfig.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class AppLogger;
class LaunchTelemetryCoordinator;
class NotificationCenter;
class SecretStore;
class Workspace;

// A sign-in was asked for in a build that names no sign-in service.
class SignInNotConfiguredError : public Error {
public:
    explicit SignInNotConfiguredError(SupabaseConfig::Problem problem);
    SupabaseConfig::Problem problem() const { return problem_; }

private:
    SupabaseConfig::Problem problem_;
};

class SupabaseManager : public ObservableObject {
    Q_OBJECT
public:
    static inline const QString didRestoreSessionNotification = QStringLiteral("com.ostrel.didRestoreSession");
    static inline const QString didSignInNotification = QStringLiteral("com.ostrel.didSignIn");
    static inline const QString didSignOutNotification = QStringLiteral("com.ostrel.didSignOut");
    static inline const QString sessionExpiredNotification = QStringLiteral("com.ostrel.sessionExpired");
    static inline const QString callbackURL = QStringLiteral("ostrel://auth/callback");
    static inline const QString storageKeyPrefix = QStringLiteral("supabase.auth.");
    // How long one exchange with the sign-in service may take, unless the options say otherwise.
    static constexpr Clock::Duration authRequestTimeout = std::chrono::seconds(60);

    // Unset members fall back to the shared services.
    struct Dependencies {
        // The configuration to build the client from; SupabaseConfig's shared one when unset.
        std::optional<SupabaseConfig::Loaded> config;
        // Where the client keeps its session; SecretStore::shared() when null.
        std::shared_ptr<SecretStore> secrets;
        // Options of the client (storage is set by the manager).
        std::optional<SupabaseAuthClient::Options> clientOptions;
        std::function<LaunchTelemetryCoordinator&()> launchTelemetry;
        std::function<AppLogger&()> logger;
        std::function<Workspace&()> workspace;
        NotificationCenter* center = nullptr;
        Clock* clock = nullptr;
    };

    // Builds the client and starts the launch restore (on a later turn of the main loop).
    SupabaseManager();
    explicit SupabaseManager(Dependencies dependencies);
    ~SupabaseManager() override;

    // The process's manager, made on first use; it is also installed as the session that
    // crash reporting reads and as the backend's access-token provider.
    static SupabaseManager& shared();
    // Installs this manager as SignInSession and BackendSessionProvider (held weakly).
    void installAsSessionProvider();

    Published<bool> isAuthenticated{this, false};
    Published<std::optional<AuthUser>> currentUser{this, std::nullopt};
    // The signed-in session's quota record, absent until a quota check has loaded one.
    Published<std::optional<QJsonObject>> quota{this, std::nullopt};

    bool initialSessionCheckCompleted() const { return initialSessionCheckCompleted_; }
    // The signed-in user's id as upper-case UUID text.
    std::optional<QString> currentUserID() const;
    // The sign-in client; null in a build without a sign-in service.
    std::shared_ptr<SupabaseAuthClient> client() const { return client_; }
    // Why there is no client; nullopt when there is one.
    std::optional<SupabaseConfig::Problem> configurationProblem() const { return configurationProblem_; }
    // True from a started sign-in until it completes or the user signs out.
    bool isSignInPending() const { return signInPending_; }

    // Returns when the launch restore has ended or `timeout` has passed, whichever is first.
    // The restore is never cancelled by a time-out. Never fails.
    QCoro::Task<void> awaitInitialSessionCheck(Clock::Duration timeout);
    // After the launch restore: the published state. Before: the restore's own result, shared
    // by every caller.
    QCoro::Task<SessionState> sessionState();
    // `authenticated(currentUser)` when signed in, else `missing`.
    SessionState currentSessionState() const;

    // Opens the provider's sign-in page in the browser; completes later through the callback.
    QCoro::Task<void> signIn(OAuthProvider provider);
    // Asks the service to mail a sign-in link; completes later through the callback.
    QCoro::Task<void> signIn(QString email);
    // Completes the pending sign-in from the callback URL's code. A callback with tokens in its
    // fragment or query is refused ("auth_callback_refused"); anything else is ignored. Never
    // fails. Takes the URL's text as received: its fragment is read from that text, before any
    // URL parser rewrites it.
    QCoro::Task<void> handleAuthCallback(QString callback);
    // Signs out at the service (all sessions) and here; here even when the service fails.
    QCoro::Task<void> signOut();
    // The access token of the client's current session, renewed when due; nullopt on any failure.
    QCoro::Task<std::optional<QString>> currentSession();

    // Whether a failed session check may pass by itself (transport errors, service statuses
    // of 500 and above, and the service's time-out and rate-limit codes).
    static bool isNetworkError(const std::exception_ptr& error);

private:
    TaskHandle<SessionState> startRestore();
    QCoro::Task<SessionState> restoreInitialSession();
    QCoro::Task<void> exchangeAuthCode(QString code);
    void logRefusedCallback(const QString& reason);
    void handleSessionExpired();
    void markInitialSessionCheckCompleted();
    void completeSignIn(const AuthUser& user, const QString& authMethod);
    void forgetTelemetryIdentity();

    LaunchTelemetryCoordinator& launchTelemetry() const;
    AppLogger& logger() const;
    NotificationCenter& center() const;
    Clock& clock() const;
    Workspace& workspace() const;

    Dependencies deps_;
    std::shared_ptr<SupabaseAuthClient> client_;
    std::optional<SupabaseConfig::Problem> configurationProblem_;
    bool initialSessionCheckCompleted_ = false;
    std::optional<TaskHandle<SessionState>> initialSessionRestoreTask_;
    bool signInPending_ = false;
};

} // namespace ostrel
