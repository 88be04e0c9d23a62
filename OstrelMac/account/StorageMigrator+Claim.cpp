// The user's actions on a recovery entry: claim, retain, delete, remove after claim.

#include "account/HistoryImportTarget.h"
#include "account/InternalErrorReason.h"
#include "account/SandboxedFileAccess.h"
#include "account/StateFile.h"
#include "account/StateFileWriter.h"
#include "account/StorageMigrator.h"
#include "backend/RemoveItemQuietly.h"
#include "foundation/StoreFolder.h"
#include "runtime/Clock.h"
#include "runtime/MainActor.h"
#include "runtime/RegularFileReader.h"
#include "runtime/SerialQueue.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace ostrel {

namespace {

bool existsAt(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Copies a file, a link (as a link) or a folder with everything in it, hidden entries included.
bool copyTree(const QString& source, const QString& destination) {
    const QFileInfo info(source);
    if (info.isSymLink()) {
        std::error_code error;
        std::filesystem::copy_symlink(QFile::encodeName(source).toStdString(),
                                      QFile::encodeName(destination).toStdString(), error);
        return !error;
    }
    if (!info.isDir()) return QFile::copy(source, destination);
    if (!QDir().mkdir(destination)) return false;
    const QFileInfoList children =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& child : children)
        if (!copyTree(child.filePath(), destination + QLatin1Char('/') + child.fileName())) return false;
    return true;
}

std::optional<QByteArray> readWholeFile(const QString& path) {
    RegularFileReader::Result read = RegularFileReader::read(path);
    if (!read.ok()) return std::nullopt;
    return std::move(read.bytes);
}

// Keeps a copy of an index we cannot read under "<name>.corrupt-<time>" before it is written over;
// a copy (not a rename) so a failing write afterwards still leaves the original in place.
void keepUndecodableIndex(const QString& path, const Clock& clock) {
    const QString stamp = clock.now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 1; existsAt(aside); ++n)
        aside = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::copy(path, aside))
        throw FileSystemError(path, QStringLiteral("could not set the unreadable history index aside"));
}

} // namespace

struct StorageMigrator::ClaimPlan {
    bool proceed = false;
    RecoveryEntry entry;
    QList<RawHistoryItem> items; // the quarantined copy, in file order
    QString target;              // the namespace's history folder
};

StorageMigrator::ClaimPlan StorageMigrator::prepareClaim(const QString& id, const Namespace& ns) const {
    ClaimPlan plan;
    const std::optional<RecoveryEntry> entry = readRecoveryEntry(id);
    if (!entry || entry->promptState == RecoveryPromptState::claimed) return plan;
    const std::optional<QString> directory = ns.directoryName();
    if (!directory) return plan;

    const std::optional<QByteArray> copy = readWholeFile(quarantineFolder(id) + QStringLiteral("/history/index.json"));
    if (!copy) throw InternalErrorReasonError(InternalErrorReason::migrationFailure);
    std::optional<QList<RawHistoryItem>> items = RawHistoryItem::decodeList(*copy);
    if (!items) throw InternalErrorReasonError(InternalErrorReason::migrationFailure);

    plan.target = appRootDirectory_ + QStringLiteral("/namespaces/") + *directory + QStringLiteral("/history");
    if (!ensureStoreFolder(plan.target, QStringLiteral("history")))
        throw FileSystemError(plan.target, QStringLiteral("could not create the history folder"));
    plan.entry = *entry;
    plan.items = std::move(*items);
    plan.proceed = true;
    return plan;
}

void StorageMigrator::copyLegacyMediaFolder(const QUuid& itemID, const QString& destinationFolder) const {
    const QString source = mediaFolder(itemID);
    const QString destination = destinationFolder + QLatin1Char('/') + uuidUpper(itemID);
    if (!existsAt(source) || existsAt(destination)) return;
    // Copied under a hidden name and moved in whole: a half-copied folder left by a full disk
    // would otherwise be taken as present by every retry.
    const QString partial = destinationFolder + QStringLiteral("/.") + uuidUpper(itemID) + QStringLiteral(".partial");
    if (existsAt(partial)) removeItemQuietly(partial);
    if (!copyTree(source, partial) || !QDir().rename(partial, destination)) {
        removeItemQuietly(partial);
        throw FileSystemError(destination, QStringLiteral("could not copy the media folder"));
    }
}

void StorageMigrator::mergeIntoNamespace(const ClaimPlan& plan, const QList<RawHistoryItem>& imported) const {
    assertMainThread();
    const QList<HistoryImportTarget*> live = HistoryImportTarget::liveTargets(plan.target);
    if (!live.isEmpty()) {
        live.front()->importItems(imported);
        for (qsizetype i = 1; i < live.size(); ++i) live.at(i)->reloadIndex();
        return;
    }

    const QString indexPath = plan.target + QStringLiteral("/index.json");
    QList<RawHistoryItem> merged;
    if (existsAt(indexPath)) {
        const std::optional<QByteArray> bytes = readWholeFile(indexPath);
        if (!bytes) throw FileSystemError(indexPath, QStringLiteral("could not read the history index"));
        if (auto items = RawHistoryItem::decodeList(*bytes))
            merged = std::move(*items);
        else
            keepUndecodableIndex(indexPath, clock());
    }
    QSet<QUuid> ids;
    for (const RawHistoryItem& item : merged) ids.insert(item.id);
    for (const RawHistoryItem& item : imported) {
        if (ids.contains(item.id)) continue;
        ids.insert(item.id);
        merged.append(item);
    }
    sortNewestFirst(merged);
    writer().writeAtomically(indexPath, RawHistoryItem::encodeList(merged));
}

void StorageMigrator::markClaimed(RecoveryEntry entry, const Namespace& ns) {
    entry.promptState = RecoveryPromptState::claimed;
    entry.claimedNamespace = ns.storageIdentifier();
    entry.claimedAt = clock().now();
    entry.legacySourceDisposition = RecoverySourceDisposition::pending;
    entry.legacySourceDispositionAt.reset();
    saveRecoveryEntry(entry);
}

QCoro::Task<void> StorageMigrator::claimRecoveryEntry(QString id, Namespace ns) {
    auto guard = co_await mutex_.lock();

    auto preparing = queue_->run([this, id, ns] { return prepareClaim(id, ns); });
    const ClaimPlan plan = co_await std::move(preparing);
    if (!plan.proceed) co_return;

    // Which items are new is judged against the live store when there is one, since its list
    // (not the file) is what its next save writes.
    co_await mainActor();
    QSet<QUuid> present;
    if (const QList<HistoryImportTarget*> live = HistoryImportTarget::liveTargets(plan.target); !live.isEmpty()) {
        present = live.front()->itemIDs();
    } else if (const auto bytes = readWholeFile(plan.target + QStringLiteral("/index.json"))) {
        if (const auto items = RawHistoryItem::decodeList(*bytes))
            for (const RawHistoryItem& item : *items) present.insert(item.id);
    }
    QList<RawHistoryItem> imported;
    for (const RawHistoryItem& item : plan.items) {
        if (present.contains(item.id)) continue; // the namespace's item wins, media untouched
        present.insert(item.id);
        imported.append(item);
    }

    auto copying = queue_->run([this, imported, target = plan.target] {
        for (const RawHistoryItem& item : imported) copyLegacyMediaFolder(item.id, target);
    });
    co_await std::move(copying);

    // One step on the GUI thread: no store can save between reading the list and writing it.
    co_await mainActor();
    mergeIntoNamespace(plan, imported);

    // Only now that the merged index is on disk.
    auto marking = queue_->run([this, entry = plan.entry, ns] { markClaimed(entry, ns); });
    co_await std::move(marking);
}

QCoro::Task<void> StorageMigrator::retainLegacySource(QString id) {
    auto guard = co_await mutex_.lock();
    auto work = queue_->run([this, id] {
        std::optional<RecoveryEntry> entry = readRecoveryEntry(id);
        if (!entry || entry->promptState != RecoveryPromptState::claimed) return;
        entry->legacySourceDisposition = RecoverySourceDisposition::retained;
        entry->legacySourceDispositionAt = clock().now();
        saveRecoveryEntry(*entry);
    });
    co_await std::move(work);
}

void StorageMigrator::removeSourceOf(const RecoveryEntry& entry) {
    if (!entry.legacySourceStorageKey || !entry.legacySourceOrigin)
        throw StorageMigratorError(StorageMigratorError::Case::missingSourceMetadata);
    removeLegacySource(*entry.legacySourceStorageKey, *entry.legacySourceOrigin, quarantinedItemIDs(entry.id),
                       itemIDsStillReferenced(entry.id));
}

QCoro::Task<void> StorageMigrator::deleteLegacySource(QString id) {
    auto guard = co_await mutex_.lock();
    auto work = queue_->run([this, id] {
        const std::optional<RecoveryEntry> entry = readRecoveryEntry(id);
        if (!entry) throw StorageMigratorError(StorageMigratorError::Case::recoveryEntryNotFound);
        // A claimed entry is cleaned up only by the removal after claim.
        if (entry->promptState == RecoveryPromptState::claimed) return;
        removeSourceOf(*entry);
        removeQuarantineFolder(id);
    });
    co_await std::move(work);
}

QCoro::Task<void> StorageMigrator::removeLegacySourceAfterClaim(QString id) {
    auto guard = co_await mutex_.lock();
    auto work = queue_->run([this, id] {
        std::optional<RecoveryEntry> entry = readRecoveryEntry(id);
        if (!entry) throw StorageMigratorError(StorageMigratorError::Case::recoveryEntryNotFound);
        if (entry->promptState != RecoveryPromptState::claimed) return;
        removeSourceOf(*entry);
        entry->legacySourceDisposition = RecoverySourceDisposition::removed;
        entry->legacySourceDispositionAt = clock().now();
        saveRecoveryEntry(*entry);
    });
    co_await std::move(work);
}

} // namespace ostrel
