#include "ui/account/AccountRecoveryEntries.h"

#include "account/IdentityState.h"
#include "account/Namespace.h"
#include "account/RecoveryAvailabilityObserver.h"
#include "account/StorageMigrator.h"
#include "account/SupabaseManager.h"
#include "runtime/ContextGuard.h"
#include "runtime/MainActor.h"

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

AccountRecoveryList::AccountRecoveryList() : AccountRecoveryList(Dependencies{}) {}

AccountRecoveryList::AccountRecoveryList(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.currentUserID) deps_.currentUserID = [] { return SupabaseManager::shared().currentUserID(); };
    if (!deps_.isLegacyInstall)
        deps_.isLegacyInstall = [] { return IdentityStateStore::shared().read().isLegacyInstall.value_or(false); };
    if (!deps_.migrate) deps_.migrate = [] { return StorageMigrator::shared().migrateLegacyHistory(); };
    if (!deps_.loadEntries) deps_.loadEntries = [] { return StorageMigrator::shared().loadRecoveryEntries(); };
    if (!deps_.refreshCount) deps_.refreshCount = [] { return RecoveryAvailabilityObserver::shared().refresh(); };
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

} // namespace ostrel
