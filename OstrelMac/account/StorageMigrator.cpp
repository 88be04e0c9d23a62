#include "account/StorageMigrator.h"

#include "account/SandboxedFileAccess.h"
#include "account/StateFile.h"
#include "account/StateFileWriter.h"
#include "backend/RemoveItemQuietly.h"
#include "foundation/Sha256.h"
#include "foundation/StoreFolder.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/RegularFileReader.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <sys/stat.h>

namespace ostrel {

namespace {

const QString kDefaultsPrefix = QStringLiteral("com.ostrel.");
const QString kDefaultsSuffix = QStringLiteral(".historyItems.v3");

// The only defaults keys that held a legacy history; a record naming any other key is refused,
// so a hand-edited record cannot remove an unrelated setting.
bool isLegacyDefaultsKey(const QString& key) {
    return key.startsWith(kDefaultsPrefix) && key.endsWith(kDefaultsSuffix);
}

std::optional<QByteArray> readWholeFile(const QString& path) {
    RegularFileReader::Result read = RegularFileReader::read(path);
    if (!read.ok()) return std::nullopt;
    return std::move(read.bytes);
}

// What the platform's JSON serialiser accepts: strings, numbers (Booleans included), arrays,
// dictionaries with text keys, null. Anything else (dates, bytes) makes the value unusable.
std::optional<QJsonValue> jsonValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Nullptr:
        return QJsonValue(QJsonValue::Null);
    case QMetaType::Bool:
        return QJsonValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double: {
        const double d = value.toDouble();
        if (!std::isfinite(d)) return std::nullopt;
        return QJsonValue(d);
    }
    case QMetaType::QString:
        return QJsonValue(value.toString());
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList()) {
            auto converted = jsonValue(element);
            if (!converted) return std::nullopt;
            array.append(*converted);
        }
        return QJsonValue(array);
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            auto converted = jsonValue(it.value());
            if (!converted) return std::nullopt;
            object.insert(it.key(), *converted);
        }
        return QJsonValue(object);
    }
    default:
        return std::nullopt;
    }
}

bool existsAt(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Deletes a file, a link or a whole folder; false when anything stayed.
bool removeItem(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

StorageMigrator::StorageMigrator(QString appRootDirectory, UserDefaults& userDefaults, StateFileWriter* writer,
                                 Clock* clock)
    : appRootDirectory_(std::move(appRootDirectory)),
      legacyHistoryDirectory_(appRootDirectory_ + QStringLiteral("/history")),
      quarantineDirectory_(appRootDirectory_ + QStringLiteral("/quarantine")), userDefaults_(userDefaults),
      writer_(writer), clock_(clock),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.storage-migrator"), clock)) {
    // Quarantined copies hold other accounts' history: this user only.
    AppPaths::ensureDirectory(quarantineDirectory_, 0700);
}

StorageMigrator::~StorageMigrator() = default;

StorageMigrator& StorageMigrator::shared() {
    return ServiceRegistry::instance().resolve<StorageMigrator>(
        [] { return std::make_shared<StorageMigrator>(applicationSupportRoot(), UserDefaults::standard()); });
}

Clock& StorageMigrator::clock() const { return clock_ ? *clock_ : Clock::shared(); }
StateFileWriter& StorageMigrator::writer() const { return writer_ ? *writer_ : StateFileWriter::shared(); }

QString StorageMigrator::quarantineFolder(const QString& id) const {
    Q_ASSERT(isRecoveryEntryID(id));
    return quarantineDirectory_ + QLatin1Char('/') + id;
}

QString StorageMigrator::mediaFolder(const QUuid& itemID) const {
    return legacyHistoryDirectory_ + QLatin1Char('/') + uuidUpper(itemID);
}

std::optional<QString> StorageMigrator::legacyIndexFilePath(const QString& storageKey) const {
    return AppPaths::joinBare(legacyHistoryDirectory_, QStringLiteral("index-") + storageKey + QStringLiteral(".json"));
}

QString StorageMigrator::sourceHash(const QString& storageKey) { return sha256HexPrefix(storageKey, 16); }

std::optional<QString> StorageMigrator::redactedEmailHint(const QString& storageKey) {
    if (!isLegacyDefaultsKey(storageKey)) return std::nullopt;
    // "com.ostrel.historyItems.v3": prefix and suffix share the dot, so there is no middle.
    const qsizetype middleLength = storageKey.size() - kDefaultsPrefix.size() - kDefaultsSuffix.size();
    if (middleLength <= 0) return std::nullopt;
    const QString middle = storageKey.mid(kDefaultsPrefix.size(), middleLength);
    const qsizetype at = middle.indexOf(QLatin1Char('@'));
    if (at <= 0) return std::nullopt;
    return graphemePrefix(QStringView(middle).left(at), 1) + QStringLiteral("***") + middle.mid(at);
}

// ---- public operations ---------------------------------------------------------------------------

QCoro::Task<void> StorageMigrator::migrateLegacyHistory() {
    auto guard = co_await mutex_.lock();
    auto work = queue_->run([this] { scan(); });
    co_await std::move(work);
}

QCoro::Task<QList<RecoveryEntry>> StorageMigrator::loadRecoveryEntries() {
    auto guard = co_await mutex_.lock();
    auto work = queue_->run([this] { return listRecoveryEntries(); });
    QList<RecoveryEntry> entries = co_await std::move(work);
    co_return entries;
}

// ---- scan ------------------------------------------------------------------------------------------

void StorageMigrator::scan() {
    AppPaths::ensureDirectory(quarantineDirectory_, 0700);
    // Index files first, so on a hash collision the file wins.
    QSet<QString> seen;
    for (const QString& path : legacyIndexFiles()) {
        const QString name = QFileInfo(path).fileName();
        if (!name.startsWith(QLatin1String("index-")) || !name.endsWith(QLatin1String(".json"))) continue;
        const QString key = name.mid(6, name.size() - 11);
        const QString hash = sourceHash(key);
        // Taken before reading, so an unreadable file still blocks a later source of that hash.
        if (seen.contains(hash)) continue;
        seen.insert(hash);
        const std::optional<QByteArray> data = readWholeFile(path);
        if (!data) continue;
        try {
            quarantineLegacySource(key, hash, RecoverySourceOrigin::diskIndexFile, *data);
        } catch (const std::exception&) {
        }
    }
    for (const auto& [key, data] : legacyUserDefaultsSources()) {
        const QString hash = sourceHash(key);
        if (seen.contains(hash)) continue;
        seen.insert(hash);
        try {
            quarantineLegacySource(key, hash, RecoverySourceOrigin::userDefaultsKey, data);
        } catch (const std::exception&) {
        }
    }
}

QStringList StorageMigrator::legacyIndexFiles() const {
    QStringList out;
    const QFileInfoList children =
        QDir(legacyHistoryDirectory_).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo& child : children)
        if (child.fileName().startsWith(QLatin1String("index-")) && child.suffix() == QLatin1String("json"))
            out.append(child.filePath());
    return out;
}

QList<std::pair<QString, QByteArray>> StorageMigrator::legacyUserDefaultsSources() const {
    QList<std::pair<QString, QByteArray>> out;
    const QVariantMap all = userDefaults_.dictionaryRepresentation();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const QString& key = it.key();
        if (!isLegacyDefaultsKey(key)) continue;
        const QVariant& value = it.value();
        if (value.typeId() == QMetaType::QByteArray) {
            out.append({key, value.toByteArray()});
        } else if (value.typeId() == QMetaType::QString) {
            out.append({key, value.toString().toUtf8()});
        } else if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap) {
            const std::optional<QJsonValue> converted = jsonValue(value);
            if (!converted) continue;
            const QJsonDocument doc =
                converted->isArray() ? QJsonDocument(converted->toArray()) : QJsonDocument(converted->toObject());
            out.append({key, doc.toJson(QJsonDocument::Compact)});
        }
    }
    return out;
}

void StorageMigrator::quarantineLegacySource(const QString& storageKey, const QString& hash,
                                             RecoverySourceOrigin origin, const QByteArray& data) {
    const std::optional<QList<RawHistoryItem>> items = RawHistoryItem::decodeList(data);
    if (!items) return; // not history: left where it is, no entry
    const QString id = QStringLiteral("legacy-") + hash;

    if (items->isEmpty()) {
        removeLegacySource(storageKey, origin, {}, {});
        removeQuarantineFolder(id);
        return;
    }

    const std::optional<QString> hint = redactedEmailHint(storageKey);
    const qint64 count = items->size();
    double latest = items->first().timestamp;
    for (const RawHistoryItem& item : *items) latest = std::max(latest, item.timestamp);
    const QDateTime last = statefile::dateFromReferenceSeconds(latest);
    const qint64 size = approximateBytes(*items, data);

    const std::optional<RecoveryEntry> stored = readRecoveryEntry(id);
    if (!stored) {
        RecoveryEntry entry;
        entry.id = id;
        entry.kind = RecoveryEntryKind::legacyHistory;
        entry.sourceHash = hash;
        entry.redactedEmailHint = hint;
        entry.legacySourceStorageKey = storageKey;
        entry.legacySourceOrigin = origin;
        entry.itemCount = count;
        entry.approximateBytes = size;
        entry.lastItemTimestamp = last;
        entry.createdAt = clock().now();
        entry.firstObservedAt = entry.createdAt;
        entry.promptState = RecoveryPromptState::pending;
        entry.legacySourceDisposition = RecoverySourceDisposition::pending;
        writeQuarantineFolder(entry, data);
        return;
    }

    // A claimed entry and its folder stay as the record of the import.
    if (stored->promptState == RecoveryPromptState::claimed) return;

    const std::optional<QByteArray> copy = readWholeFile(quarantineFolder(id) + QStringLiteral("/history/index.json"));
    const bool unchanged = copy && *copy == data && stored->itemCount == count && stored->lastItemTimestamp == last &&
                           stored->redactedEmailHint == hint && stored->legacySourceStorageKey == storageKey &&
                           stored->legacySourceOrigin == origin && stored->approximateBytes == size;
    if (unchanged) return;

    RecoveryEntry refreshed = *stored;
    if (!refreshed.firstObservedAt) refreshed.firstObservedAt = stored->createdAt;
    if (!refreshed.legacySourceDisposition) refreshed.legacySourceDisposition = RecoverySourceDisposition::pending;
    refreshed.redactedEmailHint = hint;
    refreshed.legacySourceStorageKey = storageKey;
    refreshed.legacySourceOrigin = origin;
    refreshed.itemCount = count;
    refreshed.approximateBytes = size;
    refreshed.lastItemTimestamp = last;
    writeQuarantineFolder(refreshed, data);
}

qint64 StorageMigrator::approximateBytes(const QList<RawHistoryItem>& items, const QByteArray& historyData) const {
    qint64 total = historyData.size();
    QSet<QUuid> counted;
    for (const RawHistoryItem& item : items) {
        if (counted.contains(item.id)) continue;
        counted.insert(item.id);
        total += legacyMediaFolderSize(item.id);
    }
    return total;
}

qint64 StorageMigrator::legacyMediaFolderSize(const QUuid& itemID) const {
    const QString folder = mediaFolder(itemID);
    if (!existsAt(folder)) return 0;
    qint64 total = 0;
    // Hidden entries are neither counted nor descended into; links are not followed.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) total += qint64(st.st_blocks) * 512;
    }
    return total;
}

// ---- quarantine folders and records --------------------------------------------------------------

void StorageMigrator::writeQuarantineFolder(const RecoveryEntry& entry, const QByteArray& historyData) {
    const QString folder = quarantineFolder(entry.id);
    if (!ensureStoreFolder(folder + QStringLiteral("/history"), QStringLiteral("recovery"))) return;
    try {
        writer().writeAtomically(folder + QStringLiteral("/history/index.json"), historyData);
    } catch (const std::exception&) {
        // Without its copy the record would offer a history that cannot be imported (or
        // describe a copy it does not match); the next scan tries both again.
        return;
    }
    saveRecoveryEntry(entry);
}

void StorageMigrator::saveRecoveryEntry(const RecoveryEntry& entry) {
    const QString folder = quarantineFolder(entry.id);
    if (!ensureStoreFolder(folder, QStringLiteral("recovery"))) return; // the previous record stays
    try {
        writer().writeAtomically(folder + QStringLiteral("/meta.json"), entry.encoded());
    } catch (const std::exception&) {
        // The previous record stays in place.
    }
}

void StorageMigrator::removeQuarantineFolder(const QString& id) {
    const QString folder = quarantineFolder(id);
    if (existsAt(folder)) removeItemQuietly(folder);
}

std::optional<RecoveryEntry> StorageMigrator::readRecoveryEntry(const QString& id) const {
    // Only a well-formed id names a folder, and a record counts only in the folder it names.
    if (!isRecoveryEntryID(id)) return std::nullopt;
    const std::optional<QByteArray> bytes = readWholeFile(quarantineFolder(id) + QStringLiteral("/meta.json"));
    if (!bytes) return std::nullopt;
    std::optional<RecoveryEntry> entry = RecoveryEntry::decode(*bytes);
    if (!entry || entry->id != id) return std::nullopt;
    return entry;
}

QList<RecoveryEntry> StorageMigrator::listRecoveryEntries() const {
    QList<RecoveryEntry> out;
    const QFileInfoList children =
        QDir(quarantineDirectory_)
            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& child : children)
        if (auto entry = readRecoveryEntry(child.fileName())) out.append(std::move(*entry));
    return out;
}

// ---- legacy sources ------------------------------------------------------------------------------

void StorageMigrator::removeLegacySource(const QString& storageKey, RecoverySourceOrigin origin,
                                         const QSet<QUuid>& itemIDs, const QSet<QUuid>& keeping) {
    if (origin == RecoverySourceOrigin::diskIndexFile) {
        // A key read from a record must name a file directly in the legacy folder.
        const std::optional<QString> path = legacyIndexFilePath(storageKey);
        if (!path) throw StorageMigratorError(StorageMigratorError::Case::missingSourceMetadata);
        if (existsAt(*path) && !removeItem(*path))
            throw FileSystemError(*path, QStringLiteral("could not delete the legacy history file"));
    } else {
        if (!isLegacyDefaultsKey(storageKey))
            throw StorageMigratorError(StorageMigratorError::Case::missingSourceMetadata);
        userDefaults_.removeObject(storageKey);
    }
    for (const QUuid& id : itemIDs) {
        if (keeping.contains(id)) continue;
        const QString folder = mediaFolder(id);
        if (existsAt(folder) && !removeItem(folder))
            throw FileSystemError(folder, QStringLiteral("could not delete the legacy media folder"));
    }
}

QSet<QUuid> StorageMigrator::quarantinedItemIDs(const QString& id) const {
    QSet<QUuid> ids;
    if (!isRecoveryEntryID(id)) return ids;
    const std::optional<QByteArray> bytes = readWholeFile(quarantineFolder(id) + QStringLiteral("/history/index.json"));
    if (!bytes) return ids;
    if (const auto items = RawHistoryItem::decodeList(*bytes))
        for (const RawHistoryItem& item : *items) ids.insert(item.id);
    return ids;
}

QSet<QUuid> StorageMigrator::itemIDsStillReferenced(const QString& excludingID) const {
    QSet<QUuid> ids;
    for (const RecoveryEntry& entry : listRecoveryEntries()) {
        if (entry.id == excludingID || !entry.legacySourceStorageKey || !entry.legacySourceOrigin) continue;
        bool sourceExists = false;
        if (*entry.legacySourceOrigin == RecoverySourceOrigin::diskIndexFile) {
            const std::optional<QString> path = legacyIndexFilePath(*entry.legacySourceStorageKey);
            // A key we would not delete by counts as a surviving source: its media stay.
            sourceExists = !path || existsAt(*path);
        } else {
            const QString& key = *entry.legacySourceStorageKey;
            sourceExists = !isLegacyDefaultsKey(key) || userDefaults_.object(key).has_value();
        }
        if (sourceExists) ids.unite(quarantinedItemIDs(entry.id));
    }
    return ids;
}

} // namespace ostrel
