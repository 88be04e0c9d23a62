#include "ui/account/AccountRecoveryEntries.h"

#include "account/ActiveContext.h"
#include "account/IdentityState.h"
#include "account/Namespace.h"
#include "account/NamespaceCoordinator.h"
#include "account/NamespaceHistory.h"
#include "account/RecoveryAvailabilityObserver.h"
#include "account/StorageMigrator.h"
#include "account/SupabaseManager.h"
#include "foundation/Loc.h"
#include "hotkeys/HotkeyManager.h"
#include "runtime/ContextGuard.h"
#include "runtime/MainActor.h"

#include <QLocale>
#include <QUuid>

namespace ostrel {

QList<RecoveryEntry> accountRecoveryEntries(QList<RecoveryEntry> entries,
                                            const std::optional<QString>& targetNamespace) {
    sortRecoveryEntriesByRecency(entries);
    QList<RecoveryEntry> kept;
    for (const RecoveryEntry& entry : std::as_const(entries)) {
        if (entry.itemCount < 1) continue;
        if (entry.promptState != RecoveryPromptState::claimed) {
            kept.append(entry);
            continue;
        }
        // An import whose original was never marked kept may still have its copy here: it is
        // listed as well, so the copy can be removed.
        const bool copyMayRemain = entry.legacySourceDisposition != RecoverySourceDisposition::removed;
        if (copyMayRemain && entry.claimedNamespace == targetNamespace) kept.append(entry);
    }
    return kept;
}

QString recoverySizeText(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, bytes < 1000 ? 0 : 1, QLocale::DataSizeSIFormat);
}

namespace {

// Plain replacement of every placeholder, the count first.
QString filled(QString text, const RecoveryEntry& entry) {
    return text.replace(QStringLiteral("%d"), QString::number(entry.itemCount))
        .replace(QStringLiteral("%@"), recoverySizeText(entry.approximateBytes));
}

} // namespace

QString RecoveryDialog::title(const Loc& loc) const {
    switch (kind) {
    case RecoveryDialogKind::deletePending:
        return filled(loc.t(QStringLiteral("account.localDataDeleteConfirmTitle")), entry);
    case RecoveryDialogKind::postImportCleanup:
        return filled(loc.t(QStringLiteral("account.localDataCleanupTitle")), entry);
    case RecoveryDialogKind::deleteRetained:
        return filled(loc.t(QStringLiteral("account.localDataDeleteOriginalConfirmTitle")), entry);
    }
    return {};
}

QString RecoveryDialog::message(const Loc& loc) const {
    switch (kind) {
    case RecoveryDialogKind::deletePending:
        return filled(loc.t(QStringLiteral("account.localDataDeleteConfirmMessage")), entry);
    case RecoveryDialogKind::postImportCleanup:
        return filled(loc.t(QStringLiteral("account.localDataCleanupMessage")), entry);
    case RecoveryDialogKind::deleteRetained:
        return filled(loc.t(QStringLiteral("account.localDataDeleteOriginalConfirmMessage")), entry);
    }
    return {};
}

QString RecoveryDialog::cancelText(const Loc& loc) const {
    return loc.t(kind == RecoveryDialogKind::postImportCleanup ? QStringLiteral("account.localDataKeepLocalCopy")
                                                               : QStringLiteral("history.cancel"));
}

QString RecoveryDialog::confirmText(const Loc& loc) const {
    switch (kind) {
    case RecoveryDialogKind::deletePending:
        return loc.t(QStringLiteral("account.localDataDelete"));
    case RecoveryDialogKind::postImportCleanup:
        return loc.t(QStringLiteral("account.localDataRemoveOriginal"));
    case RecoveryDialogKind::deleteRetained:
        return loc.t(QStringLiteral("account.localDataDeleteOriginalCopy"));
    }
    return {};
}

AccountRecoveryList::AccountRecoveryList() : AccountRecoveryList(Dependencies{}) {}

AccountRecoveryList::AccountRecoveryList(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.currentUserID) deps_.currentUserID = [] { return SupabaseManager::shared().currentUserID(); };
    if (!deps_.isLegacyInstall)
        deps_.isLegacyInstall = [] { return IdentityStateStore::shared().read().isLegacyInstall.value_or(false); };
    if (!deps_.migrate) deps_.migrate = [] { return StorageMigrator::shared().migrateLegacyHistory(); };
    if (!deps_.loadEntries) deps_.loadEntries = [] { return StorageMigrator::shared().loadRecoveryEntries(); };
    if (!deps_.refreshCount) deps_.refreshCount = [] { return RecoveryAvailabilityObserver::shared().refresh(); };
    if (!deps_.claim)
        deps_.claim = [](QString id, Namespace ns) {
            return StorageMigrator::shared().claimRecoveryEntry(std::move(id), std::move(ns));
        };
    if (!deps_.retainSource)
        deps_.retainSource = [](QString id) { return StorageMigrator::shared().retainLegacySource(std::move(id)); };
    if (!deps_.deleteSource)
        deps_.deleteSource = [](QString id) { return StorageMigrator::shared().deleteLegacySource(std::move(id)); };
    if (!deps_.removeSourceAfterClaim)
        deps_.removeSourceAfterClaim = [](QString id) {
            return StorageMigrator::shared().removeLegacySourceAfterClaim(std::move(id));
        };
    if (!deps_.holdHotkeyPreview) {
        const void* owner = this;
        deps_.holdHotkeyPreview = [owner](bool held) {
            if (held)
                HotkeyManager::shared().holdPreviewOnly(owner);
            else
                HotkeyManager::shared().releasePreviewOnly(owner);
        };
    }
    if (!deps_.reloadCurrentHistory)
        deps_.reloadCurrentHistory = [] {
            const auto& context = NamespaceCoordinator::shared().currentContext.get();
            if (context && context->history()) context->history()->loadIndex();
        };
}

AccountRecoveryList::~AccountRecoveryList() {
    if (dialog.get()) deps_.holdHotkeyPreview(false);
}

void AccountRecoveryList::setDialog(std::optional<RecoveryDialog> next) {
    const bool wasOpen = dialog.get().has_value();
    const bool opens = next.has_value();
    dialog.set(std::move(next));
    if (wasOpen != opens) deps_.holdHotkeyPreview(opens);
}

QCoro::Task<void> AccountRecoveryList::reload() {
    co_await mainActor();
    const ContextGuard alive(this);
    const quint64 generation = ++generation_;
    const std::optional<QString> user = deps_.currentUserID();
    if (!user || !deps_.isLegacyInstall()) {
        entries.set({});
        actionError.set(std::nullopt);
        co_return;
    }
    const std::optional<QString> target = Namespace::user(QUuid::fromString(*user)).storageIdentifier();

    auto migration = deps_.migrate();
    co_await alive(migration);
    auto load = deps_.loadEntries();
    const QList<RecoveryEntry> loaded = co_await alive(load);
    auto back = mainActor();
    co_await alive(back);
    // Read for an account that is no longer the signed-in one, or overtaken by a newer reload.
    if (generation != generation_ || deps_.currentUserID() != user) co_return;
    entries.set(accountRecoveryEntries(loaded, target));

    auto recount = deps_.refreshCount();
    co_await alive(recount);
}

QCoro::Task<void> AccountRecoveryList::claim(RecoveryEntry entry) {
    co_await mainActor();
    const ContextGuard alive(this);
    const std::optional<QString> user = deps_.currentUserID();
    if (!user) co_return;
    claimingID.set(entry.id);
    actionError.set(std::nullopt);
    bool imported = true;
    try {
        auto step = deps_.claim(entry.id, Namespace::user(QUuid::fromString(*user)));
        co_await std::move(step);
    } catch (...) {
        imported = false;
    }
    auto back = mainActor();
    co_await alive(back);
    if (!imported) {
        actionError.set(Loc::shared().t(QStringLiteral("account.recoveryClaimFailed")));
        claimingID.set(std::nullopt);
        co_return;
    }
    deps_.reloadCurrentHistory();
    try {
        auto keep = deps_.retainSource(entry.id);
        co_await std::move(keep);
    } catch (...) {
        // Marking the original kept reports nothing; the reload shows what holds.
    }
    auto again = mainActor();
    co_await alive(again);
    auto reloading = reload();
    co_await alive(reloading);
    // The counts of the entry as it was before the import.
    present(RecoveryDialogKind::postImportCleanup, entry);
    claimingID.set(std::nullopt);
}

QCoro::Task<void> AccountRecoveryList::deleteEntry(RecoveryEntry entry) {
    auto run = removeData(std::move(entry), false);
    co_await std::move(run);
}

QCoro::Task<void> AccountRecoveryList::removeOriginal(RecoveryEntry entry) {
    auto run = removeData(std::move(entry), true);
    co_await std::move(run);
}

QCoro::Task<void> AccountRecoveryList::removeData(RecoveryEntry entry, bool afterImport) {
    co_await mainActor();
    const ContextGuard alive(this);
    deletingID.set(entry.id);
    actionError.set(std::nullopt);
    bool removed = true;
    try {
        auto step = afterImport ? deps_.removeSourceAfterClaim(entry.id) : deps_.deleteSource(entry.id);
        co_await std::move(step);
    } catch (...) {
        removed = false;
    }
    auto back = mainActor();
    co_await alive(back);
    if (!removed) {
        actionError.set(Loc::shared().t(afterImport ? QStringLiteral("account.recoveryCleanupFailed")
                                                    : QStringLiteral("account.recoveryDeleteFailed")));
        deletingID.set(std::nullopt);
        co_return;
    }
    auto reloading = reload();
    co_await alive(reloading);
    deletingID.set(std::nullopt);
}

void AccountRecoveryList::present(RecoveryDialogKind kind, const RecoveryEntry& entry) {
    setDialog(RecoveryDialog{kind, entry});
}

QCoro::Task<void> AccountRecoveryList::confirmDialog() {
    const std::optional<RecoveryDialog> open = dialog.get();
    if (!open) co_return;
    setDialog(std::nullopt);
    auto run = open->kind == RecoveryDialogKind::deletePending ? deleteEntry(open->entry) : removeOriginal(open->entry);
    co_await std::move(run);
}

} // namespace ostrel
