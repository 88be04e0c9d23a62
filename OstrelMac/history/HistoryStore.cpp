#include "history/HistoryStore.h"

#include "account/StateFile.h"
#include "account/StateFileWriter.h"
#include "foundation/AppLogger.h"
#include "runtime/Clock.h"
#include "runtime/ConcurrentPerform.h"
#include "runtime/FileUtilities.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace ostrel {

namespace {

// Placeholder texts earlier builds stored instead of a transcript, kept only as (byte length,
// 64-bit FNV-1a hash of those bytes).
struct RetiredPrefix {
    qsizetype length;
    quint64 hash;
};
constexpr std::array<RetiredPrefix, 6> kRetiredPrefixes{{
    {20, 0x97c32c6b2530ceecULL},
    {21, 0x9b25ec9be1ba59ccULL},
    {22, 0xf2bbde016fc4e092ULL},
    {13, 0xce8bb6cdbd12f674ULL},
    {15, 0x3a2bb6dcce214e95ULL},
    {8, 0x1bfab95325ef2e27ULL},
}};

quint64 fnv1a64(const char* bytes, qsizetype length) {
    quint64 hash = 0xcbf29ce484222325ULL;
    for (qsizetype i = 0; i < length; ++i) {
        hash ^= quint8(bytes[i]);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Marks a delivery that another run left unfinished as interrupted.
void repairUnfinishedDelivery(HistoryItem& item, bool& changed, const QDateTime& now) {
    if (!item.quickAnswerDelivery) return;
    QuickAnswerDeliveryRecord& record = *item.quickAnswerDelivery;
    if (QuickAnswerDeliveryRecord::isFinal(record.stage)) return;
    if (record.ownerRuntimeID == deliveryRuntimeID()) return; // may still be running here
    record.apply(QuickAnswerDeliveryRecord::Event::interrupted, now);
    item.quickAnswerStatus = quickAnswerStatus(record.stage);
    changed = true;
}

// Large histories are decoded and encoded in slices on several threads.
constexpr qsizetype kSliceSize = 256;

qsizetype sliceCount(qsizetype items) { return (items + kSliceSize - 1) / kSliceSize; }

using ByteRange = std::pair<qsizetype, qsizetype>; // begin, length

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The byte ranges of the elements of a top-level JSON array, found by tracking strings and
// nesting only; nullopt when the text is not plainly one array. The elements are not checked.
std::optional<std::vector<ByteRange>> splitTopLevelArray(const QByteArray& bytes) {
    const char* p = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n && isJsonSpace(p[i])) ++i;
    if (i == n || p[i] != '[') return std::nullopt;
    std::vector<ByteRange> ranges;
    qsizetype start = ++i;
    int depth = 0;
    for (; i < n; ++i) {
        const char c = p[i];
        if (c == '"') {
            // Strings are most of the text: jump to the closing quote, one not preceded by an odd
            // number of backslashes.
            for (;;) {
                const auto* quote = static_cast<const char*>(std::memchr(p + i + 1, '"', size_t(n - i - 1)));
                if (!quote) return std::nullopt;
                i = quote - p;
                qsizetype slashes = 0;
                while (p[i - 1 - slashes] == '\\') ++slashes;
                if (slashes % 2 == 0) break;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth > 0) {
                --depth;
                continue;
            }
            if (c != ']') return std::nullopt;
            qsizetype first = start;
            while (first < i && isJsonSpace(p[first])) ++first;
            if (first < i || !ranges.empty()) ranges.emplace_back(start, i - start); // "[]" has none
            for (++i; i < n; ++i)
                if (!isJsonSpace(p[i])) return std::nullopt;
            return ranges;
        } else if (c == ',' && depth == 0) {
            ranges.emplace_back(start, i - start);
            start = i + 1;
        }
    }
    return std::nullopt;
}

// An element of the split that is not a JSON object: the whole text decides instead.
struct NotPlainlyAnArray {};

// The items of the whole text at once; nullopt when it is not an array of valid items.
std::optional<QList<HistoryItem>> decodeWholeIndex(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    try {
        return json::decode<QList<HistoryItem>>(QJsonValue(doc.array()), KeyCoding::plain);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Nullopt when the bytes are not an array of valid items (one bad item fails the whole list).
// A large index is parsed and decoded element by element in slices on several threads.
std::optional<QList<HistoryItem>> decodeIndex(const QByteArray& bytes) {
    const auto ranges = splitTopLevelArray(bytes);
    if (!ranges) return decodeWholeIndex(bytes);
    const qsizetype count = qsizetype(ranges->size());
    std::vector<QList<HistoryItem>> slices(size_t(sliceCount(count)));
    try {
        concurrentPerform(qsizetype(slices.size()), [&](qsizetype s) {
            QList<HistoryItem>& out = slices[size_t(s)];
            const qsizetype end = std::min(count, (s + 1) * kSliceSize);
            out.reserve(end - s * kSliceSize);
            for (qsizetype i = s * kSliceSize; i < end; ++i) {
                const auto [begin, length] = (*ranges)[size_t(i)];
                QJsonParseError error{};
                const QJsonDocument doc =
                    QJsonDocument::fromJson(QByteArray::fromRawData(bytes.constData() + begin, length), &error);
                if (error.error != QJsonParseError::NoError || !doc.isObject()) throw NotPlainlyAnArray{};
                const QString path = QString::number(i);
                out.append(json::prefixed(path, [&] { return HistoryItem::fromJson(doc.object()); }));
            }
        });
    } catch (const NotPlainlyAnArray&) {
        return decodeWholeIndex(bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
    QList<HistoryItem> items;
    items.reserve(count);
    for (QList<HistoryItem>& slice : slices) items.append(std::move(slice));
    return items;
}

// The compact JSON array of the items. Throws EncodingError.
QByteArray encodeIndex(const QList<HistoryItem>& list) {
    std::vector<QByteArray> slices(size_t(sliceCount(list.size())));
    concurrentPerform(qsizetype(slices.size()), [&](qsizetype s) {
        QByteArray& out = slices[size_t(s)];
        const qsizetype end = std::min(list.size(), (s + 1) * kSliceSize);
        for (qsizetype i = s * kSliceSize; i < end; ++i) {
            if (i > s * kSliceSize) out.append(',');
            out.append(QJsonDocument(list.at(i).toJson()).toJson(QJsonDocument::Compact));
        }
    });
    QByteArray bytes("[");
    for (size_t s = 0; s < slices.size(); ++s) {
        if (s > 0) bytes.append(',');
        bytes.append(slices[s]);
    }
    bytes.append(']');
    return bytes;
}

} // namespace

HistoryStore::HistoryStore(const Namespace& ns, std::shared_ptr<SandboxedFileAccess> fileAccess,
                           StateFileWriter* writer, Clock* clock, UserDefaults* defaults)
    : namespace_(ns), writer_(writer), clock_(clock), defaults_(defaults) {
    assertMainThread();
    if (!ns.directoryName()) throw SandboxedFileAccessError(SandboxedFileAccessError::Case::namespaceHasNoDirectory);
    fileAccess_ = fileAccess ? std::move(fileAccess) : SandboxedFileAccess::forNamespace(ns);
    try {
        historyBaseDir_ = fileAccess_->ensureDirectory(QStringLiteral("history"));
    } catch (const Error&) {
        historyBaseDir_ = fileAccess_->rootDirectory() + QStringLiteral("/history");
        QDir().mkpath(historyBaseDir_);
    }
    loadIndex();
    migrateSchemaIfNeeded();
    HistoryImportTarget::registerLive(this);
}

HistoryStore::~HistoryStore() { HistoryImportTarget::unregisterLive(this); }

void HistoryStore::installFactory() {
    auto factory = std::make_shared<NamespaceHistoryFactory>();
    factory->make = [](const Namespace& ns, std::shared_ptr<SandboxedFileAccess> fileAccess) {
        return std::shared_ptr<NamespaceHistory>(std::make_shared<HistoryStore>(ns, std::move(fileAccess)));
    };
    ServiceRegistry::instance().install<NamespaceHistoryFactory>(std::move(factory));
}

StateFileWriter& HistoryStore::writer() const { return writer_ ? *writer_ : StateFileWriter::shared(); }
Clock& HistoryStore::clock() const { return clock_ ? *clock_ : Clock::shared(); }
UserDefaults& HistoryStore::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

QString HistoryStore::indexPath() const { return historyBaseDir_ + QStringLiteral("/index.json"); }

QString HistoryStore::itemFolder(const QUuid& id) const { return historyBaseDir_ + QLatin1Char('/') + uuidUpper(id); }

QString HistoryStore::schemaVersionKey() const {
    return QStringLiteral("com.ostrel.") + namespace_.storageIdentifier() + QStringLiteral(".historySchemaVersion");
}

void HistoryStore::loadIndex() {
    assertMainThread();
    const QString path = indexPath();
    const QFileInfo info(path);
    QList<HistoryItem> loaded;
    bool usable = !info.exists();
    if (info.exists()) {
        QFile file(path);
        if (info.isFile() && file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            if (file.error() == QFileDevice::NoError) {
                if (auto decoded = decodeIndex(bytes)) {
                    loaded = std::move(*decoded);
                    usable = true;
                }
            }
        }
    }
    unusableIndexOnDisk_ = !usable;
    bool changed = false;
    const QDateTime now = clock().now();
    for (HistoryItem& item : loaded) repairUnfinishedDelivery(item, changed, now);
    items.set(std::move(loaded));
    if (changed) saveIndex();
}

bool HistoryStore::saveIndex() {
    try {
        writeIndex(items.get());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void HistoryStore::writeIndex(const QList<HistoryItem>& list) {
    const QString path = indexPath();
    if (unusableIndexOnDisk_ && QFileInfo::exists(path)) {
        const auto aside = statefile::setAside(path, clock());
        if (!aside) throw FileSystemError(path, QStringLiteral("could not set the unreadable history index aside"));
        AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::historyIndexSetAside,
                                {{QStringLiteral("namespace"), namespace_.storageIdentifier()},
                                 {QStringLiteral("file"), QFileInfo(*aside).fileName()}});
    }
    unusableIndexOnDisk_ = false;
    writer().writeAtomically(path, encodeIndex(list));
}

void HistoryStore::removeItemFolder(const QUuid& id) { removeItemQuietly(itemFolder(id)); }

bool HistoryStore::hasRetiredTextPrefix(QStringView text) {
    const QByteArray bytes = text.toUtf8();
    for (const RetiredPrefix& prefix : kRetiredPrefixes)
        if (bytes.size() >= prefix.length && fnv1a64(bytes.constData(), prefix.length) == prefix.hash) return true;
    return false;
}

void HistoryStore::migrateSchemaIfNeeded() {
    const QString key = schemaVersionKey();
    if (defaults().integerForKey(key) >= 1) return;
    QList<HistoryItem> kept = items.get();
    const qsizetype before = kept.size();
    kept.removeIf([](const HistoryItem& item) { return hasRetiredTextPrefix(item.text); });
    if (kept.size() != before) {
        items.set(std::move(kept));
        saveIndex();
    }
    defaults().setInteger(key, 1);
}

QSet<QUuid> HistoryStore::itemIDs() const {
    QSet<QUuid> ids;
    for (const HistoryItem& item : items.get()) ids.insert(item.id);
    return ids;
}

void HistoryStore::importItems(const QList<RawHistoryItem>& imported) {
    assertMainThread();
    QList<HistoryItem> merged = items.get();
    QSet<QUuid> ids = itemIDs();
    for (const RawHistoryItem& raw : imported) {
        if (ids.contains(raw.id)) continue;
        ids.insert(raw.id);
        merged.append(HistoryItem::fromRaw(raw));
    }
    std::stable_sort(merged.begin(), merged.end(), [](const HistoryItem& a, const HistoryItem& b) {
        return a.timestampSeconds() > b.timestampSeconds();
    });
    // Written before the list changes, so a failed write leaves store and file as they were.
    writeIndex(merged);
    items.set(std::move(merged));
}

} // namespace ostrel
