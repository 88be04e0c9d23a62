#pragma once
// The recent memory of one namespace: <namespace folder>/memory/recent.sqlite, one row per
// memory packet (the whole packet as JSON plus its fields in columns for listing, filtering and
// keyword search), and the vector table of ExactBlobVectorIndex in the same file. Outside
// readers (the memory MCP server) open the file directly and find it through
// <Application Support>/current-namespace.json, which a store of the current namespace keeps
// pointing at its file.
//
// Writes go through the file's MemoryWriteQueue, on its thread and its one kept connection, one
// at a time in the order they were asked for; each call waits for its own (inline on that queue:
// callers on the GUI thread hand the call to the queue instead). Each read opens a connection of
// its own, brings the schema to version 3 and closes it again. Every operation first applies
// deletions left over from an earlier failure. Any thread may call it. Readers of a file that
// does not exist yet return empty results and create nothing.
//
// Status and MCP visibility are authoritative in their columns: soft delete and restore change
// only the columns, so a deleted row's JSON may still say "active".

#include "account/Namespace.h"
#include "backend/MemoryPacket.h"
#include "history/SQLiteDatabase.h"
#include "runtime/AppPaths.h"
#include "runtime/Error.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class Clock;
class MemoryWriteQueue;

// "Cannot open recent memory database: <message>", "<message>", "Failed to encode recent memory packet".
class RecentMemoryStoreError : public SQLiteStoreError {
public:
    explicit RecentMemoryStoreError(Case c, QString message = {})
        : SQLiteStoreError(c, std::move(message), u"recent memory", u"recent memory packet") {}
    [[noreturn]] static void raise(SQLiteFailure failure, const QString& message) {
        throw RecentMemoryStoreError(caseOf(failure), message);
    }
};

// A soft-deleted memory and when it was first deleted (absent only in files whose rows were
// deleted before the deletion time was recorded).
struct DeletedMemoryRecord {
    MemoryPacket packet;
    std::optional<qint64> deletedAtEpoch;
    friend bool operator==(const DeletedMemoryRecord&, const DeletedMemoryRecord&) = default;
};

class RecentMemoryStore {
public:
    static constexpr int schemaVersion = 3;
    // Of a new file (existing files keep theirs). A 1,024-dimension vector row (4 KiB of floats)
    // then lies whole in a page, so the vector scan follows no overflow chains, and a search's
    // fresh connection maps a few thousand pages instead of tens of thousands.
    static constexpr int newFilePageSize = 65536;

    // Resolves the namespace's "memory" folder (creating it) and, when `ns` is the current
    // namespace, points current-namespace.json at this file. Throws the namespace layer's error
    // unchanged (a signed-out namespace has no folder). Opens no database.
    explicit RecentMemoryStore(const Namespace& ns, const AppPaths& paths = AppPaths::shared(), Clock* clock = nullptr);
    // A store on a given file (tests, the vector clean-up); publishes no pointer.
    explicit RecentMemoryStore(QString dbPath, Clock* clock = nullptr);

    const QString& dbURL() const { return dbPath_; }

    // ---- Writing packets ------------------------------------------------------------------
    // Inserts the packet, or replaces the row of its history item (memory id included). A
    // deleted row stays deleted with its deletion time, a hidden one stays hidden; the stored
    // JSON says hidden then too. Creates the folder and file when missing.
    void upsert(const MemoryPacket& packet);
    // Waits for every write handed to this file's writer so far.
    void drainWrites();

    // ---- Reading (newest first; hidden memories only with includeHidden) --------------------
    // Active means status 'active' and not expired before now (expiring exactly now still counts).
    QList<MemoryPacket> fetchAll(int limit, int offset, bool includeHidden = false) const;
    QList<MemoryPacket> fetchHidden(int limit, int offset) const;
    // Most recently deleted first; rows without a deletion time after them, newest packet first.
    QList<DeletedMemoryRecord> fetchDeleted(int limit, int offset) const;
    int countActive(bool includeHidden = false) const;
    // Active packets with these ids (exact match), in the database's order.
    QList<MemoryPacket> fetch(const QList<QString>& memoryIDs, bool includeHidden = false) const;
    // Newest active packets where any column searched contains any term. Terms are LIKE patterns
    // on purpose: "_" matches one character and "%" any run; ASCII letters match in any case.
    QList<MemoryPacket> searchKeywordCandidates(const QList<QString>& terms, int limit,
                                                bool includeHidden = false) const;
    // History items that have a row, deleted ones included.
    QSet<QString> historyItemIDs(int limit) const;

    // ---- Soft delete, restore, visibility ---------------------------------------------------
    // Ids match in any letter case; a row deleted before keeps its first deletion time.
    void markDeleted(const QList<QString>& memoryIDs, const QDateTime& deletedAt);
    void markDeletedByHistoryItem(const QString& historyItemID, const QDateTime& deletedAt);
    // Ids match in any letter case; rows that are not deleted are left alone.
    void restore(const QList<QString>& memoryIDs);
    // Active rows only (ids in any letter case); the column and the stored JSON both change.
    void setMCPVisibility(const QList<QString>& memoryIDs, MemoryPacket::MCPVisibility visibility);

    // ---- Clean-up ---------------------------------------------------------------------------
    // Removes the vectors of memories deleted more than `days` days before `now`; the rows stay
    // restorable. Returns how many vectors were removed.
    int purgeDeletedVectors(int olderThanDays, const QDateTime& now);
    // Removes for good the memories deleted more than `days` days before `now`, rows and vectors
    // in one transaction, and returns their packets (whose evidence files the caller may remove).
    // Rows without a deletion time stay.
    QList<MemoryPacket> purgeDeleted(int olderThanDays, const QDateTime& now);
    // Fills visual_text from the stored organizer output where it is missing; returns the rows changed.
    int backfillVisualText();
    // Every memory row and the vector table; the schema version stays.
    void deleteAll();
    // Bytes of the regular files below the database's folder (hidden files skipped).
    qint64 memoryFolderBytes() const;

    // ---- Deletions that could not be made ---------------------------------------------------
    // A soft delete or delete-all the history could not make is kept beside the database and
    // applied before the next operation's own work; until then every operation fails, so no
    // reader shows what the user deleted and no later write is wiped by an old delete-all.
    void deferDeletion(const QString& historyItemID, const QDateTime& deletedAt);
    void deferDeleteAll();
    QString pendingDeletionsPath() const;

    // ---- Connection set-up, shared with the vector index ------------------------------------
    static void ensureSchema(SQLiteDatabase& db, const QDateTime& now);
    static int readSchemaVersion(SQLiteDatabase& db);
    static bool columnExists(SQLiteDatabase& db, const QString& table, const QString& column);
    static bool tableExists(SQLiteDatabase& db, const QString& table);

    // The two timestamp forms of the columns: "2025-03-04T05:06:07.890Z" and epoch seconds
    // (truncated toward zero).
    static QString columnDateText(const QDateTime& date);
    static qint64 epochSeconds(const QDateTime& date);

private:
    // Opens, sets up the schema and applies pending deletions. nullopt when the file is missing
    // and `create` is false.
    std::optional<SQLiteDatabase> open(bool create) const;
    // Opens and sets up the schema, setting a damaged file aside.
    SQLiteDatabase openFile() const;
    MemoryWriteQueue& writer();
    // Runs fn with the writer's connection and waits; not at all when the file is missing and
    // `create` is false.
    void write(bool create, const std::function<void(SQLiteDatabase&)>& fn);
    // On the writer's thread: the same, without the hop. A failure closes the connection.
    void writeOn(MemoryWriteQueue& queue, bool create, const std::function<void(SQLiteDatabase&)>& fn) const;
    // The upsert's statement of an encoded packet, folder included.
    struct EncodedPacket;
    EncodedPacket encode(const MemoryPacket& packet) const;
    void upsertOn(SQLiteDatabase& db, const EncodedPacket& packet) const;
    void ensureFolder() const;
    void applyPendingDeletions(SQLiteDatabase& db) const;
    // Renames an unreadable pending-deletions file out of the way and logs it; throws when the
    // rename fails.
    void setPendingDeletionsAside(const QString& path) const;
    // One statement run per id in one transaction; `epoch`, when given, is parameter 1.
    void updateEach(const QList<QString>& memoryIDs, const char* sql, std::optional<qint64> epoch);
    static void markHistoryItemDeleted(SQLiteDatabase& db, const QString& historyItemID, qint64 epoch);
    static void setMCPVisibilityOn(SQLiteDatabase& db, const QList<QString>& memoryIDs,
                                   MemoryPacket::MCPVisibility visibility);
    void publishPointer(const Namespace& ns) const;
    QList<MemoryPacket> listActive(const QString& visibility, int limit, int offset, const char* context) const;
    QList<MemoryPacket> decodePackets(SQLiteStatement& statement, const char* context) const;
    Clock& clock() const;

    QString dbPath_;
    Clock* clock_;
    std::shared_ptr<MemoryWriteQueue> writer_; // made at the first write
};

// The JSON text of a packet as the database stores it; throws encodeFailed.
QByteArray memoryPacketJsonText(const MemoryPacket& packet);

// Bytes a regular file occupies on disk; 0 when it is missing or not a regular file.
qint64 allocatedFileSize(const QString& path);

} // namespace ostrel
