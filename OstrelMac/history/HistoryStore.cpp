#include "history/HistoryStore.h"

#include "account/StateFile.h"
#include "account/StateFileWriter.h"
#include "foundation/AppLogger.h"
#include "foundation/StoreFolder.h"
#include "history/MemoryMirror.h"
#include "history/MemoryWriteQueue.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/ConcurrentPerform.h"
#include "runtime/Executor.h"
#include "runtime/FailureLog.h"
#include "runtime/FileUtilities.h"
#include "runtime/MainActor.h"
#include "runtime/NotificationCenter.h"
#include "runtime/SerialQueue.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/RecordCoding.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <latch>
#include <mutex>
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

// What a read of the index found.
struct DecodedIndex {
    QList<HistoryItem> items;
    std::vector<HistoryStore::KeptEntry> kept;
    // Entries that are not an item, for the log: position and the path of the first bad value.
    std::vector<std::pair<qsizetype, QString>> unreadable;
    // Some of the text is no JSON at all: the file is set aside before the first save.
    bool setAside = false;
};

// One element's outcome: an item, or why not (`isJson`: whether it is a JSON value at all).
struct Element {
    std::optional<HistoryItem> item;
    QString errorPath;
    bool isJson = true;
};

Element decodeElement(const QByteArray& bytes, qsizetype index) {
    Element out;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        out.isJson = error.error == QJsonParseError::NoError; // an array; other values are checked later
        out.errorPath = QString::number(index);
        return out;
    }
    try {
        out.item = json::prefixed(QString::number(index), [&] { return HistoryItem::fromJson(doc.object()); });
    } catch (const Error& e) {
        const auto* coding = dynamic_cast<const CodingError*>(&e);
        out.errorPath = coding ? coding->path() : QString::number(index);
    }
    return out;
}

// Nullopt when the bytes are not plainly one JSON array. Each element is read on its own, in
// slices on several threads for a large index.
std::optional<DecodedIndex> decodeIndex(const QByteArray& bytes) {
    const auto ranges = splitTopLevelArray(bytes);
    if (!ranges) return std::nullopt;
    const qsizetype count = qsizetype(ranges->size());
    auto elementBytes = [&](qsizetype i) {
        const auto [begin, length] = (*ranges)[size_t(i)];
        return QByteArray::fromRawData(bytes.constData() + begin, length);
    };
    std::vector<std::vector<Element>> slices(size_t(sliceCount(count)));
    concurrentPerform(qsizetype(slices.size()), [&](qsizetype s) {
        std::vector<Element>& out = slices[size_t(s)];
        const qsizetype end = std::min(count, (s + 1) * kSliceSize);
        out.reserve(size_t(end - s * kSliceSize));
        for (qsizetype i = s * kSliceSize; i < end; ++i) out.push_back(decodeElement(elementBytes(i), i));
    });

    DecodedIndex decoded;
    decoded.items.reserve(count);
    // Elements that are neither objects nor arrays (numbers, strings, garbage) fail the parse
    // above alike; one parse of the whole text tells whether they are JSON values at all.
    std::optional<bool> wholeIsJson;
    std::vector<qsizetype> pendingKept; // indexes into decoded.kept still waiting for their `before`
    qsizetype i = 0;
    for (std::vector<Element>& slice : slices) {
        for (Element& element : slice) {
            if (element.item) {
                for (qsizetype k : pendingKept) decoded.kept[size_t(k)].before = element.item->id;
                pendingKept.clear();
                decoded.items.append(std::move(*element.item));
            } else {
                bool isJson = element.isJson;
                if (!isJson) {
                    if (!wholeIsJson) {
                        QJsonParseError error{};
                        QJsonDocument::fromJson(bytes, &error);
                        wholeIsJson = error.error == QJsonParseError::NoError;
                    }
                    isJson = *wholeIsJson;
                }
                decoded.unreadable.emplace_back(i, element.errorPath);
                if (isJson) {
                    pendingKept.push_back(qsizetype(decoded.kept.size()));
                    decoded.kept.push_back({elementBytes(i).trimmed(), std::nullopt});
                } else {
                    decoded.setAside = true;
                }
            }
            ++i;
        }
    }
    for (HistoryStore::KeptEntry& entry : decoded.kept) entry.json.detach(); // own the bytes
    return decoded;
}

// The compact JSON array of the items, each kept entry just before the item it preceded and the
// others at the end. Throws EncodingError.
QByteArray encodeIndex(const QList<HistoryItem>& list, const std::vector<HistoryStore::KeptEntry>& kept) {
    std::vector<QByteArray> slices(size_t(sliceCount(list.size())));
    QHash<QUuid, std::vector<size_t>> keptBefore;
    for (size_t k = 0; k < kept.size(); ++k)
        if (kept[k].before) keptBefore[*kept[k].before].push_back(k);
    std::vector<bool> placed(kept.size(), false);
    if (!kept.empty()) {
        for (const HistoryItem& item : list)
            if (const auto it = keptBefore.constFind(item.id); it != keptBefore.constEnd())
                for (size_t k : *it) placed[k] = true;
    }
    concurrentPerform(qsizetype(slices.size()), [&](qsizetype s) {
        QByteArray& out = slices[size_t(s)];
        const qsizetype end = std::min(list.size(), (s + 1) * kSliceSize);
        for (qsizetype i = s * kSliceSize; i < end; ++i) {
            if (i > s * kSliceSize) out.append(',');
            if (!keptBefore.isEmpty()) {
                if (const auto it = keptBefore.constFind(list.at(i).id); it != keptBefore.constEnd())
                    for (size_t k : *it) out.append(kept[k].json).append(',');
            }
            out.append(orderedRecordJson(list.at(i)));
        }
    });
    QByteArray bytes("[");
    bool first = true;
    for (QByteArray& slice : slices) {
        if (!first) bytes.append(',');
        bytes.append(slice);
        first = false;
    }
    for (size_t k = 0; k < kept.size(); ++k) {
        if (placed[k]) continue;
        if (!first) bytes.append(',');
        bytes.append(kept[k].json);
        first = false;
    }
    bytes.append(']');
    return bytes;
}

// Why a folder on the history's way cannot be used, by the system's code.
HistoryKeepFailure::Reason folderRefusalReason(int error) {
    using Reason = HistoryKeepFailure::Reason;
    switch (error) {
    case ELOOP:
        return Reason::linkInPlace;
    case ENOTDIR:
    case EEXIST:
        return Reason::notAFolder;
    case EPERM:
        return Reason::anotherUsersFolder;
    case EACCES:
        return Reason::noPermission;
    case EROFS:
        return Reason::readOnly;
    case ENOSPC:
    case EDQUOT:
        return Reason::diskFull;
    default:
        return Reason::other;
    }
}

HistoryKeepFailure folderRefused(const QString& folder, int error, const QString& otherwise) {
    const HistoryKeepFailure::Reason reason = folderRefusalReason(error);
    if (reason != HistoryKeepFailure::Reason::other) return {folder, reason, {}};
    return {folder, reason, error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : otherwise};
}

// Why a write of the index failed, in the terms the user is told.
HistoryKeepFailure indexWriteFailure(const QString& folder, const std::exception& e) {
    using Reason = HistoryKeepFailure::Reason;
    const auto* write = dynamic_cast<const FileWriteError*>(&e);
    if (!write) return {folder, Reason::other, QString::fromUtf8(e.what())};
    switch (write->errorCase()) {
    case FileWriteError::Case::outOfSpace:
        return {folder, Reason::diskFull, {}};
    case FileWriteError::Case::volumeReadOnly:
        return {folder, Reason::readOnly, {}};
    case FileWriteError::Case::noPermission:
    case FileWriteError::Case::unknown:
        break;
    }
    // The folder itself was refused on the way to the file (a link in its place).
    if (write->step() == u"folder" && folderRefusalReason(write->errnoValue()) != Reason::other)
        return {folder, folderRefusalReason(write->errnoValue()), {}};
    if (write->errorCase() == FileWriteError::Case::noPermission) return {folder, Reason::noPermission, {}};
    return {folder, Reason::other, write->reason()};
}

// GUI thread only.
QList<HistoryStore*>& liveStores() {
    static QList<HistoryStore*> stores;
    return stores;
}

} // namespace

// What the GUI thread hands the write queue, and what the queue reports back.
struct HistoryStore::IndexWriteState {
    struct Snapshot {
        QList<HistoryItem> items; // shared with the GUI's list until either changes
        std::vector<KeptEntry> kept;
        // Files that failed and that the list may still name; taken with the list.
        QMap<quint64, UnwrittenFiles> unwritten;
        quint64 number = 0; // of the lists handed over
    };
    // An item folder to remove once an index that no longer names the item is on disk.
    struct Removal {
        QUuid id;
        QString folder;
        quint64 list = 0;   // the first list without the item
        quint64 ticket = 0; // its job: what was queued before it has run once that has
    };

    QString path;
    QString namespaceID;
    StateFileWriter* writer = nullptr;
    Clock* clock = nullptr;
    // The shared writer and clock, held so a write still queued when the services are dropped
    // (the store outliving them at the end) never reaches a destroyed one.
    std::shared_ptr<StateFileWriter> ownedWriter;
    std::shared_ptr<Clock> ownedClock;

    std::mutex mutex;
    std::optional<Snapshot> next; // the latest list not yet written whole
    // Set once `next` went to disk without the items whose files were still being written:
    // how many jobs had run then. It is written again once another has.
    std::optional<quint64> nextWrittenAt;
    bool drainScheduled = false;
    // Jobs of item files handed to the queue, and how many of them have run.
    quint64 filesAsked = 0;
    quint64 filesDone = 0;
    QMap<quint64, QUuid> filesPending; // job -> item, until the job has run
    // Failed files by job, until the GUI thread has dropped them from its list.
    QMap<quint64, UnwrittenFiles> unwritten;
    quint64 listsAsked = 0;
    std::vector<Removal> removals;
    quint64 removalsAsked = 0;
    quint64 removalsQueued = 0;
    // The newest list on disk, as written, and its number; the queue's own.
    QList<HistoryItem> onDisk;
    quint64 listWritten = 0;
    // Of the bytes last written, so a list held back to what is on disk is not written again.
    std::optional<size_t> writtenHash;
    bool unusableOnDisk = false; // set it aside before the next write
    bool lastWriteFailed = false;
    // Whether the list is kept, as last told to the GUI thread (`keepChanged`, at each change);
    // the queue's own after the store has started.
    std::optional<HistoryKeepFailure> keepTold;
    std::function<void(std::optional<HistoryKeepFailure>)> keepChanged;

    // On the queue, after a write of the index: kept, or why not.
    void tellKept(std::optional<HistoryKeepFailure> failure) {
        if (failure == keepTold) return;
        keepTold = failure;
        if (keepChanged) keepChanged(std::move(failure));
    }

    // Sets aside anything but a regular file at the index's place (a link is kept for whoever
    // made it rather than replaced, a folder or FIFO would refuse the write). Throws when it
    // cannot be moved.
    void setAsideNonRegular() {
        const QString kind = nonRegularItemKind(path);
        if (kind.isEmpty()) return;
        const auto aside = moveItemAside(path, clock->now());
        if (!aside)
            throw FileSystemError(path,
                                  QStringLiteral("could not set aside the %1 in the history index's place").arg(kind));
        writtenHash.reset();
        AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::historyIndexSetAside,
                                {{QStringLiteral("namespace"), namespaceID},
                                 {QStringLiteral("file"), QFileInfo(*aside).fileName()},
                                 {QStringLiteral("kind"), kind}});
    }

    // On the queue: writes the snapshot, its items whose files are still being written
    // (`pending`) as the index on disk has them, or left out when it has none. True when any
    // was held back so. Throws the write error.
    bool write(const Snapshot& snapshot, const QSet<QUuid>& pending = {}) {
        QList<HistoryItem> items = snapshot.items;
        bool heldBack = false;
        if (!pending.isEmpty()) {
            QHash<QUuid, qsizetype> onDiskAt;
            for (qsizetype i = onDisk.size(); i-- > 0;) onDiskAt.insert(onDisk.at(i).id, i);
            for (qsizetype i = items.size(); i-- > 0;) {
                if (!pending.contains(items.at(i).id)) continue;
                heldBack = true;
                if (const auto at = onDiskAt.constFind(items.at(i).id); at != onDiskAt.constEnd())
                    items[i] = onDisk.at(*at);
                else
                    items.removeAt(i);
            }
        }
        // The file never names what could not be written, even before the GUI thread knows.
        if (!snapshot.unwritten.isEmpty())
            for (HistoryItem& item : items)
                for (const UnwrittenFiles& files : snapshot.unwritten)
                    if (files.id == item.id) dropUnwrittenFiles(item, files.folder, files.files);
        const QByteArray bytes = encodeIndex(items, snapshot.kept);
        const size_t hash = qHash(bytes);
        setAsideNonRegular();
        bool setAside = false;
        {
            std::lock_guard lock(mutex);
            setAside = unusableOnDisk;
        }
        if (setAside && QFileInfo::exists(path)) {
            const auto aside = statefile::setAside(path, *clock);
            if (!aside) throw FileSystemError(path, QStringLiteral("could not set the unreadable history index aside"));
            writtenHash.reset();
            AppLogger::shared().log(
                AppLogger::Level::warn, AppLogger::Event::historyIndexSetAside,
                {{QStringLiteral("namespace"), namespaceID}, {QStringLiteral("file"), QFileInfo(*aside).fileName()}});
        }
        {
            std::lock_guard lock(mutex);
            unusableOnDisk = false;
        }
        // A list cut back to what is on disk may be what is there already.
        if (!heldBack || writtenHash != hash) {
            writtenHash.reset();
            writer->writeAtomically(path, bytes);
            writtenHash = hash;
        }
        wrote(std::move(items), snapshot.number);
        return heldBack;
    }

    // On the queue: writes the latest snapshot, each item as far as its files are written,
    // until none is left that could be written further. Only the drain the GUI thread scheduled
    // clears `drainScheduled`; the one a file job runs after its files leaves it to that one.
    void drain(bool scheduled) {
        for (;;) {
            std::optional<Snapshot> snapshot;
            QSet<QUuid> pending;
            quint64 done = 0;
            {
                std::lock_guard lock(mutex);
                if (!next || nextWrittenAt == filesDone) {
                    if (scheduled) drainScheduled = false;
                    return;
                }
                snapshot = *next;
                snapshot->unwritten = unwritten;
                for (const QUuid& id : std::as_const(filesPending)) pending.insert(id);
                done = filesDone;
            }
            bool failed = false, heldBack = false;
            std::optional<HistoryKeepFailure> failure;
            try {
                heldBack = write(*snapshot, pending);
            } catch (const std::exception& e) {
                failed = true;
                failure = indexWriteFailure(QFileInfo(path).absolutePath(), e);
                const auto* fileError = dynamic_cast<const FileWriteError*>(&e);
                AppLogger::shared().log(AppLogger::Level::error, AppLogger::Event::historyIndexWriteFailed,
                                        {{QStringLiteral("namespace"), namespaceID},
                                         {QStringLiteral("code"), fileError ? fileError->code() : 0}});
            }
            tellKept(std::move(failure));
            std::lock_guard lock(mutex);
            lastWriteFailed = failed;
            if (next && next->number == snapshot->number) {
                // Kept for the items held back, which are written as their files are.
                if (heldBack && !failed)
                    nextWrittenAt = done;
                else
                    next.reset();
            }
        }
    }

    // On the queue, once `list` is on disk: the folders of items it no longer names go. A failed
    // write leaves them for the next, as the old file may still name them.
    void wrote(QList<HistoryItem> list, quint64 number) {
        onDisk = std::move(list);
        listWritten = std::max(listWritten, number);
        removeDue();
    }

    // On the queue: removes the folders whose item no index on disk names any more. An item
    // named again (its id used anew) keeps its folder.
    void removeDue() {
        std::vector<Removal> due;
        {
            std::lock_guard lock(mutex);
            for (auto it = removals.begin(); it != removals.end();) {
                if (it->ticket > removalsQueued || it->list > listWritten) {
                    ++it;
                    continue;
                }
                due.push_back(std::move(*it));
                it = removals.erase(it);
            }
        }
        for (const Removal& removal : due)
            if (std::none_of(onDisk.begin(), onDisk.end(), [&](const HistoryItem& i) { return i.id == removal.id; }))
                removeItemQuietly(removal.folder);
    }
};

const QString HistoryStore::notKeptNotification = QStringLiteral("com.ostrel.historyNotKept");

HistoryStore::HistoryStore(const Namespace& ns, std::shared_ptr<SandboxedFileAccess> fileAccess,
                           StateFileWriter* writer, Clock* clock, UserDefaults* defaults)
    : namespace_(ns), writer_(writer), clock_(clock), defaults_(defaults) {
    assertMainThread();
    if (!ns.directoryName()) throw SandboxedFileAccessError(SandboxedFileAccessError::Case::namespaceHasNoDirectory);
    fileAccess_ = fileAccess ? std::move(fileAccess) : SandboxedFileAccess::forNamespace(ns);
    // Logged by the access. Nothing is made elsewhere: the writes into the folder fail, a link in
    // its place included, and the items stay in memory, which the store says at once.
    std::optional<HistoryKeepFailure> refused;
    try {
        historyBaseDir_ = fileAccess_->ensureDirectory(QStringLiteral("history"));
    } catch (const FileSystemError& e) {
        historyBaseDir_ = fileAccess_->rootDirectory() + QStringLiteral("/history");
        refused = folderRefused(historyBaseDir_, e.errnoValue(), QString::fromUtf8(e.what()));
    } catch (const Error& e) {
        historyBaseDir_ = fileAccess_->rootDirectory() + QStringLiteral("/history");
        refused = folderRefused(historyBaseDir_, 0, QString::fromUtf8(e.what()));
    }
    writeState_ = std::make_shared<IndexWriteState>();
    writeState_->path = indexPath();
    writeState_->namespaceID = namespace_.storageIdentifier();
    writeState_->keepTold = refused;
    writeState_->keepChanged = [main = Executor::main(),
                                self = QPointer<HistoryStore>(this)](std::optional<HistoryKeepFailure> failure) {
        if (!main) return;
        main->post([self, failure = std::move(failure)] {
            if (self) self->setKeepFailure(failure);
        });
    };
    setKeepFailure(refused);
    if (!writer_) writeState_->ownedWriter = StateFileWriter::sharedOwned();
    if (!clock_) writeState_->ownedClock = Clock::sharedOwned();
    writeState_->writer = writer_ ? writer_ : writeState_->ownedWriter.get();
    writeState_->clock = clock_ ? clock_ : writeState_->ownedClock.get();
    writeQueue_ = std::make_unique<SerialQueue>(QStringLiteral("com.ostrel.history.index"));
    memoryWriter_ = memoryWriterFor(namespace_);
    loadIndex();
    migrateSchemaIfNeeded();
    HistoryImportTarget::registerLive(this);
    liveStores().append(this);
}

HistoryStore::~HistoryStore() {
    liveStores().removeAll(this);
    HistoryImportTarget::unregisterLive(this);
    writeQueue_.reset();   // runs the pending write first
    memoryWriter_.reset(); // then the memory writes, which may follow the files
}

void HistoryStore::setKeepFailure(std::optional<HistoryKeepFailure> failure) {
    assertMainThread();
    const bool wasKept = !keepFailure.get();
    keepFailure.set(failure);
    if (!wasKept || !failure) return;
    // Told once it stopped being kept, from a turn of its own: whoever is told may open a window.
    auto main = Executor::main();
    if (!main) return;
    main->post([self = QPointer<HistoryStore>(this), failure = *failure] {
        if (!self || !self->keepFailure.get()) return;
        NotificationCenter::defaultCenter().post(notKeptNotification, self,
                                                 {{QStringLiteral("failure"), QVariant::fromValue(failure)},
                                                  {QStringLiteral("namespace"), self->namespace_.storageIdentifier()}});
    });
}

void HistoryStore::flushAllStores() {
    assertMainThread();
    for (HistoryStore* store : liveStores()) store->flushIndex();
    MemoryWriteQueue::drainAll();
}

std::function<void()> HistoryStore::allStoresWritten() {
    assertMainThread();
    auto marks = std::make_shared<std::latch>(liveStores().size());
    // A store that goes meanwhile runs what its queue holds first, the mark too.
    for (HistoryStore* store : liveStores())
        postGuarded(
            store->writeQueue_->executor(), [marks] { marks->count_down(); }, [marks] { marks->count_down(); });
    return [marks] {
        marks->wait();
        MemoryWriteQueue::drainAll();
    };
}

void HistoryStore::installFactory() {
    auto factory = std::make_shared<NamespaceHistoryFactory>();
    factory->make = [](const Namespace& ns, std::shared_ptr<SandboxedFileAccess> fileAccess) {
        return std::shared_ptr<NamespaceHistory>(std::make_shared<HistoryStore>(ns, std::move(fileAccess)));
    };
    ServiceRegistry::instance().install<NamespaceHistoryFactory>(std::move(factory));
}

Clock& HistoryStore::clock() const { return clock_ ? *clock_ : Clock::shared(); }
Clock* HistoryStore::writeQueueClock() const { return writeState_->clock; }
UserDefaults& HistoryStore::defaults() const { return defaults_ ? *defaults_ : UserDefaults::standard(); }

QString HistoryStore::indexPath() const { return historyBaseDir_ + QStringLiteral("/index.json"); }

QString HistoryStore::itemFolder(const QUuid& id) const { return historyBaseDir_ + QLatin1Char('/') + uuidUpper(id); }

bool HistoryStore::ensureItemFolder(const QUuid& id) const { return ensureItemFolderAt(itemFolder(id)); }

bool HistoryStore::ensureItemFolderAt(const QString& folder) {
    return ensureStoreFolder(folder, QStringLiteral("history item"));
}

QString HistoryStore::schemaVersionKey() const {
    return QStringLiteral("com.ostrel.") + namespace_.storageIdentifier() + QStringLiteral(".historySchemaVersion");
}

void HistoryStore::loadIndex() {
    assertMainThread();
    flushIndex(); // a pending write must not land over what is read now
    const QString path = indexPath();
    // A folder, FIFO or link in the index's place holds no history of this store: it goes aside
    // now, and the store starts empty.
    try {
        writeState_->setAsideNonRegular();
    } catch (const std::exception&) {
        logFailure("history index set aside");
    }
    DecodedIndex decoded;
    bool usable = true;
    const RegularFileReader::Result read = readStoredFile(path, QStringLiteral("history index"), kMaxIndexBytes);
    if (read.ok()) {
        if (auto index = decodeIndex(read.bytes)) {
            decoded = std::move(*index);
            usable = !decoded.setAside;
        } else {
            usable = false;
        }
    } else if (!read.missing()) {
        // What a link leads to is no file of this store: the store starts empty and sets nothing
        // aside through it. Anything else in the index's place goes aside before the first save.
        usable = read.status == RegularFileReader::Result::Status::link;
    }
    for (const auto& [index, errorPath] : decoded.unreadable)
        AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::historyEntryUnreadable,
                                {{QStringLiteral("namespace"), namespace_.storageIdentifier()},
                                 {QStringLiteral("index"), index},
                                 {QStringLiteral("field"), errorPath}});
    {
        std::lock_guard lock(writeState_->mutex);
        writeState_->unusableOnDisk = !usable;
    }
    keptEntries_ = std::move(decoded.kept);
    // What the queue writes for an item whose files are still being written. An index that is
    // missing and an empty one say the same.
    const bool empty = usable && decoded.items.isEmpty() && keptEntries_.empty();
    writeQueue_->sync([&, onDisk = decoded.items] {
        writeState_->onDisk = onDisk;
        writeState_->writtenHash = empty ? std::optional<size_t>(qHash(QByteArray("[]"))) : std::nullopt;
    });
    bool changed = false;
    const QDateTime now = clock().now();
    for (HistoryItem& item : decoded.items) changed = reconcileStaleDelivery(item, now) || changed;
    items.set(std::move(decoded.items));
    if (changed) requestSave();
}

bool HistoryStore::reconcileStaleDelivery(HistoryItem& item, const QDateTime& now) {
    if (!item.quickAnswerDelivery) return false;
    QuickAnswerDeliveryRecord& record = *item.quickAnswerDelivery;
    if (QuickAnswerDeliveryRecord::isTerminal(record.stage)) return false;
    if (record.ownerRuntimeID == QuickAnswerDeliveryRecord::currentRuntimeID()) return false; // may still run here
    record.apply(QuickAnswerDeliveryRecord::Event::interrupted(), now);
    item.quickAnswerStatus = quickAnswerStatus(record.stage);
    return true;
}

void HistoryStore::requestSave() {
    assertMainThread();
    bool schedule = false;
    {
        std::lock_guard lock(writeState_->mutex);
        writeState_->next = IndexWriteState::Snapshot{items.get(), keptEntries_, {}, ++writeState_->listsAsked};
        writeState_->nextWrittenAt.reset();
        // Items whose files are still to write go to disk as they stand there; the job of each
        // writes the list again after its files.
        schedule = !std::exchange(writeState_->drainScheduled, true);
    }
    if (schedule) writeQueue_->async([state = writeState_] { state->drain(true); });
}

quint64 HistoryStore::askForFiles(const QUuid& id) {
    assertMainThread();
    std::lock_guard lock(writeState_->mutex);
    std::erase_if(writeState_->removals, [&](const IndexWriteState::Removal& r) { return r.id == id; });
    writeState_->filesPending.insert(++writeState_->filesAsked, id);
    return writeState_->filesAsked;
}

void HistoryStore::filesWritten(const std::shared_ptr<IndexWriteState>& state, quint64 job, UnwrittenFiles failed) {
    {
        std::lock_guard lock(state->mutex);
        state->filesDone = job;
        state->filesPending.remove(job);
        if (!failed.files.isEmpty()) state->unwritten.insert(job, std::move(failed));
    }
    state->drain(false);
}

void HistoryStore::stopFilteringUnwrittenFiles(quint64 job) {
    std::lock_guard lock(writeState_->mutex);
    writeState_->unwritten.remove(job);
}

bool HistoryStore::flushIndex() {
    writeQueue_->sync([] {});
    std::lock_guard lock(writeState_->mutex);
    return !writeState_->lastWriteFailed;
}

bool HistoryStore::saveIndex() {
    requestSave();
    return flushIndex();
}

std::shared_ptr<const HistoryListWrite> HistoryStore::whenListWritten(std::function<void(bool written)> done) {
    assertMainThread();
    auto write = std::make_shared<HistoryListWrite>();
    // Behind the drain the list's last change scheduled and the jobs of the files asked for
    // before, each of which writes the list again after its files.
    writeQueue_->async([state = writeState_, write, main = Executor::main(), done = std::move(done)]() mutable {
        bool failed = false;
        {
            std::lock_guard lock(state->mutex);
            failed = state->lastWriteFailed;
        }
        write->reached.store(true, std::memory_order_release);
        if (done && main) main->post([done = std::move(done), failed] { done(!failed); });
    });
    return write;
}

void HistoryStore::writeIndexNow(const QList<HistoryItem>& list) {
    IndexWriteState::Snapshot snapshot{list, keptEntries_, {}, 0};
    {
        std::lock_guard lock(writeState_->mutex);
        snapshot.number = writeState_->listsAsked; // as new as every list handed over
    }
    // After every job queued so far: no item's files are still being written.
    writeQueue_->sync([&] {
        {
            std::lock_guard lock(writeState_->mutex);
            snapshot.unwritten = writeState_->unwritten;
            if (writeState_->next && writeState_->next->number <= snapshot.number) writeState_->next.reset();
        }
        try {
            writeState_->write(snapshot);
        } catch (const std::exception& e) {
            writeState_->tellKept(indexWriteFailure(historyBaseDir_, e));
            throw;
        }
        writeState_->tellKept(std::nullopt);
    });
}

void HistoryStore::writeFolderFiles(const QUuid& id, std::function<void(const QString&, StateFileWriter&)> write) {
    assertMainThread();
    const QString folder = itemFolder(id);
    {
        std::lock_guard lock(writeState_->mutex);
        // A deleted item's folder goes once the index without it is written; nothing new goes in.
        const auto& removals = writeState_->removals;
        const bool removing = std::any_of(removals.begin(), removals.end(),
                                          [&](const IndexWriteState::Removal& r) { return r.id == id; });
        const QList<HistoryItem>& list = items.get();
        if (removing && std::none_of(list.begin(), list.end(), [&](const HistoryItem& i) { return i.id == id; }))
            return;
    }
    writeQueue_->async([state = writeState_, folder, write = std::move(write)] {
        // A folder refused (a link in its place) gets nothing: the copies would go where it leads.
        if (ensureItemFolderAt(folder)) write(folder, *state->writer);
    });
}

void HistoryStore::removeItemFolder(const QUuid& id) { removeItemFolders({id}); }

void HistoryStore::removeItemFolders(const QList<QUuid>& ids) {
    assertMainThread();
    requestSave(); // the list without them
    if (ids.isEmpty()) return;
    quint64 ticket = 0;
    {
        std::lock_guard lock(writeState_->mutex);
        ticket = ++writeState_->removalsAsked;
        for (const QUuid& id : ids)
            writeState_->removals.push_back({id, itemFolder(id), writeState_->listsAsked, ticket});
    }
    // After every job queued so far, whose files may be in the folders.
    writeQueue_->async([state = writeState_, ticket] {
        {
            std::lock_guard lock(state->mutex);
            state->removalsQueued = ticket;
        }
        state->removeDue();
    });
}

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
        requestSave();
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
    writeIndexNow(merged);
    items.set(std::move(merged));
}

} // namespace ostrel
