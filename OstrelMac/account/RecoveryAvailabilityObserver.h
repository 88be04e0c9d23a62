#pragma once
// How many quarantined legacy histories are still to be offered to the signed-in user: entries
// with at least one item that are not claimed yet, counted only on a legacy install while
// someone is signed in. Refreshed by the pages that offer recovery and after every switch of
// namespace. Main thread only.

#include "account/RecoveryEntry.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>

namespace ostrel {

class IdentityStateStore;

class RecoveryAvailabilityObserver : public ObservableObject {
    Q_OBJECT
public:
    // Unset members fall back to the shared services.
    struct Dependencies {
        IdentityStateStore* identityStateStore = nullptr;
        std::function<bool()> isAuthenticated;                          // SupabaseManager's
        std::function<QCoro::Task<QList<RecoveryEntry>>()> loadEntries; // StorageMigrator's
    };

    RecoveryAvailabilityObserver();
    explicit RecoveryAvailabilityObserver(Dependencies dependencies);

    static RecoveryAvailabilityObserver& shared();

    Published<qint64> pendingRecoveryCount{this, 0};

    // Recounts; changed() is emitted on every refresh, also when the count stays the same.
    QCoro::Task<void> refresh();

private:
    Dependencies deps_;
};

// Newest first by each entry's recency date; entries with equal dates keep their order.
void sortRecoveryEntriesByRecency(QList<RecoveryEntry>& entries);

} // namespace ostrel
