#pragma once
// Finds history kept before local data was scoped per account, quarantines a copy of each such
// legacy source with a RecoveryEntry, and acts on the user's choice for an entry: import it
// into an account's history (claim), keep or remove the legacy source afterwards, or delete it
// without importing. Nothing is ever imported on its own.
//
//   <root>/history/index-<key>.json            legacy index files (never written any more)
//   <root>/history/<UUID>/                     media of legacy items, shared between sources
//   "com.ostrel.<middle>.historyItems.v3"      legacy user-defaults values
//   <root>/quarantine/legacy-<hash>/meta.json            the record
//   <root>/quarantine/legacy-<hash>/history/index.json   the source's bytes, unchanged
//
// One operation runs at a time, in call order (the asynchronous calls queue up); their file
// work runs on the migrator's own queue, and a claim touches a live history store only on the
// GUI thread. Call the asynchronous operations from the GUI thread. Ids and storage keys read
// from records are checked before any path is made from them.

#include "account/Namespace.h"
#include "account/RawHistoryItem.h"
#include "account/RecoveryEntry.h"
#include "runtime/AsyncMutex.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <utility>

namespace ostrel {

class Clock;
class SerialQueue;
class StateFileWriter;
class UserDefaults;

class StorageMigrator {
public:
    // Creates <root>/quarantine (a failure is ignored). `writer` and `clock` default to the
    // shared ones, looked up at each use.
    StorageMigrator(QString appRootDirectory, UserDefaults& userDefaults, StateFileWriter* writer = nullptr,
                    Clock* clock = nullptr);
    ~StorageMigrator();
    StorageMigrator(const StorageMigrator&) = delete;
    StorageMigrator& operator=(const StorageMigrator&) = delete;

    // Rooted at applicationSupportRoot() with the standard user defaults; made on first use.
    static StorageMigrator& shared();

    const QString& appRootDirectory() const { return appRootDirectory_; }
    const QString& legacyHistoryDirectory() const { return legacyHistoryDirectory_; }
    const QString& quarantineDirectory() const { return quarantineDirectory_; }

    // Brings the quarantine up to date with every legacy source. Never fails.
    QCoro::Task<void> migrateLegacyHistory();

    // Every readable entry, in folder-listing order (unsorted). Never fails.
    QCoro::Task<QList<RecoveryEntry>> loadRecoveryEntries();

    // Imports the entry's history into the namespace's history folder and marks it claimed.
    // Does nothing for an unknown or already claimed entry, or a namespace without a folder.
    // Throws InternalErrorReason::migrationFailure when the quarantined copy is missing or does
    // not decode, else the file error of making the folder, copying media or saving the index.
    QCoro::Task<void> claimRecoveryEntry(QString id, Namespace ns);

    // For a claimed entry: records that the legacy source is kept. Never fails.
    QCoro::Task<void> retainLegacySource(QString id);

    // For an entry not yet claimed: deletes its legacy source, the media no other surviving
    // source needs, and the entry. Throws StorageMigratorError or a file error.
    QCoro::Task<void> deleteLegacySource(QString id);

    // For a claimed entry: deletes its legacy source and unshared media and records it; the
    // entry stays as the record of the import. Throws StorageMigratorError or a file error.
    QCoro::Task<void> removeLegacySourceAfterClaim(QString id);

    // First 16 lower-case hex digits of SHA-256 over the key's UTF-8 bytes.
    static QString sourceHash(const QString& storageKey);
    // "j***@example.com" for "com.ostrel.jane@example.com.historyItems.v3"; nullopt for every
    // other key (index-file keys included).
    static std::optional<QString> redactedEmailHint(const QString& storageKey);

private:
    struct ClaimPlan;

    // Everything below runs on the migrator's queue unless said otherwise.
    void scan();
    QStringList legacyIndexFiles() const;
    QList<std::pair<QString, QByteArray>> legacyUserDefaultsSources() const;
    void quarantineLegacySource(const QString& storageKey, const QString& sourceHash, RecoverySourceOrigin origin,
                                const QByteArray& data);
    void writeQuarantineFolder(const RecoveryEntry& entry, const QByteArray& historyData);
    void saveRecoveryEntry(const RecoveryEntry& entry);
    void removeQuarantineFolder(const QString& id);
    QList<RecoveryEntry> listRecoveryEntries() const;
    std::optional<RecoveryEntry> readRecoveryEntry(const QString& id) const;
    qint64 approximateBytes(const QList<RawHistoryItem>& items, const QByteArray& historyData) const;
    qint64 legacyMediaFolderSize(const QUuid& itemID) const;
    void removeLegacySource(const QString& storageKey, RecoverySourceOrigin origin, const QSet<QUuid>& itemIDs,
                            const QSet<QUuid>& keeping);
    std::optional<QString> legacyIndexFilePath(const QString& storageKey) const;
    QSet<QUuid> itemIDsStillReferenced(const QString& excludingID) const;
    QSet<QUuid> quarantinedItemIDs(const QString& id) const;
    void copyLegacyMediaFolder(const QUuid& itemID, const QString& destinationFolder) const;
    void removeSourceOf(const RecoveryEntry& entry);

    ClaimPlan prepareClaim(const QString& id, const Namespace& ns) const;
    // GUI thread: merges into a live store of the folder, else into the file.
    void mergeIntoNamespace(const ClaimPlan& plan, const QList<RawHistoryItem>& imported) const;
    void markClaimed(RecoveryEntry entry, const Namespace& ns);

    QString quarantineFolder(const QString& id) const;
    QString mediaFolder(const QUuid& itemID) const;
    Clock& clock() const;
    StateFileWriter& writer() const;

    QString appRootDirectory_;
    QString legacyHistoryDirectory_;
    QString quarantineDirectory_;
    UserDefaults& userDefaults_;
    StateFileWriter* writer_;
    Clock* clock_;
    AsyncMutex mutex_;
    std::unique_ptr<SerialQueue> queue_;
};

} // namespace ostrel
