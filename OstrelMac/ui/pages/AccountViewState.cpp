#include "ui/pages/AccountViewState.h"

#include "account/ActiveContext.h"
#include "account/IdentityState.h"
#include "account/Namespace.h"
#include "account/NamespaceCoordinator.h"
#include "account/NamespaceHistory.h"
#include "account/NamespaceProfileStore.h"
#include "account/RecoveryAvailabilityObserver.h"
#include "account/StorageMigrator.h"
#include "account/SupabaseManager.h"
#include "foundation/Loc.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Bundle.h"
#include "runtime/ContextGuard.h"
#include "runtime/Error.h"
#include "runtime/Text.h"
#include "ui/pages/AccountRecoveryFocusCoordinator.h"
#include "ui/parts/LocaleDateStyles.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

QString t(const QString& key) { return Loc::shared().t(key); }

// Fills the "%@" placeholders one after the other with the given texts.
QString fillInOrder(QString text, const QStringList& values) {
    qsizetype from = 0;
    for (const QString& value : values) {
        const qsizetype at = text.indexOf(u"%@"_s, from);
        if (at < 0) break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}

std::optional<QString> dateText(const std::optional<QDateTime>& date) {
    if (!date || !date->isValid()) return std::nullopt;
    return mediumDateText(date->toLocalTime().date());
}

} // namespace

AccountViewState::AccountViewState(QObject* parent) : AccountViewState(Dependencies{}, parent) {}

AccountViewState::AccountViewState(Dependencies dependencies, QObject* parent)
    : ObservableObject(parent), deps_(std::move(dependencies)) {
    if (!deps_.supabaseManager) deps_.supabaseManager = &SupabaseManager::shared();
    if (!deps_.coordinator) deps_.coordinator = &NamespaceCoordinator::shared();
    if (!deps_.recoveryObserver) deps_.recoveryObserver = &RecoveryAvailabilityObserver::shared();
    if (!deps_.recoveryFocusCoordinator) deps_.recoveryFocusCoordinator = &AccountRecoveryFocusCoordinator::shared();
    if (!deps_.migrator) deps_.migrator = &StorageMigrator::shared();
    if (!deps_.identityStateStore) deps_.identityStateStore = &IdentityStateStore::shared();
    if (!deps_.hotkeys) deps_.hotkeys = &HotkeyManager::shared();
    if (!deps_.workspace) deps_.workspace = &Platform::shared().workspace();
    if (!deps_.clock) deps_.clock = &Clock::shared();
}

AccountViewState::~AccountViewState() {
    // A page that goes away with a confirmation open gives the hotkeys back.
    deps_.hotkeys->releaseHotkeyPreviewOnly(this);
    if (pageTask_) pageTask_->cancel();
    resendTimer_.cancel();
}

// ---- Lifecycle ----

bool AccountViewState::isAuthenticated() const { return deps_.supabaseManager->isAuthenticated.get(); }

std::optional<AuthUser> AccountViewState::currentUser() const { return deps_.supabaseManager->currentUser.get(); }

void AccountViewState::appear() {
    if (appeared_) return;
    appeared_ = true;
    // The page task is keyed by who is signed in: nobody, or the user's id.
    const auto userChanged = [this] {
        const std::optional<QUuid> key = signedInKey();
        if (key == userKey_) return;
        userKey_ = key;
        restartPageTask();
    };
    userFollow_ = deps_.supabaseManager->currentUser.subscribe(this, [userChanged](const auto&) { userChanged(); });
    authFollow_ = deps_.supabaseManager->isAuthenticated.subscribe(this, [userChanged](bool) { userChanged(); });
    contextFollow_ =
        deps_.coordinator->currentContext.subscribe(this, [this](const std::shared_ptr<ActiveContext>& context) {
            const std::optional<QString> identity =
                context ? std::optional<QString>(context->renderIdentity()) : std::nullopt;
            followAvatar();
            if (identity == renderIdentity_) return;
            renderIdentity_ = identity;
            syncProfileDrafts();
        });
    followAvatar();
    dialogFollow_ = activeRecoveryDialog.subscribe(this, [this](const std::optional<RecoveryDialogState>& dialog) {
        if (dialog.has_value() == dialogWasOpen_) return; // one confirmation replacing another
        dialogWasOpen_ = dialog.has_value();
        updateHotkeyPreview(dialogWasOpen_);
    });
    userKey_ = signedInKey();
    if (const auto& context = deps_.coordinator->currentContext.get()) renderIdentity_ = context->renderIdentity();
    restartPageTask();
}

std::optional<QUuid> AccountViewState::signedInKey() const {
    const std::optional<AuthUser> user = currentUser();
    if (!user || !isAuthenticated()) return std::nullopt;
    return user->id;
}

void AccountViewState::restartPageTask() {
    if (pageTask_) pageTask_->cancel();
    ++generation_;
    QPointer<AccountViewState> self(this);
    pageTask_ = spawn([self](CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        auto run = self->loadPageState();
        co_await run;
    });
}

QCoro::Task<void> AccountViewState::loadPageState() {
    const quint64 generation = generation_;
    const ContextGuard alive(this);
    if (!isAuthenticated()) {
        recoveryEntries.set({});
        auto refresh = deps_.recoveryObserver->refresh();
        co_await alive(refresh);
    } else {
        auto reload = reloadRecoveryEntries(generation);
        co_await alive(reload);
    }
    if (generation != generation_) co_return;
    syncProfileDrafts();
}

QCoro::Task<void> AccountViewState::reloadRecoveryEntries() {
    auto reload = reloadRecoveryEntries(generation_);
    co_await reload;
}

QCoro::Task<void> AccountViewState::reloadRecoveryEntries(quint64 generation) {
    if (!isAuthenticated() || !isLegacyInstall()) {
        recoveryEntries.set({});
        recoveryActionError.set(std::nullopt);
        co_return;
    }
    const std::optional<AuthUser> user = currentUser();
    const std::optional<QString> target =
        user ? std::optional<QString>(Namespace::user(user->id).storageIdentifier()) : std::nullopt;

    const ContextGuard alive(this);
    StorageMigrator* migrator = deps_.migrator;
    auto migrate = migrator->migrateLegacyHistory();
    co_await alive(migrate);
    auto load = migrator->loadRecoveryEntries();
    QList<RecoveryEntry> entries = co_await alive(load);
    // Another sign-in happened meanwhile: these are not its entries.
    if (generation != generation_) co_return;

    sortRecoveryEntriesByRecency(entries);
    QList<RecoveryEntry> kept;
    for (const RecoveryEntry& entry : entries) {
        if (entry.itemCount < 1) continue;
        if (entry.promptState != RecoveryPromptState::claimed) {
            kept.append(entry);
            continue;
        }
        // An import whose original is still here, for the account it went into. One whose
        // original was never marked kept (the import was interrupted) is listed too: its copy
        // must stay removable.
        if (entry.legacySourceDisposition != RecoverySourceDisposition::removed && entry.claimedNamespace == target)
            kept.append(entry);
    }
    recoveryEntries.set(kept);
    auto refresh = deps_.recoveryObserver->refresh();
    co_await alive(refresh);
}

bool AccountViewState::isLegacyInstall() const {
    return deps_.identityStateStore->read().isLegacyInstall.value_or(false);
}

bool AccountViewState::showsRecoverySection() const {
    return isAuthenticated() && !recoveryEntries->isEmpty() && isLegacyInstall();
}

void AccountViewState::focusRecoverySectionIfRequested(std::function<void()> scroll) {
    const std::optional<QUuid> request = deps_.recoveryFocusCoordinator->pendingRequestID.get();
    if (!request || recoveryEntries->isEmpty()) return;
    QPointer<AccountViewState> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, request, scroll = std::move(scroll)] {
            if (!self) return;
            if (scroll) scroll();
            self->deps_.recoveryFocusCoordinator->clearRequest(request);
        },
        Qt::QueuedConnection);
}

// ---- Sign-in and sign-out ----

void AccountViewState::signInWithGoogle() {
    QPointer<AccountViewState> self(this);
    spawn([self](CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        auto run = self->signInWith(OAuthProvider::google, u"Google"_s);
        co_await run;
    });
}

void AccountViewState::signInWithApple() {
    QPointer<AccountViewState> self(this);
    spawn([self](CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        auto run = self->signInWith(OAuthProvider::apple, u"Apple"_s);
        co_await run;
    });
}

QCoro::Task<void> AccountViewState::signInWith(OAuthProvider provider, QString name) {
    isSigningIn.set(true);
    signingInProvider.set(name);
    signInError.set(std::nullopt);
    const ContextGuard alive(this);
    std::optional<QString> failure;
    try {
        auto request = deps_.supabaseManager->signIn(provider);
        co_await alive(request);
    } catch (...) {
        alive.check();
        failure = describe(std::current_exception());
    }
    if (failure) signInError.set(fillInOrder(t(u"account.signInFailed"_s), {name, *failure}));
    isSigningIn.set(false);
    signingInProvider.set(QString());
}

void AccountViewState::sendMagicLink() {
    QPointer<AccountViewState> self(this);
    spawn([self](CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        auto run = self->sendLink();
        co_await run;
    });
}

QCoro::Task<void> AccountViewState::sendLink() {
    if (emailForOTP->isEmpty()) co_return;
    isSigningIn.set(true);
    signingInProvider.set(QString());
    signInError.set(std::nullopt);
    // The address as typed when the request started; the field stays editable.
    const QString email = emailForOTP.get();
    const ContextGuard alive(this);
    std::optional<QString> failure;
    try {
        auto request = deps_.supabaseManager->signIn(email);
        co_await alive(request);
    } catch (...) {
        alive.check();
        failure = describe(std::current_exception());
    }
    if (failure) {
        signInError.set(fillInOrder(t(u"account.magicLinkFailed"_s), {*failure}));
    } else {
        otpSent.set(true);
        startResendCountdown();
    }
    isSigningIn.set(false);
    signingInProvider.set(QString());
}

void AccountViewState::startResendCountdown() {
    resendCountdown.set(resendCountdownSeconds);
    resendTimer_.cancel();
    resendTimer_ = clock().every(std::chrono::seconds(1), this, [this] { resendCountdownTick(); });
    resendTimerRunning_ = true;
}

void AccountViewState::resendCountdownTick() {
    if (resendCountdown.get() < 1) {
        resendTimer_.cancel();
        resendTimer_ = TimerHandle();
        resendTimerRunning_ = false;
        return;
    }
    resendCountdown.set(resendCountdown.get() - 1);
}

QString AccountViewState::signingInText() const {
    if (signingInProvider->isEmpty()) return t(u"account.signingIn"_s);
    return t(u"account.signingInWith"_s).replace(u"%@"_s, signingInProvider.get());
}

QUrl AccountViewState::makerPage(const QString& path) const {
    const QString site = deps_.websiteURL.value_or(
        Bundle::main().infoValue(u"OstrelWebsiteURL"_s).value_or(QVariant()).toString().trimmed());
    if (site.isEmpty()) return {};
    QUrl base(site, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty()) return {};
    QString prefix = base.path();
    while (prefix.endsWith(u'/')) prefix.chop(1);
    base.setPath(prefix + path);
    base.setQuery(QString());
    base.setFragment(QString());
    return base;
}

QUrl AccountViewState::termsURL() const { return makerPage(u"/terms"_s); }
QUrl AccountViewState::privacyURL() const { return makerPage(u"/privacy"_s); }

void AccountViewState::openLink(const QUrl& url) const {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s) || url.host().isEmpty()) return;
    deps_.workspace->openURL(url);
}

void AccountViewState::confirmSignOut() {
    showSignOutAlert.set(false);
    QPointer<AccountViewState> self(this);
    spawn([self](CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        auto run = self->signOut();
        co_await run;
    });
}

QCoro::Task<void> AccountViewState::signOut() {
    // The page follows the manager's published state; nothing here is reset by hand.
    auto run = deps_.supabaseManager->signOut();
    co_await run;
}

// ---- Profile ----

void AccountViewState::followAvatar() {
    // The stored picture is read off the GUI thread: the page shows it once it is.
    disconnect(avatarFollow_);
    if (const auto store = profileStore())
        avatarFollow_ = store->avatarImage.subscribe(this, [this](const QImage&) { emit changed(); });
}

std::shared_ptr<NamespaceProfileStore> AccountViewState::profileStore() const {
    const auto& context = deps_.coordinator->currentContext.get();
    return context ? context->profile() : nullptr;
}

void AccountViewState::takeAvatarChoice(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) return;
    const QFileInfo info(*path);
    // A size that cannot be read lets the file through; the save judges it.
    if (info.exists() && info.size() > maxAvatarBytes) {
        avatarError.set(t(u"account.photoTooLarge"_s));
        clock().after(std::chrono::seconds(3), this, [this] { avatarError.set(QString()); });
        return;
    }
    pendingAvatarSourceURL.set(*path);
    avatarPreviewImage.set(QImage(*path));
    avatarError.set(QString());
}

void AccountViewState::syncProfileDrafts() {
    const auto store = profileStore();
    userNameDraft.set(store ? store->displayName() : QString());
    pendingAvatarSourceURL.set(std::nullopt);
    avatarPreviewImage.set(QImage());
    avatarError.set(QString());
}

void AccountViewState::saveProfile() {
    const auto store = profileStore();
    if (!store) return;
    try {
        store->update(userNameDraft.get(), pendingAvatarSourceURL.get());
    } catch (const std::exception&) {
        avatarError.set(describe(std::current_exception()));
        return;
    }
    userNameDraft.set(store->displayName());
    pendingAvatarSourceURL.set(std::nullopt);
    avatarPreviewImage.set(QImage());
    avatarError.set(QString());
    showSavedToast();
}

void AccountViewState::showSavedToast() {
    savedToast.set(true);
    clock().after(std::chrono::seconds(2), this, [this] { savedToast.set(false); });
}

bool AccountViewState::hasProfileChanges() const {
    const auto store = profileStore();
    const QString stored = store ? store->displayName() : QString();
    if (trimmedWhitespaceAndNewlines(userNameDraft.get()) != trimmedWhitespaceAndNewlines(stored)) return true;
    return pendingAvatarSourceURL->has_value();
}

QImage AccountViewState::currentAvatarImage() const {
    if (!avatarPreviewImage->isNull()) return avatarPreviewImage.get();
    if (const auto store = profileStore()) return store->avatarImage.get();
    return {};
}

QString AccountViewState::avatarInitial() const {
    QString source;
    if (const auto store = profileStore()) {
        source = store->displayName();
    } else if (const std::optional<AuthUser> user = currentUser(); user && user->email) {
        const qsizetype at = user->email->indexOf(u'@');
        source = at < 0 ? *user->email : user->email->left(at);
    }
    const QString initial = graphemePrefix(source, 1).toUpper();
    return initial.isEmpty() ? u"?"_s : initial;
}

QString AccountViewState::emailText() const {
    const std::optional<AuthUser> user = currentUser();
    if (user && user->email && !user->email->isEmpty()) return *user->email;
    return u"\u2014"_s;
}

// ---- Local-data recovery ----

QList<RecoveryEntry> AccountViewState::pendingEntries() const {
    QList<RecoveryEntry> out;
    for (const RecoveryEntry& entry : recoveryEntries.get())
        if (entry.promptState != RecoveryPromptState::claimed) out.append(entry);
    return out;
}

QList<RecoveryEntry> AccountViewState::retainedEntries() const {
    QList<RecoveryEntry> out;
    for (const RecoveryEntry& entry : recoveryEntries.get())
        if (entry.promptState == RecoveryPromptState::claimed &&
            entry.legacySourceDisposition != RecoverySourceDisposition::removed)
            out.append(entry);
    return out;
}

void AccountViewState::claimRecoveryEntry(const RecoveryEntry& entry) {
    const std::optional<AuthUser> user = currentUser();
    if (!user) return;
    QPointer<AccountViewState> self(this);
    spawn([self, entry, userID = user->id](CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        auto run = self->claim(entry, userID);
        co_await run;
    });
}

QCoro::Task<void> AccountViewState::claim(RecoveryEntry entry, QUuid userID) {
    const quint64 generation = generation_;
    claimingRecoveryID.set(entry.id);
    recoveryActionError.set(std::nullopt);
    const ContextGuard alive(this);
    StorageMigrator* migrator = deps_.migrator;
    bool failed = false;
    try {
        auto run = migrator->claimRecoveryEntry(entry.id, Namespace::user(userID));
        co_await alive(run);
    } catch (...) {
        alive.check();
        failed = true;
    }
    if (failed) {
        recoveryActionError.set(t(u"account.recoveryClaimFailed"_s));
        claimingRecoveryID.set(std::nullopt);
        co_return;
    }
    if (const auto& context = deps_.coordinator->currentContext.get(); context && context->history())
        context->history()->loadIndex();
    auto retain = migrator->retainLegacySource(entry.id);
    co_await alive(retain);
    auto reload = reloadRecoveryEntries(generation);
    co_await alive(reload);
    // Offered only to the account that imported it.
    if (generation == generation_)
        activeRecoveryDialog.set(RecoveryDialogState{RecoveryDialogKind::postImportCleanup, entry});
    claimingRecoveryID.set(std::nullopt);
}

QCoro::Task<void> AccountViewState::deleteRecoveryEntry(RecoveryEntry entry) {
    auto run = deleteLocalData(std::move(entry), false);
    co_await run;
}

QCoro::Task<void> AccountViewState::removeOriginalAfterImport(RecoveryEntry entry) {
    auto run = deleteLocalData(std::move(entry), true);
    co_await run;
}

QCoro::Task<void> AccountViewState::deleteLocalData(RecoveryEntry entry, bool afterImport) {
    const quint64 generation = generation_;
    deletingRecoveryID.set(entry.id);
    recoveryActionError.set(std::nullopt);
    const ContextGuard alive(this);
    StorageMigrator* migrator = deps_.migrator;
    bool failed = false;
    try {
        if (afterImport) {
            auto run = migrator->removeLegacySourceAfterClaim(entry.id);
            co_await alive(run);
        } else {
            auto run = migrator->deleteLegacySource(entry.id);
            co_await alive(run);
        }
    } catch (...) {
        alive.check();
        failed = true;
    }
    if (failed) {
        recoveryActionError.set(
            t(afterImport ? u"account.recoveryCleanupFailed"_s : u"account.recoveryDeleteFailed"_s));
        deletingRecoveryID.set(std::nullopt);
        co_return;
    }
    auto reload = reloadRecoveryEntries(generation);
    co_await alive(reload);
    deletingRecoveryID.set(std::nullopt);
}

void AccountViewState::presentRecoveryDialog(RecoveryDialogKind kind, const RecoveryEntry& entry) {
    activeRecoveryDialog.set(RecoveryDialogState{kind, entry});
}

void AccountViewState::performRecoveryDialogAction(const RecoveryDialogState& dialog) {
    activeRecoveryDialog.set(std::nullopt);
    QPointer<AccountViewState> self(this);
    spawn([self, dialog](CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        auto run = dialog.kind == RecoveryDialogKind::deletePending ? self->deleteRecoveryEntry(dialog.entry)
                                                                    : self->removeOriginalAfterImport(dialog.entry);
        co_await run;
    });
}

QString AccountViewState::recoveryDialogTitle() const {
    const std::optional<RecoveryDialogState>& dialog = activeRecoveryDialog.get();
    if (!dialog) return {};
    const QString count = QString::number(dialog->entry.itemCount);
    switch (dialog->kind) {
    case RecoveryDialogKind::deletePending:
        return t(u"account.localDataDeleteConfirmTitle"_s).replace(u"%d"_s, count);
    case RecoveryDialogKind::postImportCleanup:
        return t(u"account.localDataCleanupTitle"_s);
    case RecoveryDialogKind::deleteRetained:
        return t(u"account.localDataDeleteOriginalConfirmTitle"_s);
    }
    return {};
}

QString AccountViewState::recoveryDialogMessage(const RecoveryDialogState& dialog) const {
    const QString count = QString::number(dialog.entry.itemCount);
    const QString size = sizeText(dialog.entry.approximateBytes);
    switch (dialog.kind) {
    case RecoveryDialogKind::deletePending:
        return t(u"account.localDataDeleteConfirmMessage"_s).replace(u"%@"_s, size);
    case RecoveryDialogKind::postImportCleanup:
        return t(u"account.localDataCleanupMessage"_s).replace(u"%d"_s, count).replace(u"%@"_s, size);
    case RecoveryDialogKind::deleteRetained:
        return t(u"account.localDataDeleteOriginalConfirmMessage"_s).replace(u"%@"_s, size);
    }
    return {};
}

AccountViewState::RecoveryDialogActions
AccountViewState::recoveryDialogActions(const RecoveryDialogState& dialog) const {
    switch (dialog.kind) {
    case RecoveryDialogKind::deletePending:
        return {t(u"history.cancel"_s), t(u"account.localDataDelete"_s)};
    case RecoveryDialogKind::postImportCleanup:
        return {t(u"account.localDataKeepLocalCopy"_s), t(u"account.localDataRemoveOriginal"_s)};
    case RecoveryDialogKind::deleteRetained:
        return {t(u"history.cancel"_s), t(u"account.localDataDeleteOriginalCopy"_s)};
    }
    return {};
}

void AccountViewState::updateHotkeyPreview(bool dialogPresented) {
    if (dialogPresented)
        deps_.hotkeys->holdHotkeyPreviewOnly(this);
    else
        deps_.hotkeys->releaseHotkeyPreviewOnly(this);
}

QString AccountViewState::importTargetLabel() const {
    const std::optional<AuthUser> user = currentUser();
    if (user && user->email && !user->email->isEmpty()) return *user->email;
    return t(u"account.localDataImportTargetFallback"_s);
}

std::optional<QString> AccountViewState::lastActiveText(const RecoveryEntry& entry) const {
    return dateText(entry.lastItemTimestamp);
}

std::optional<QString> AccountViewState::importedOnText(const RecoveryEntry& entry) const {
    return dateText(entry.claimedAt);
}

QString AccountViewState::sizeText(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, bytes < 1000 ? 0 : 1, QLocale::DataSizeSIFormat);
}

} // namespace ostrel
