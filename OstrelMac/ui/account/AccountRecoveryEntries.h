#pragma once
// Which quarantined legacy histories the account page lists for the signed-in account, and the
// reload that rebuilds that list. Pending entries are offered for import or deletion; an
// imported entry stays listed for the account it went into for as long as its original copy
// may still be on this machine, so that copy can be removed. Main thread only.

#include "account/RecoveryEntry.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

// The listed entries of `entries`, newest first: those with at least one item that are not
// imported yet, or that were imported into `targetNamespace` (a storage identifier; both absent
// count as equal) and whose original copy has not been removed.
QList<RecoveryEntry> accountRecoveryEntries(QList<RecoveryEntry> entries,
                                            const std::optional<QString>& targetNamespace);

class AccountRecoveryList : public ObservableObject {
    Q_OBJECT
public:
    // Unset members are the shared services.
    struct Dependencies {
        // The signed-in user's id as upper-case UUID text; none when nobody is signed in.
        std::function<std::optional<QString>()> currentUserID;
        std::function<bool()> isLegacyInstall;                          // the identity state's
        std::function<QCoro::Task<void>()> migrate;                     // StorageMigrator's
        std::function<QCoro::Task<QList<RecoveryEntry>>()> loadEntries; // StorageMigrator's
        std::function<QCoro::Task<void>()> refreshCount;                // the recovery observer's
    };

    AccountRecoveryList();
    explicit AccountRecoveryList(Dependencies dependencies);

    Published<QList<RecoveryEntry>> entries{this};
    // The text of the last failed recovery action; the reload clears it only when it empties
    // the list for want of a signed-in legacy install.
    Published<std::optional<QString>> actionError{this, std::nullopt};

    // Rebuilds `entries` for the account signed in now, then recounts the pending entries. A
    // reload overtaken by a later one, or by a change of the signed-in account while it read,
    // drops what it read. Never fails.
    QCoro::Task<void> reload();

private:
    Dependencies deps_;
    quint64 generation_ = 0;
};

} // namespace ostrel
