// Deleting history reaches into the memory: one item soft-deletes its memory, clearing the
// history empties the memory. A memory change that fails is logged and kept beside the database,
// to be made by the next operation on it, so deleted history does not stay readable.

#include "history/HistoryStore.h"

#include "foundation/AppLogger.h"
#include "history/MemoryWriteQueue.h"
#include "history/RecentMemoryStore.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QDir>
#include <QSet>
#include <optional>

namespace ostrel {

namespace {

void logDeferred(const char* operation, const std::exception_ptr& error, bool kept) {
    AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::memoryDeleteDeferred,
                            {{QStringLiteral("operation"), QString::fromLatin1(operation)},
                             {QStringLiteral("reason"), describe(error)},
                             {QStringLiteral("retry"), kept}});
}

std::optional<RecentMemoryStore> memoryStoreFor(const Namespace& ns, Clock& clock, const char* operation) {
    try {
        return RecentMemoryStore(ns, AppPaths::shared(), &clock);
    } catch (...) {
        // Without a folder there is no database to change, nor a place to keep the change.
        logDeferred(operation, std::current_exception(), false);
        return std::nullopt;
    }
}

} // namespace

void HistoryStore::deleteItem(QUuid id) {
    assertMainThread();
    QList<HistoryItem> remaining = items.get();
    remaining.removeIf([&](const HistoryItem& item) { return item.id == id; });
    items.set(std::move(remaining));
    removeItemFolder(id); // saves the list first

    // On the memory's writer, after the writes asked for before (the item's own memory).
    auto markDeleted = [state = writeState_, clock = writeQueueClock(), ns = namespace_, historyItemID = uuidUpper(id),
                        now = clock().now()] {
        std::optional<RecentMemoryStore> memory = memoryStoreFor(ns, *clock, "mark_deleted");
        if (!memory) return;
        try {
            memory->markDeletedByHistoryItem(historyItemID, now);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            bool kept = true;
            try {
                memory->deferDeletion(historyItemID, now);
            } catch (...) {
                kept = false;
            }
            logDeferred("mark_deleted", failure, kept);
        }
    };
    if (memoryWriter_)
        memoryWriter_->async(std::move(markDeleted));
    else
        markDeleted();
}

QCoro::Task<std::optional<QString>> HistoryStore::clearAll() {
    assertMainThread();
    QList<QUuid> ids;
    for (const HistoryItem& item : items.get()) ids.append(item.id);
    items.set({});
    keptEntries_.clear();   // unreadable entries are history too
    removeItemFolders(ids); // saves the empty list first

    // On the memory's writer, after the writes asked for before and ahead of any later one, which
    // it must not wipe; the GUI thread does not wait for its commit.
    auto deleteAll = [clock = writeQueueClock(), ns = namespace_]() -> std::optional<QString> {
        std::optional<RecentMemoryStore> memory = memoryStoreFor(ns, *clock, "delete_all");
        if (!memory) return std::nullopt;
        try {
            memory->deleteAll();
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            bool kept = true;
            try {
                memory->deferDeleteAll();
            } catch (...) {
                kept = false;
            }
            logDeferred("delete_all", failure, kept);
            return describe(failure);
        }
        return std::nullopt;
    };
    if (memoryWriter_) {
        auto deleting = memoryWriter_->run(std::move(deleteAll));
        co_return co_await deleting;
    }
    auto deleting = GlobalQueues::userInitiated().run(std::move(deleteAll));
    co_return co_await deleting;
}

qint64 HistoryStore::memoryStorageFootprint(const QList<MemoryPacket>& packets) const {
    qint64 base = 0;
    try {
        base = RecentMemoryStore(namespace_, AppPaths::shared(), &clock()).memoryFolderBytes();
    } catch (...) {
        base = 0;
    }
    QSet<QString> counted;
    qint64 images = 0;
    for (const MemoryPacket& packet : packets) {
        const std::optional<QUuid> itemID = parseCanonicalUuid(packet.historyItemID);
        if (!itemID) continue;
        const QString folder = itemFolder(*itemID);
        for (const MemoryPacket::Evidence::Item& item : packet.evidence.items) {
            if (!item.imageRef || item.imageRef->isEmpty()) continue;
            const std::optional<QString> path = AppPaths::joinInside(folder, *item.imageRef);
            if (!path || counted.contains(*path)) continue;
            counted.insert(*path);
            images += allocatedFileSize(*path);
        }
    }
    return base + images;
}

} // namespace ostrel
