// The account page against the fake sign-in service and a real storage migrator: signing in with
// a provider and by e-mail link, callbacks nobody asked for, the profile card, the local history
// kept from before accounts with its confirmations, the hotkey hold, and signing out.

#include "UiTestSupport.h"

#include "account/ActiveContext.h"
#include "account/IdentityState.h"
#include "account/NamespaceCoordinator.h"
#include "account/NamespaceProfileStore.h"
#include "account/RecoveryAvailabilityObserver.h"
#include "account/StateFileWriter.h"
#include "account/StorageMigrator.h"
#include "account/SupabaseManager.h"
#include "hotkeys/HotkeyManager.h"
#include "runtime/NotificationCenter.h"
#include "support/account/FakeAuthService.h"
#include "support/account/MemorySecretStore.h"
#include "support/runtime/AsyncTestSupport.h"
#include "support/runtime/TestSupport.h"
#include "ui/pages/AccountRecoveryFocusCoordinator.h"
#include "ui/pages/AccountView.h"
#include "ui/pages/AccountViewState.h"
#include "ui/parts/LocaleDateStyles.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;
using namespace Qt::StringLiterals;
using Kind = AccountViewState::RecoveryDialogKind;

namespace {

QCoro::Task<SessionState> noSession() { co_return SessionState::missing(); }
QCoro::Task<NamespaceCoordinator::ContextPointer> signedOutContext(quint64 generation) {
    co_return std::make_shared<SignedOutContext>(generation);
}

class ProfileContext final : public ActiveContext {
public:
    ProfileContext(std::shared_ptr<NamespaceProfileStore> profile, const QString& identity)
        : ActiveContext(profile->ns(), 7, identity) {
        profile_ = std::move(profile);
    }
};

// The disk, or a full one. The profile's queued writes read the switch on the queue's thread.
class SwitchableWriter final : public StateFileWriter {
public:
    void writeAtomically(const QString& path, const QByteArray& bytes) override {
        if (full) throw FileWriteError::outOfSpace(path);
        disk.writeAtomically(path, bytes);
    }
    std::atomic<bool> full{false};
    DiskStateFileWriter disk;
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString entryID(const QString& key) {
    return u"legacy-"_s +
           QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

class AccountViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + u"/support"_s;
        QDir().mkpath(root);
        defaults = std::make_unique<UserDefaults>(dir.path() + u"/defaults.json"_s);
        identity = std::make_unique<IdentityStateStore>(root, *defaults);
        identity->flush(); // its first state is on disk before the tests write theirs
        migrator = std::make_unique<StorageMigrator>(root, *defaults);
        alice = fake.addUser(u"alice@example.com"_s);

        NamespaceCoordinator::Dependencies d;
        d.contextFactory = [](Namespace, quint64 generation, std::shared_ptr<SupabaseAuthClient>) {
            return signedOutContext(generation);
        };
        d.supabaseClientProvider = [] { return std::shared_ptr<SupabaseAuthClient>(); };
        d.sessionStateProvider = [] { return noSession(); };
        d.hasEverLoggedInProvider = [] { return false; };
        d.currentUserProvider = [] { return std::optional<AuthUser>(); };
        coordinator = std::make_unique<NamespaceCoordinator>(d);
        drainMain();
        coordinator->currentContext.set(nullptr);
        focus = std::make_unique<AccountRecoveryFocusCoordinator>();
        hotkeys = std::make_shared<HotkeyManager>(defaults.get());
        makeManager(true);
    }
    void TearDown() override {
        view.reset();
        drainMain();
        observer.reset();
        manager.reset();
        coordinator.reset();
    }

    void makeManager(bool configured) {
        view.reset();
        SupabaseManager::Dependencies deps;
        deps.config = configured ? SupabaseConfig::Loaded{SupabaseConfig{fake.baseURL(), fake.anonKey()}, std::nullopt}
                                 : SupabaseConfig::Loaded{std::nullopt, SupabaseConfig::Problem::missingURL};
        deps.secrets = std::make_shared<MemorySecretStore>();
        deps.workspace = []() -> Workspace& { return simDesktop().workspace(); };
        deps.center = &center;
        manager = std::make_unique<SupabaseManager>(deps);
        ASSERT_TRUE(waitUntil([&] { return manager->initialSessionCheckCompleted(); }));
        RecoveryAvailabilityObserver::Dependencies o;
        o.identityStateStore = identity.get();
        o.isAuthenticated = [this] { return manager->isAuthenticated.get(); };
        o.loadEntries = [this] { return migrator->loadRecoveryEntries(); };
        observer = std::make_unique<RecoveryAvailabilityObserver>(o);
    }

    AccountViewState::Dependencies deps() {
        AccountViewState::Dependencies deps;
        deps.supabaseManager = manager.get();
        deps.coordinator = coordinator.get();
        deps.recoveryObserver = observer.get();
        deps.recoveryFocusCoordinator = focus.get();
        deps.migrator = migrator.get();
        deps.identityStateStore = identity.get();
        deps.hotkeys = hotkeys.get();
        deps.workspace = &simDesktop().workspace();
        deps.websiteURL = u"https://ostrel.example"_s;
        return deps;
    }
    AccountView& show() {
        view = std::make_unique<AccountView>(
            deps(), [this](QWidget*, std::function<void(std::optional<QString>)> done) { done(nextPhoto); });
        view->resize(900, 900);
        view->show();
        QApplication::processEvents();
        settle();
        return *view;
    }
    AccountViewState& state() { return view->state(); }
    void settle() {
        for (int i = 0; i < 5; ++i) drainMain();
    }
    template <class W = QPushButton>
    W* child(const QString& name) {
        return view->findChild<W*>(name);
    }
    void click(const QString& name) {
        QPushButton* button = child(name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        button->click();
    }
    bool shown(const QString& name) { return test::shown(view->findChild<QWidget*>(name), view.get()); }
    QString pageName() { return view->findChild<QStackedWidget*>()->currentWidget()->objectName(); }

    void callback(const QString& url) {
        auto run = startTask([&] { return manager->handleAuthCallback(url); });
        ASSERT_TRUE(run->waitFinished());
    }
    // Signed in without the service, for the pages that only read who it is.
    void signInAs(const QUuid& id, std::optional<QString> email = u"alice@example.com"_s) {
        AuthUser user;
        user.id = id;
        user.email = std::move(email);
        manager->currentUser.set(user);
        manager->isAuthenticated.set(true);
        settle();
    }
    std::shared_ptr<NamespaceProfileStore> useProfile(SwitchableWriter* writer = nullptr) {
        NamespaceProfileStore::Dependencies deps;
        deps.userDefaults = defaults.get();
        deps.identityStateStore = identity.get();
        deps.writer = writer;
        auto store = std::make_shared<NamespaceProfileStore>(Namespace::user(alice.id), manager->currentUser.get(),
                                                             nullptr, deps);
        coordinator->currentContext.set(std::make_shared<ProfileContext>(store, u"user-alice"_s));
        settle();
        return store;
    }

    void markLegacyInstall(bool legacy) {
        QJsonObject state{{"knownAccountIDs", QJsonArray()}, {"isLegacyInstall", legacy}};
        writeFile(identity->identityStateURL(), QJsonDocument(state).toJson());
    }
    // A legacy index with `count` items; returns its entry's id.
    QString writeLegacyIndex(const QString& key, int count, double newest = 7.0e8) {
        QJsonArray items;
        for (int i = 0; i < count; ++i)
            items.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                                     {"timestamp", newest - i},
                                     {"type", "transcript"},
                                     {"text", u"item %1"_s.arg(i)}});
        writeFile(root + u"/history/index-"_s + key + u".json"_s, QJsonDocument(items).toJson(QJsonDocument::Compact));
        return entryID(key);
    }
    QStringList listedIDs() {
        QStringList ids;
        for (const RecoveryEntry& e : state().recoveryEntries.get()) ids << e.id;
        return ids;
    }
    QPushButton* entryButton(const QString& id, const QString& name) {
        for (QWidget* card : view->findChildren<QWidget*>(u"accountRecoveryEntry"_s))
            if (card->property("entryID").toString() == id && card->isVisibleTo(view.get()))
                return card->findChild<QPushButton*>(name);
        return nullptr;
    }
    QAbstractButton* alertButton(QMessageBox* box, const QString& text) {
        if (!box) return nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) return b;
        return nullptr;
    }

    QTemporaryDir dir;
    QString root;
    FakeAuthService fake;
    FakeAuthService::User alice;
    NotificationCenter center;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<IdentityStateStore> identity;
    std::unique_ptr<StorageMigrator> migrator;
    std::unique_ptr<NamespaceCoordinator> coordinator;
    std::unique_ptr<AccountRecoveryFocusCoordinator> focus;
    std::shared_ptr<HotkeyManager> hotkeys;
    std::unique_ptr<SupabaseManager> manager;
    std::unique_ptr<RecoveryAvailabilityObserver> observer;
    std::unique_ptr<AccountView> view;
    std::optional<QString> nextPhoto;
};

TEST_F(AccountViewTest, ProviderSignInOpensTheBrowserAndCompletesOnlyThroughItsOwnCallback) {
    show();
    EXPECT_EQ(pageName(), u"account.signedOut"_s);
    EXPECT_FALSE(shown(u"accountSignOut"_s)) << "no sign-out card while signed out";

    // Callbacks nobody asked for: tokens handed in, and a code with no sign-in pending.
    const auto tokens = fake.issueTokens(alice);
    callback(u"ostrel://auth/callback#access_token=%1&refresh_token=%2"_s.arg(tokens.accessToken, tokens.refreshToken));
    callback(u"ostrel://auth/callback?code=unasked"_s);
    settle();
    EXPECT_FALSE(manager->isAuthenticated.get());
    EXPECT_EQ(pageName(), u"account.signedOut"_s);

    // What the page shows while the request runs (it may end within one turn).
    bool overlay = false, appleEnabled = true, emailEnabled = true;
    QString line;
    state().signingInProvider.subscribe(view.get(), [&](const QString& provider) {
        if (provider.isEmpty()) return;
        overlay = shown(u"account.signingInOverlay"_s);
        line = child<QLabel>(u"account.signingInLine"_s)->text();
        appleEnabled = child(u"accountApple"_s)->isEnabled();
        emailEnabled = child(u"accountEmail"_s)->isEnabled();
    });
    click(u"accountGoogle"_s);
    // The overlay lasts as long as the request: until the browser was asked to open.
    ASSERT_TRUE(waitUntil([&] { return !line.isEmpty() && !state().isSigningIn.get(); }));
    EXPECT_TRUE(overlay);
    EXPECT_EQ(line, u"Signing in with Google..."_s);
    EXPECT_FALSE(appleEnabled);
    EXPECT_FALSE(emailEnabled);
    EXPECT_FALSE(shown(u"account.signingInOverlay"_s));
    ASSERT_EQ(simDesktop().openedURLs().size(), 1);
    EXPECT_FALSE(manager->isAuthenticated.get());

    callback(u"ostrel://auth/callback?code="_s + fake.authorize(simDesktop().openedURLs().last(), alice));
    settle();
    ASSERT_TRUE(manager->isAuthenticated.get());
    EXPECT_EQ(pageName(), u"account.signedIn"_s);
    EXPECT_EQ(child<QLabel>(u"accountEmailBox"_s)->text(), u"alice@example.com"_s);
    EXPECT_TRUE(shown(u"accountSignOut"_s));
    EXPECT_FALSE(view->grab().isNull());
}

TEST_F(AccountViewTest, AFailedProviderRequestShowsItsErrorUntilTheNextAttempt) {
    makeManager(false);
    show();
    click(u"accountApple"_s);
    ASSERT_TRUE(waitUntil([&] { return state().signInError->has_value() && !state().isSigningIn.get(); }));
    const QString error = *state().signInError.get();
    EXPECT_TRUE(error.startsWith(u"Failed to sign in with Apple: "_s)) << error.toStdString();
    EXPECT_GT(error.size(), QString(u"Failed to sign in with Apple: "_s).size());
    EXPECT_TRUE(shown(u"account.signInError"_s));
    EXPECT_EQ(child<QLabel>(u"account.signInError"_s)->text(), error);

    click(u"accountGoogle"_s);
    ASSERT_TRUE(waitUntil([&] { return state().signInError.get() != error && !state().isSigningIn.get(); }));
    EXPECT_TRUE(state().signInError->value_or(QString()).startsWith(u"Failed to sign in with Google: "_s));
}

TEST_F(AccountViewTest, TheSignedOutDescriptionTakesTheLinesItNeedsInBothLanguages) {
    for (const QString& language : {Loc::kEnglish, Loc::kChinese}) {
        Loc::shared().language = language;
        show();
        const auto* description = child<QLabel>(u"account.signedOutDesc"_s);
        ASSERT_TRUE(description);
        EXPECT_LE(description->width(), 360);
        EXPECT_GE(description->height(), description->heightForWidth(description->width())) << language.toStdString();
    }
    Loc::shared().language = Loc::kEnglish;
}

TEST_F(AccountViewTest, EmailLinkCountsDownSixtySecondsBeforeAResendAndSignsInFromItsLink) {
    show();
    click(u"accountEmail"_s);
    settle();
    ASSERT_TRUE(shown(u"accountEmailField"_s));
    EXPECT_FALSE(child(u"accountSend"_s)->isEnabled()) << "nothing typed";
    child<QLineEdit>(u"accountEmailField"_s)->setFocus();
    QTest::keyClicks(child<QLineEdit>(u"accountEmailField"_s), u"alice@example.com"_s);
    QTest::keyClick(child<QLineEdit>(u"accountEmailField"_s), Qt::Key_Return);
    settle();
    EXPECT_EQ(fake.requestCount(u"/auth/v1/otp"_s), 0) << "Return sends nothing";

    click(u"accountSend"_s);
    ASSERT_TRUE(waitUntil([&] { return state().otpSent.get() && !state().isSigningIn.get(); }));
    EXPECT_EQ(fake.requestCount(u"/auth/v1/otp"_s), 1);
    EXPECT_TRUE(fake.mailedCode(u"alice@example.com"_s));
    EXPECT_EQ(child<QLabel>(u"account.resendIn"_s)->text(), u"Resend in 60s"_s);
    EXPECT_FALSE(shown(u"accountResend"_s));

    advanceSeconds(59);
    EXPECT_EQ(child<QLabel>(u"account.resendIn"_s)->text(), u"Resend in 1s"_s);
    advanceSeconds(1);
    EXPECT_FALSE(shown(u"account.resendIn"_s));
    ASSERT_TRUE(shown(u"accountResend"_s));

    // A refused resend shows the error and keeps the resend; the countdown does not restart.
    fake.server().enqueue(u"/auth/v1/otp"_s,
                          ScriptedHttpServer::Response::json(429, R"({"error_code":"over_email_send_rate_limit"})"));
    click(u"accountResend"_s);
    ASSERT_TRUE(waitUntil([&] { return state().signInError->has_value() && !state().isSigningIn.get(); }));
    EXPECT_TRUE(state().signInError->value_or(QString()).startsWith(u"Failed to send magic link: "_s));
    EXPECT_EQ(state().resendCountdown.get(), 0);
    EXPECT_TRUE(shown(u"accountResend"_s));

    // A resend to an edited address restarts the countdown with one timer.
    child<QLineEdit>(u"accountEmailField"_s)->clear();
    QTest::keyClicks(child<QLineEdit>(u"accountEmailField"_s), u"ada@example.com"_s);
    click(u"accountResend"_s);
    ASSERT_TRUE(waitUntil([&] { return !state().isSigningIn.get() && state().resendCountdown.get() == 60; }));
    EXPECT_FALSE(state().signInError->has_value());
    EXPECT_TRUE(fake.mailedCode(u"ada@example.com"_s));
    advanceSeconds(1);
    EXPECT_EQ(state().resendCountdown.get(), 59);

    callback(u"ostrel://auth/callback?code="_s + *fake.mailedCode(u"ada@example.com"_s));
    settle();
    EXPECT_TRUE(manager->isAuthenticated.get());
    EXPECT_EQ(pageName(), u"account.signedIn"_s);
}

TEST_F(AccountViewTest, ASignInRequestNobodyAnswersEndsAfterSixtySeconds) {
    fake.setReplyDelay(std::chrono::seconds(3));
    show();
    click(u"accountEmail"_s);
    settle();
    QTest::keyClicks(child<QLineEdit>(u"accountEmailField"_s), u"alice@example.com"_s);
    click(u"accountSend"_s);
    ASSERT_TRUE(waitUntil([&] { return fake.requestCount(u"/auth/v1/otp"_s) == 1; }));
    advanceSeconds(59);
    EXPECT_TRUE(state().isSigningIn.get());
    advanceSeconds(1);
    ASSERT_TRUE(waitUntil([&] { return !state().isSigningIn.get(); }));
    EXPECT_TRUE(state().signInError->has_value());
    EXPECT_FALSE(state().otpSent.get());
    EXPECT_FALSE(shown(u"account.signingInOverlay"_s));
}

TEST_F(AccountViewTest, AReloadOvertakenBySignOutDropsItsEntries) {
    markLegacyInstall(true);
    writeLegacyIndex(u"legacy"_s, 2);
    signInAs(alice.id);
    view = std::make_unique<AccountView>(deps(), nullptr);
    view->show();
    QApplication::processEvents(); // the signed-in page task is on its way to the migrator
    manager->isAuthenticated.set(false);
    manager->currentUser.set(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !state().isLoading(); }));
    await(migrator->loadRecoveryEntries()); // after everything the first task asked of it
    settle();
    EXPECT_TRUE(listedIDs().isEmpty());
    EXPECT_EQ(pageName(), u"account.signedOut"_s);
}

TEST_F(AccountViewTest, ProfilePhotoLimitAndAFailedSaveKeepTheDraft) {
    SwitchableWriter writer;
    signInAs(alice.id);
    auto store = useProfile(&writer);
    show();
    EXPECT_EQ(child<QLineEdit>(u"accountNameField"_s)->text(), u"alice"_s);
    EXPECT_FALSE(child(u"accountSave"_s)->isEnabled());
    QTest::keyClicks(child<QLineEdit>(u"accountNameField"_s), u"  "_s);
    EXPECT_FALSE(child(u"accountSave"_s)->isEnabled()) << "spaces around the shown name are no change";

    const QString exact = dir.path() + u"/exact.png"_s;
    const QString big = dir.path() + u"/big.png"_s;
    writeFile(exact, QByteArray(int(AccountViewState::maxAvatarBytes), 'x'));
    writeFile(big, QByteArray(int(AccountViewState::maxAvatarBytes) + 1, 'x'));
    nextPhoto = big;
    view->chooseAvatar();
    EXPECT_EQ(child<QLabel>(u"account.photoNote"_s)->text(), u"Photo must be under 2 MB."_s);
    EXPECT_FALSE(state().pendingAvatarSourceURL->has_value());
    advanceSeconds(3);
    EXPECT_EQ(child<QLabel>(u"account.photoNote"_s)->text(), u"JPG, PNG, GIF or WebP. Max 2MB."_s);

    nextPhoto = exact;
    view->chooseAvatar();
    EXPECT_EQ(state().pendingAvatarSourceURL.get(), exact);
    ASSERT_TRUE(child(u"accountSave"_s)->isEnabled());

    // The profile written at sign-in is on disk before the disk fills: only the save fails.
    store->flush();
    writer.full = true;
    click(u"accountSave"_s);
    EXPECT_FALSE(state().avatarError->isEmpty());
    EXPECT_EQ(state().pendingAvatarSourceURL.get(), exact) << "the draft stays for another try";
    EXPECT_FALSE(state().savedToast.get());
    EXPECT_FALSE(store->avatarURL());

    writer.full = false;
    child<QLineEdit>(u"accountNameField"_s)->clear();
    QTest::keyClicks(child<QLineEdit>(u"accountNameField"_s), u" Ada "_s);
    click(u"accountSave"_s);
    EXPECT_EQ(store->displayName(), u"Ada"_s);
    EXPECT_TRUE(store->avatarURL());
    EXPECT_EQ(child<QLineEdit>(u"accountNameField"_s)->text(), u"Ada"_s);
    EXPECT_TRUE(shown(u"account.photoNote"_s));
    EXPECT_TRUE(state().savedToast.get());
    advanceSeconds(2);
    EXPECT_FALSE(state().savedToast.get());

    // Switching accounts discards a photo chosen and not saved.
    view->chooseAvatar();
    ASSERT_TRUE(state().pendingAvatarSourceURL->has_value());
    auto other = std::make_shared<NamespaceProfileStore>(Namespace::user(QUuid::createUuid()), std::nullopt);
    coordinator->currentContext.set(std::make_shared<ProfileContext>(other, u"user-other"_s));
    settle();
    EXPECT_FALSE(state().pendingAvatarSourceURL->has_value());
    EXPECT_EQ(child<QLineEdit>(u"accountNameField"_s)->text(), QString());
    EXPECT_EQ(state().avatarInitial(), u"?"_s);
}

TEST_F(AccountViewTest, ListsPendingEntriesAndImportsOfThisAccountWhoseCopyIsStillHere) {
    markLegacyInstall(true);
    const QString pending = writeLegacyIndex(u"pending"_s, 2, 7.2e8);
    const QString mineUnmarked = writeLegacyIndex(u"mine"_s, 3, 7.1e8);
    const QString others = writeLegacyIndex(u"others"_s, 1, 7.0e8);
    const QString empty = writeLegacyIndex(u"empty"_s, 0);
    const QUuid bob = QUuid::createUuid();
    await(migrator->migrateLegacyHistory());
    // Imported here but never marked kept (an import cut short), and imported by someone else.
    await(migrator->claimRecoveryEntry(mineUnmarked, Namespace::user(alice.id)));
    await(migrator->claimRecoveryEntry(others, Namespace::user(bob)));
    await(migrator->retainLegacySource(others));

    signInAs(alice.id);
    show();
    ASSERT_TRUE(waitUntil([&] { return !state().recoveryEntries->isEmpty(); }));
    EXPECT_EQ(listedIDs(), (QStringList{pending, mineUnmarked}));
    EXPECT_TRUE(entryButton(pending, u"accountImport"_s));
    EXPECT_TRUE(entryButton(mineUnmarked, u"accountDelete"_s));
    EXPECT_FALSE(entryButton(mineUnmarked, u"accountImport"_s));
    EXPECT_FALSE(entryButton(empty, u"accountDelete"_s));
    EXPECT_TRUE(waitUntil([&] { return observer->pendingRecoveryCount.get() == 1; })) << "the count agrees";

    // Not a legacy install: the section hides whatever the migrator holds.
    markLegacyInstall(false);
    auto reload = startTask([&] { return state().reloadRecoveryEntries(); });
    ASSERT_TRUE(reload->waitFinished());
    settle();
    EXPECT_TRUE(listedIDs().isEmpty());
    EXPECT_FALSE(view->findChild<QWidget*>(u"account.recoveryTitle"_s)->isVisibleTo(view.get()));

    // With nothing listed a request to show the section waits.
    focus->makeRequest();
    settle();
    EXPECT_TRUE(focus->pendingRequestID.get());
}

TEST_F(AccountViewTest, RecoveryDatesUseTheLocalesMediumDateWithoutTime) {
    AccountViewState state(deps());
    RecoveryEntry entry;
    entry.lastItemTimestamp = QDateTime(QDate(2026, 3, 7), QTime(9, 30), Qt::UTC);
    entry.claimedAt = QDateTime(QDate(2026, 11, 2), QTime(9, 30), Qt::UTC);
    const QLocale previous;
    for (const QLocale& locale :
         {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        QLocale::setDefault(locale);
        EXPECT_EQ(state.lastActiveText(entry), mediumDateText(entry.lastItemTimestamp->toLocalTime().date(), locale));
        EXPECT_EQ(state.importedOnText(entry), mediumDateText(entry.claimedAt->toLocalTime().date(), locale));
    }
    QLocale::setDefault(previous);
    EXPECT_EQ(state.lastActiveText(RecoveryEntry{}), std::nullopt);
}

TEST_F(AccountViewTest, ImportOffersCleanupKeepingTheCopyThenDeletesTheOriginalWhileHotkeysAreHeld) {
    markLegacyInstall(true);
    const QString id = writeLegacyIndex(u"legacy"_s, 2);
    signInAs(alice.id);
    const QUuid request = focus->makeRequest();
    show();
    ASSERT_TRUE(waitUntil([&] { return !state().recoveryEntries->isEmpty(); }));
    settle();
    EXPECT_FALSE(focus->pendingRequestID.get()) << "served once the entries arrived";
    (void)request;

    QPushButton* import = entryButton(id, u"accountImport"_s);
    ASSERT_TRUE(import);
    EXPECT_EQ(import->text(), u"Import to alice@example.com"_s);
    // While it imports only its button shows progress, and every button waits.
    bool importBusy = false, deleteWaits = false;
    state().claimingRecoveryID.subscribe(view.get(), [&](const std::optional<QString>& claiming) {
        if (!claiming) return;
        QPushButton* busy = entryButton(id, u"accountImport"_s);
        QPushButton* remove = entryButton(id, u"accountDelete"_s);
        importBusy = busy && busy->property("busy").toBool() && !busy->isEnabled();
        deleteWaits = remove && !remove->isEnabled() && remove->text() == u"Delete permanently"_s;
    });
    import->click();
    ASSERT_TRUE(waitUntil([&] { return state().activeRecoveryDialog->has_value(); }));
    settle();
    EXPECT_EQ(state().activeRecoveryDialog->value().kind, Kind::postImportCleanup);
    EXPECT_TRUE(importBusy);
    EXPECT_TRUE(deleteWaits);
    EXPECT_FALSE(state().claimingRecoveryID->has_value());
    EXPECT_TRUE(hotkeys->hotkeyPreviewOnly());
    QMessageBox* alert = view->recoveryAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), u"Remove the original local data too?"_s);
    EXPECT_TRUE(alert->informativeText().startsWith(u"Ostrel imported 2 history items."_s));
    EXPECT_EQ(alert->defaultButton()->text(), u"Keep local copy"_s) << "Return takes the harmless choice";
    EXPECT_TRUE(entryButton(id, u"accountDelete"_s)) << "listed as imported, its copy kept";

    alertButton(alert, u"Keep local copy"_s)->click();
    settle();
    EXPECT_FALSE(state().activeRecoveryDialog->has_value());
    EXPECT_FALSE(hotkeys->hotkeyPreviewOnly());
    ASSERT_EQ(listedIDs(), QStringList{id});

    entryButton(id, u"accountDelete"_s)->click();
    settle();
    alert = view->recoveryAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), u"Delete the original local copy?"_s);
    alertButton(alert, u"Delete original copy"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return listedIDs().isEmpty() && !state().deletingRecoveryID->has_value(); }));
    settle();
    EXPECT_FALSE(view->findChild<QWidget*>(u"account.recoveryTitle"_s)->isVisibleTo(view.get()));
    EXPECT_FALSE(QFile::exists(root + u"/history/index-legacy.json"_s));
    EXPECT_FALSE(hotkeys->hotkeyPreviewOnly());
}

TEST_F(AccountViewTest, FailedRecoveryStepsShowTheirTextAndKeepTheEntry) {
    markLegacyInstall(true);
    const QString id = writeLegacyIndex(u"legacy"_s, 2);
    signInAs(alice.id);
    show();
    ASSERT_TRUE(waitUntil([&] { return !state().recoveryEntries->isEmpty(); }));

    // The quarantined copy no longer decodes: the import fails, the entry stays pending.
    const QString copy = root + u"/quarantine/"_s + id + u"/history/index.json"_s;
    writeFile(copy, "not json");
    entryButton(id, u"accountImport"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return state().recoveryActionError->has_value(); }));
    settle();
    EXPECT_EQ(*state().recoveryActionError.get(),
              u"Ostrel couldn\u2019t import that local history. Your old data is still kept on this computer."_s);
    EXPECT_FALSE(state().claimingRecoveryID->has_value());
    EXPECT_TRUE(entryButton(id, u"accountImport"_s));
    EXPECT_TRUE(shown(u"account.recoveryError"_s));

    // Its record is gone: the deletion fails after the confirmation, and the next step cleared
    // the earlier error first.
    QFile::remove(root + u"/quarantine/"_s + id + u"/meta.json"_s);
    entryButton(id, u"accountDelete"_s)->click();
    settle();
    QMessageBox* alert = view->recoveryAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), u"Delete 2 history items permanently?"_s);
    alertButton(alert, u"Delete permanently"_s)->click();
    ASSERT_TRUE(waitUntil([&] {
        return state().recoveryActionError->has_value() && !state().deletingRecoveryID->has_value() &&
               state().recoveryActionError->value_or(QString()).contains(u"delete"_s);
    }));
    EXPECT_EQ(listedIDs(), QStringList{id}) << "no reload after a failure";
}

TEST_F(AccountViewTest, APageTornDownWithAConfirmationOpenGivesTheHotkeysBack) {
    markLegacyInstall(true);
    const QString id = writeLegacyIndex(u"legacy"_s, 2);
    signInAs(alice.id);
    int guide = 0;
    show();
    ASSERT_TRUE(waitUntil([&] { return !state().recoveryEntries->isEmpty(); }));
    entryButton(id, u"accountDelete"_s)->click();
    settle();
    ASSERT_TRUE(view->recoveryAlert());
    EXPECT_TRUE(hotkeys->hotkeyPreviewOnly());
    hotkeys->holdHotkeyPreviewOnly(&guide);

    view.reset();
    settle();
    EXPECT_TRUE(hotkeys->hotkeyPreviewOnly()) << "another owner's hold stays";
    hotkeys->releaseHotkeyPreviewOnly(&guide);
    EXPECT_FALSE(hotkeys->hotkeyPreviewOnly());

    // Escape closes a confirmation as Cancel does.
    show();
    ASSERT_TRUE(waitUntil([&] { return !state().recoveryEntries->isEmpty(); }));
    entryButton(id, u"accountDelete"_s)->click();
    settle();
    ASSERT_TRUE(view->recoveryAlert());
    QTest::keyClick(view->recoveryAlert(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(state().activeRecoveryDialog->has_value());
    EXPECT_FALSE(hotkeys->hotkeyPreviewOnly());
    EXPECT_EQ(listedIDs(), QStringList{id});
}

TEST_F(AccountViewTest, SignOutAsksFirstAndTheSignedOutPageEmptiesTheList) {
    markLegacyInstall(true);
    writeLegacyIndex(u"legacy"_s, 2);
    signInAs(alice.id);
    useProfile();
    show();
    ASSERT_TRUE(waitUntil([&] { return !state().recoveryEntries->isEmpty(); }));

    click(u"accountSignOut"_s);
    settle();
    QMessageBox* alert = view->signOutAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->informativeText(), u"You\u2019ll need to sign in again to use Ostrel."_s);
    alertButton(alert, u"Cancel"_s)->click();
    settle();
    EXPECT_FALSE(state().showSignOutAlert.get());
    EXPECT_TRUE(manager->isAuthenticated.get());

    click(u"accountSignOut"_s);
    settle();
    alertButton(view->signOutAlert(), u"Sign Out"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !manager->isAuthenticated.get(); }));
    settle();
    EXPECT_EQ(pageName(), u"account.signedOut"_s);
    EXPECT_TRUE(listedIDs().isEmpty());
    EXPECT_EQ(observer->pendingRecoveryCount.get(), 0);
}

} // namespace
