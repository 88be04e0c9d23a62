#pragma once
// The state and operations of the account page: signing in (provider or e-mail link) and out,
// the profile drafts, and the local history kept from before accounts, with its confirmations.
// One per page: it starts with the page and is dropped with it. The page task runs when the
// page appears and again whenever the signed-in user changes; a run (or a recovery action)
// that a later sign-in superseded drops its result. Main thread only.

#include "account/AuthModels.h"
#include "account/RecoveryEntry.h"
#include "runtime/Clock.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class AccountRecoveryFocusCoordinator;
class HotkeyManager;
class IdentityStateStore;
class NamespaceCoordinator;
class NamespaceProfileStore;
class RecoveryAvailabilityObserver;
class StorageMigrator;
class SupabaseManager;
class Workspace;

class AccountViewState : public ObservableObject {
    Q_OBJECT
public:
    enum class RecoveryDialogKind { deletePending, postImportCleanup, deleteRetained };
    struct RecoveryDialogState {
        RecoveryDialogKind kind = RecoveryDialogKind::deletePending;
        RecoveryEntry entry;
        bool operator==(const RecoveryDialogState&) const = default;
    };
    // The two buttons of a confirmation: the first cancels (and is the default), the second acts.
    struct RecoveryDialogActions {
        QString cancelTitle;
        QString destructiveTitle;
    };

    static constexpr qint64 maxAvatarBytes = 2097152;
    static constexpr int resendCountdownSeconds = 60;
    static inline const QString recoverySectionID = QStringLiteral("account.localDataRecoverySection");

    // Unset members fall back to the shared services.
    struct Dependencies {
        SupabaseManager* supabaseManager = nullptr;
        NamespaceCoordinator* coordinator = nullptr;
        RecoveryAvailabilityObserver* recoveryObserver = nullptr;
        AccountRecoveryFocusCoordinator* recoveryFocusCoordinator = nullptr;
        StorageMigrator* migrator = nullptr;
        IdentityStateStore* identityStateStore = nullptr;
        HotkeyManager* hotkeys = nullptr;
        Workspace* workspace = nullptr;
        Clock* clock = nullptr;
        // The maker's web site; the build's "OstrelWebsiteURL" when unset.
        std::optional<QString> websiteURL;
    };

    explicit AccountViewState(QObject* parent = nullptr);
    AccountViewState(Dependencies dependencies, QObject* parent = nullptr);
    // Releases the hotkey hold of a confirmation still open.
    ~AccountViewState() override;

    Published<bool> savedToast{this, false};
    Published<bool> showSignOutAlert{this, false};
    Published<QString> avatarError{this};
    Published<bool> isSigningIn{this, false};
    Published<QString> signingInProvider{this};
    Published<std::optional<QString>> signInError{this};
    Published<QList<RecoveryEntry>> recoveryEntries{this};
    Published<std::optional<QString>> recoveryActionError{this};
    Published<std::optional<QString>> claimingRecoveryID{this};
    Published<std::optional<QString>> deletingRecoveryID{this};
    Published<std::optional<RecoveryDialogState>> activeRecoveryDialog{this};
    Published<QString> userNameDraft{this};
    Published<std::optional<QString>> pendingAvatarSourceURL{this};
    Published<QImage> avatarPreviewImage{this};
    Published<QString> emailForOTP{this};
    Published<bool> showOTPField{this, false};
    Published<bool> otpSent{this, false};
    Published<int> resendCountdown{this, 0};

    SupabaseManager& supabaseManager() const { return *deps_.supabaseManager; }
    NamespaceCoordinator& coordinator() const { return *deps_.coordinator; }
    AccountRecoveryFocusCoordinator& recoveryFocusCoordinator() const { return *deps_.recoveryFocusCoordinator; }

    // ---- Lifecycle ----
    // The page came on screen: runs the page task and follows the user, the context and the
    // confirmation from now on. Later calls do nothing.
    void appear();
    bool isAuthenticated() const;
    std::optional<AuthUser> currentUser() const;
    // True while the page task of the current user runs.
    bool isLoading() const { return pageTask_ && !pageTask_->isFinished(); }
    // The page task: empties the list and recounts when signed out, else reloads it; then
    // re-syncs the profile drafts.
    QCoro::Task<void> loadPageState();
    // Rebuilds recoveryEntries from the storage migrator. Never fails.
    QCoro::Task<void> reloadRecoveryEntries();
    // Whether the identity state marks a legacy install (read afresh; unreadable counts as no).
    bool isLegacyInstall() const;
    // Signed in, a legacy install and at least one entry.
    bool showsRecoverySection() const;
    // Asks `scroll` on a later turn of the main loop to bring the section into view when a
    // request is pending and there are entries, then clears that request (only that one).
    void focusRecoverySectionIfRequested(std::function<void()> scroll);

    // ---- Sign-in and sign-out ----
    void signInWithGoogle();
    void signInWithApple();
    void sendMagicLink();
    void startResendCountdown();
    void resendCountdownTick();
    // The progress line of the overlay.
    QString signingInText() const;
    QUrl termsURL() const;
    QUrl privacyURL() const;
    void openLink(const QUrl& url) const;
    void requestSignOut() { showSignOutAlert.set(true); }
    // The confirmation's destructive button.
    void confirmSignOut();
    QCoro::Task<void> signOut();

    // ---- Profile ----
    std::shared_ptr<NamespaceProfileStore> profileStore() const;
    // The current profile's avatar, shown when its read is done.
    void followAvatar();
    // The path the user picked in the open panel; none when the panel was cancelled.
    void takeAvatarChoice(const std::optional<QString>& path);
    void syncProfileDrafts();
    void saveProfile();
    void showSavedToast();
    bool hasProfileChanges() const;
    QImage currentAvatarImage() const;
    QString avatarInitial() const;
    // The signed-in user's address, or "—".
    QString emailText() const;

    // ---- Local-data recovery ----
    QList<RecoveryEntry> pendingEntries() const;
    QList<RecoveryEntry> retainedEntries() const;
    bool isRecoveryBusy() const { return claimingRecoveryID->has_value() || deletingRecoveryID->has_value(); }
    void claimRecoveryEntry(const RecoveryEntry& entry);
    QCoro::Task<void> deleteRecoveryEntry(RecoveryEntry entry);
    QCoro::Task<void> removeOriginalAfterImport(RecoveryEntry entry);
    void presentRecoveryDialog(RecoveryDialogKind kind, const RecoveryEntry& entry);
    void dismissRecoveryDialog() { activeRecoveryDialog.set(std::nullopt); }
    // Closes the confirmation and runs its destructive action.
    void performRecoveryDialogAction(const RecoveryDialogState& dialog);
    QString recoveryDialogTitle() const;
    QString recoveryDialogMessage(const RecoveryDialogState& dialog) const;
    RecoveryDialogActions recoveryDialogActions(const RecoveryDialogState& dialog) const;
    // Holds the global hotkeys in preview mode while a confirmation is open.
    void updateHotkeyPreview(bool dialogPresented);
    QString importTargetLabel() const;
    std::optional<QString> lastActiveText(const RecoveryEntry& entry) const;
    std::optional<QString> importedOnText(const RecoveryEntry& entry) const;
    static QString sizeText(qint64 bytes);

private:
    QCoro::Task<void> signInWith(OAuthProvider provider, QString name);
    QCoro::Task<void> sendLink();
    QCoro::Task<void> reloadRecoveryEntries(quint64 generation);
    QCoro::Task<void> claim(RecoveryEntry entry, QUuid userID);
    QCoro::Task<void> deleteLocalData(RecoveryEntry entry, bool afterImport);
    void restartPageTask();
    std::optional<QUuid> signedInKey() const;
    QUrl makerPage(const QString& path) const;
    Clock& clock() const { return *deps_.clock; }

    Dependencies deps_;
    bool appeared_ = false;
    quint64 generation_ = 0; // bumped whenever the signed-in user changes
    std::optional<QUuid> userKey_;
    std::optional<TaskHandle<void>> pageTask_;
    std::optional<QString> renderIdentity_;
    bool dialogWasOpen_ = false;
    TimerHandle resendTimer_;
    bool resendTimerRunning_ = false;
    QMetaObject::Connection userFollow_;
    QMetaObject::Connection authFollow_;
    QMetaObject::Connection contextFollow_;
    QMetaObject::Connection dialogFollow_;
    QMetaObject::Connection avatarFollow_;
};

} // namespace ostrel
