#pragma once
// Which quarantined legacy histories the account page lists for the signed-in account, the
// reload that rebuilds that list, and what the user can do with an entry: import it, delete it
// unimported, or remove the original copy an import left, each destructive step behind a
// confirmation. Pending entries are offered for import or deletion; an imported entry stays
// listed for the account it went into for as long as its original copy may still be on this
// machine, so that copy can be removed. Main thread only.

#include "account/Namespace.h"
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

class Loc;

// About 4.1 kB: decimal units, as a file size reads.
QString recoverySizeText(qint64 bytes);

enum class RecoveryDialogKind { deletePending, postImportCleanup, deleteRetained };

// One open confirmation, about a copy of the entry taken when it opened.
struct RecoveryDialog {
    RecoveryDialogKind kind = RecoveryDialogKind::deletePending;
    RecoveryEntry entry;

    QString title(const Loc& loc) const;
    QString message(const Loc& loc) const;
    // The cancel-role button (the default) and the destructive one.
    QString cancelText(const Loc& loc) const;
    QString confirmText(const Loc& loc) const;
    bool operator==(const RecoveryDialog&) const = default;
};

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
        // StorageMigrator's steps for one entry; each may throw.
        std::function<QCoro::Task<void>(QString id, Namespace ns)> claim;
        std::function<QCoro::Task<void>(QString id)> retainSource;
        std::function<QCoro::Task<void>(QString id)> deleteSource;
        std::function<QCoro::Task<void>(QString id)> removeSourceAfterClaim;
        // Reads the current account's history index again (the imported items join it).
        std::function<void()> reloadCurrentHistory;
        // Holds (true) or releases (false) this list's claim on the hotkeys' preview mode, so
        // no recording starts while a confirmation is open; the hotkey manager's by default.
        std::function<void(bool held)> holdHotkeyPreview;
    };

    AccountRecoveryList();
    explicit AccountRecoveryList(Dependencies dependencies);
    // A list that goes away with a confirmation open releases its hold.
    ~AccountRecoveryList() override;

    Published<QList<RecoveryEntry>> entries{this};
    // The text of the last failed recovery action; the reload clears it only when it empties
    // the list for want of a signed-in legacy install.
    Published<std::optional<QString>> actionError{this, std::nullopt};

    // Rebuilds `entries` for the account signed in now, then recounts the pending entries. A
    // reload overtaken by a later one, or by a change of the signed-in account while it read,
    // drops what it read. Never fails.
    QCoro::Task<void> reload();

    // The entry being imported, and the one whose data is being deleted or removed.
    Published<std::optional<QString>> claimingID{this, std::nullopt};
    Published<std::optional<QString>> deletingID{this, std::nullopt};
    Published<std::optional<RecoveryDialog>> dialog{this, std::nullopt};

    // Imports the entry into the signed-in account (nothing without one), marks its original
    // kept, reloads, and asks whether to remove the original. A failure shows its text and
    // leaves the entry pending.
    QCoro::Task<void> claim(RecoveryEntry entry);
    // Deletes an unimported entry's data; removes the original copy an import left.
    QCoro::Task<void> deleteEntry(RecoveryEntry entry);
    QCoro::Task<void> removeOriginal(RecoveryEntry entry);

    void present(RecoveryDialogKind kind, const RecoveryEntry& entry);
    void dismissDialog() { setDialog(std::nullopt); }
    // Closes the open confirmation and runs its destructive step.
    QCoro::Task<void> confirmDialog();

private:
    QCoro::Task<void> removeData(RecoveryEntry entry, bool afterImport);
    // Replacing one open confirmation by another keeps the hold as it is.
    void setDialog(std::optional<RecoveryDialog> next);

    Dependencies deps_;
    quint64 generation_ = 0;
};

} // namespace ostrel
