#include "account/RecoveryAvailabilityObserver.h"

#include "account/IdentityState.h"
#include "account/StorageMigrator.h"
#include "account/SupabaseManager.h"
#include "runtime/ContextGuard.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QPointer>
#include <algorithm>

namespace ostrel {

RecoveryAvailabilityObserver::RecoveryAvailabilityObserver() : RecoveryAvailabilityObserver(Dependencies()) {}

RecoveryAvailabilityObserver::RecoveryAvailabilityObserver(Dependencies dependencies)
    : deps_(std::move(dependencies)) {}

RecoveryAvailabilityObserver& RecoveryAvailabilityObserver::shared() {
    return ServiceRegistry::instance().resolve<RecoveryAvailabilityObserver>(
        [] { return std::make_shared<RecoveryAvailabilityObserver>(); });
}

QCoro::Task<void> RecoveryAvailabilityObserver::refresh() {
    co_await mainActor();
    const ContextGuard alive(this);
    IdentityStateStore& identity = deps_.identityStateStore ? *deps_.identityStateStore : IdentityStateStore::shared();
    const bool legacy = identity.read().isLegacyInstall.value_or(false);
    const bool signedIn =
        deps_.isAuthenticated ? deps_.isAuthenticated() : SupabaseManager::shared().isAuthenticated.get();

    qint64 count = 0;
    if (legacy && signedIn) {
        std::function<QCoro::Task<QList<RecoveryEntry>>()> load = deps_.loadEntries;
        if (!load) load = [] { return StorageMigrator::shared().loadRecoveryEntries(); };
        auto task = load();
        const QList<RecoveryEntry> entries = co_await std::move(task);
        auto back = mainActor();
        co_await alive(back);
        count = std::count_if(entries.begin(), entries.end(), [](const RecoveryEntry& e) {
            return e.itemCount >= 1 && e.promptState != RecoveryPromptState::claimed;
        });
    }
    if (!pendingRecoveryCount.set(count)) emit changed();
}

void sortRecoveryEntriesByRecency(QList<RecoveryEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), RecoveryEntry::isMoreRecent);
}

} // namespace ostrel
