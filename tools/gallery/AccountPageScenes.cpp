// The account page: signed out (plain, with the e-mail link sent and with an error), signing in
// under the overlay, signed in with the profile card, with local history to recover, and with a
// recovery confirmation open.

#include "Gallery.h"

#include "account/ActiveContext.h"
#include "account/IdentityState.h"
#include "account/NamespaceCoordinator.h"
#include "account/NamespaceProfileStore.h"
#include "account/RecoveryAvailabilityObserver.h"
#include "account/StorageMigrator.h"
#include "account/SupabaseManager.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"
#include "ui/pages/AccountRecoveryFocusCoordinator.h"
#include "ui/pages/AccountView.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace ostrel::gallery {
namespace {

const QUuid kUser = QUuid::fromString(u"5E7C9A10-AAAA-4BBB-8CCC-DDDDEEEE0A12"_s);

QCoro::Task<SessionState> noSession() { co_return SessionState::missing(); }
QCoro::Task<NamespaceCoordinator::ContextPointer> signedOutContext(quint64 generation) {
    co_return std::make_shared<SignedOutContext>(generation);
}

class ProfileContext final : public ActiveContext {
public:
    explicit ProfileContext(std::shared_ptr<NamespaceProfileStore> profile)
        : ActiveContext(profile->ns(), 1, u"user-gallery"_s) {
        profile_ = std::move(profile);
    }
};

// The services the page reads, each its own, signed out until a scene signs in.
struct AccountWorld {
    NotificationCenter center;
    std::unique_ptr<SupabaseManager> manager;
    std::unique_ptr<NamespaceCoordinator> coordinator;
    std::unique_ptr<IdentityStateStore> identity;
    std::unique_ptr<StorageMigrator> migrator;
    std::unique_ptr<RecoveryAvailabilityObserver> observer;
    std::unique_ptr<AccountRecoveryFocusCoordinator> focus;
    std::shared_ptr<HotkeyManager> hotkeys;

    explicit AccountWorld(Stage& stage) {
        SupabaseManager::Dependencies s;
        s.config = SupabaseConfig::Loaded{std::nullopt, SupabaseConfig::Problem::missingURL};
        s.center = &center;
        s.workspace = [&stage]() -> Workspace& { return stage.desktop().workspace(); };
        manager = std::make_unique<SupabaseManager>(s);
        NamespaceCoordinator::Dependencies d;
        d.contextFactory = [](Namespace, quint64 generation, std::shared_ptr<SupabaseAuthClient>) {
            return signedOutContext(generation);
        };
        d.supabaseClientProvider = [] { return std::shared_ptr<SupabaseAuthClient>(); };
        d.sessionStateProvider = [] { return noSession(); };
        d.hasEverLoggedInProvider = [] { return false; };
        d.currentUserProvider = [] { return std::optional<AuthUser>(); };
        d.center = &center;
        coordinator = std::make_unique<NamespaceCoordinator>(d);
        const QString root = applicationSupportRoot();
        QDir().mkpath(root);
        identity = std::make_unique<IdentityStateStore>(root, UserDefaults::standard());
        migrator = std::make_unique<StorageMigrator>(root, UserDefaults::standard());
        RecoveryAvailabilityObserver::Dependencies o;
        o.identityStateStore = identity.get();
        o.isAuthenticated = [this] { return manager->isAuthenticated.get(); };
        o.loadEntries = [this] { return migrator->loadRecoveryEntries(); };
        observer = std::make_unique<RecoveryAvailabilityObserver>(o);
        focus = std::make_unique<AccountRecoveryFocusCoordinator>();
        hotkeys = std::make_shared<HotkeyManager>(&UserDefaults::standard());
        stage.advance(0.1);
        coordinator->currentContext.set(nullptr);
    }

    void signIn(Stage& stage, bool legacy) {
        AuthUser user;
        user.id = kUser;
        user.email = u"dana.whitfield@example.com"_s;
        user.userMetadata = QJsonObject{{"full_name", "Dana Whitfield"}};
        manager->currentUser.set(user);
        manager->isAuthenticated.set(true);
        auto profile = std::make_shared<NamespaceProfileStore>(Namespace::user(kUser), user);
        coordinator->currentContext.set(std::make_shared<ProfileContext>(profile));
        QFile file(identity->identityStateURL());
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(
                           QJsonObject{{"knownAccountIDs", QJsonArray{kUser.toString(QUuid::WithoutBraces).toUpper()}},
                                       {"isLegacyInstall", legacy}})
                           .toJson());
        stage.advance(0.1);
    }

    AccountView* show(Stage& stage) {
        AccountViewState::Dependencies deps;
        deps.supabaseManager = manager.get();
        deps.coordinator = coordinator.get();
        deps.recoveryObserver = observer.get();
        deps.recoveryFocusCoordinator = focus.get();
        deps.migrator = migrator.get();
        deps.identityStateStore = identity.get();
        deps.hotkeys = hotkeys.get();
        deps.workspace = &stage.desktop().workspace();
        deps.websiteURL = u"https://ostrel.example"_s;
        auto* page = stage.own(new AccountView(deps, [](QWidget*, auto done) { done(std::nullopt); }));
        page->setWindowFlag(Qt::Window);
        page->resize(860, 900);
        page->move(40, 40);
        page->show();
        // The page task reads the migrator on its own queue: let it end before the scene sets
        // what it shows.
        const QDeadlineTimer deadline(5000);
        do {
            stage.advance(0.05);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } while (page->state().isLoading() && !deadline.hasExpired());
        stage.advance(0.1);
        return page;
    }
};

RecoveryEntry entry(const QString& id, qint64 items, qint64 bytes, bool claimed, const QDateTime& at) {
    RecoveryEntry e;
    e.id = id;
    e.itemCount = items;
    e.approximateBytes = bytes;
    e.createdAt = at;
    e.lastItemTimestamp = at;
    if (claimed) {
        e.promptState = RecoveryPromptState::claimed;
        e.claimedNamespace = Namespace::user(kUser).storageIdentifier();
        e.claimedAt = at.addDays(3);
        e.legacySourceDisposition = RecoverySourceDisposition::retained;
    }
    return e;
}

enum class SignedOut { plain, linkSent, failed, signingIn };

Shot signedOut(Stage& stage, SignedOut variant) {
    auto* world = stage.hold(std::make_shared<AccountWorld>(stage));
    AccountView* page = world->show(stage);
    AccountViewState& state = page->state();
    if (variant == SignedOut::linkSent || variant == SignedOut::failed) {
        state.showOTPField.set(true);
        state.emailForOTP.set(u"dana.whitfield@example.com"_s);
    }
    if (variant == SignedOut::linkSent) {
        state.otpSent.set(true);
        state.resendCountdown.set(42);
    }
    if (variant == SignedOut::failed) state.signInError.set(u"Failed to send magic link: Email rate limit exceeded"_s);
    if (variant == SignedOut::signingIn) {
        state.isSigningIn.set(true);
        state.signingInProvider.set(u"Google"_s);
    }
    stage.advance(0.2);
    return Shot{page};
}

enum class SignedIn { profile, recovery, confirmation };

Shot signedIn(Stage& stage, SignedIn variant) {
    auto* world = stage.hold(std::make_shared<AccountWorld>(stage));
    world->signIn(stage, variant != SignedIn::profile);
    AccountView* page = world->show(stage);
    AccountViewState& state = page->state();
    if (variant == SignedIn::profile) {
        state.userNameDraft.set(u"Dana W."_s);
        state.savedToast.set(true);
    } else {
        const QDateTime at = stage.clock().now().addDays(-40);
        const QList<RecoveryEntry> entries = {entry(u"legacy-00000000000000a1"_s, 1200, 48'300'000, false, at),
                                              entry(u"legacy-00000000000000b2"_s, 86, 2'400'000, true, at.addDays(-9))};
        state.recoveryEntries.set(entries);
        if (variant == SignedIn::recovery)
            state.recoveryActionError.set(u"Ostrel couldn\u2019t import that local history. Your old data is still "
                                          u"kept on this Mac."_s);
        else
            state.presentRecoveryDialog(AccountViewState::RecoveryDialogKind::deletePending, entries.first());
    }
    stage.advance(0.3);
    if (variant == SignedIn::confirmation && page->recoveryAlert()) {
        QMessageBox* alert = page->recoveryAlert();
        alert->move(page->geometry().center() - QPoint(alert->width() / 2, alert->height() / 2));
        return Shot{page, alert};
    }
    return Shot{page};
}

const GalleryScenes accountPageScenes{
    {"account.signed-out", "The account page signed out: the providers, the e-mail link and the consent line",
     [](Stage& stage) { return signedOut(stage, SignedOut::plain); }},
    {"account.signed-out-link-sent", "The e-mail link sent: the confirmation and the resend countdown",
     [](Stage& stage) { return signedOut(stage, SignedOut::linkSent); }},
    {"account.signed-out-error", "A failed e-mail request: the error line under the header",
     [](Stage& stage) { return signedOut(stage, SignedOut::failed); }},
    {"account.signing-in", "A provider sign-in under way: the overlay over the page",
     [](Stage& stage) { return signedOut(stage, SignedOut::signingIn); }},
    {"account.signed-in", "Signed in: the header, the profile card with an edited name saved, and sign-out",
     [](Stage& stage) { return signedIn(stage, SignedIn::profile); }},
    {"account.signed-in-recovery", "Local history to recover: a pending and an imported entry, and an error line",
     [](Stage& stage) { return signedIn(stage, SignedIn::recovery); }},
    {"account.recovery-confirmation", "The confirmation before deleting local history permanently",
     [](Stage& stage) { return signedIn(stage, SignedIn::confirmation); }},
};

} // namespace
} // namespace ostrel::gallery
