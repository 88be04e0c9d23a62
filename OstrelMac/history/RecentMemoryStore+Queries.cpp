// Reading, counting, keyword search, soft delete, restore, MCP visibility and clean-up of the
// recent memory database. Every statement binds its values; none is built from data.

#include "history/ExactBlobVectorIndex.h"
#include "history/RecentMemoryStore.h"

#include "foundation/AppLogger.h"
#include "runtime/Clock.h"
#include "runtime/ConcurrentPerform.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <algorithm>
#include <array>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace ostrel {

namespace {

const QString kVisibleOnly = QStringLiteral(" AND mcp_visibility='visible'");
// Expiring exactly now still counts as active here (the vector search is strict).
const QString kNotExpired = QStringLiteral(" AND (expires_at_epoch IS NULL OR expires_at_epoch >= ?)");

std::optional<MemoryPacket> decodePacket(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    try {
        return MemoryPacket::fromJson(doc.object());
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// The packets decoded lately, by their exact stored text: a search reads the same few thousand
// rows again and again, and decoding is most of a read's time. A row that changed has another
// text and is decoded afresh, so the cache needs no telling about writes.
class DecodedPackets {
public:
    static DecodedPackets& shared() {
        static DecodedPackets cache;
        return cache;
    }

    std::optional<MemoryPacket> decode(const QString& text) {
        const Key key{qHash(text), text};
        Shard& shard = shards_[key.hash % shardCount];
        {
            std::lock_guard lock(shard.mutex);
            if (const auto found = shard.packets.find(key); found != shard.packets.end()) return found->second;
        }
        std::optional<MemoryPacket> packet = decodePacket(text);
        if (packet) {
            std::lock_guard lock(shard.mutex);
            if (shard.packets.size() >= perShard) shard.packets.clear();
            shard.packets.emplace(key, *packet);
        }
        return packet;
    }

private:
    struct Key {
        std::size_t hash;
        QString text;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const { return key.hash; }
    };
    struct Shard {
        std::mutex mutex;
        std::unordered_map<Key, MemoryPacket, KeyHash> packets;
    };
    // About 6 KB a packet with its text: at most some 25 MB.
    static constexpr std::size_t shardCount = 8;
    static constexpr std::size_t perShard = 512;
    std::array<Shard, shardCount> shards_;
};

QString placeholders(qsizetype count) {
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

} // namespace

QList<MemoryPacket> RecentMemoryStore::decodePackets(SQLiteStatement& statement, const char* context) const {
    QList<QString> texts;
    while (statement.stepQuietly())
        if (!statement.isNull(0)) texts << statement.columnText(0);
    // Decoding is most of a large read's time: spread over the pool, the order kept.
    std::vector<std::optional<MemoryPacket>> decoded(std::size_t(texts.size()));
    constexpr qsizetype chunk = 64;
    concurrentPerform((texts.size() + chunk - 1) / chunk, [&](qsizetype c) {
        const qsizetype end = std::min(texts.size(), (c + 1) * chunk);
        for (qsizetype i = c * chunk; i < end; ++i) decoded[std::size_t(i)] = DecodedPackets::shared().decode(texts[i]);
    });
    QList<MemoryPacket> packets;
    packets.reserve(texts.size());
    const qint64 total = texts.size();
    qint64 dropped = 0;
    for (std::optional<MemoryPacket>& packet : decoded) {
        if (packet)
            packets.append(std::move(*packet));
        else
            ++dropped;
    }
    if (dropped > 0)
        AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::memoryDecodeDropped,
                                {{QStringLiteral("dropped"), dropped},
                                 {QStringLiteral("total"), total},
                                 {QStringLiteral("decoded"), qint64(packets.size())},
                                 {QStringLiteral("context"), QString::fromLatin1(context)}});
    return packets;
}

QList<MemoryPacket> RecentMemoryStore::listActive(const QString& visibility, int limit, int offset,
                                                  const char* context) const {
    std::optional<SQLiteDatabase> db = open(false);
    if (!db) return {};
    SQLiteStatement st =
        db->prepare(QStringLiteral("SELECT packet_json FROM recent_memory WHERE status='active'") + visibility +
                    kNotExpired + QStringLiteral(" ORDER BY created_at_epoch DESC LIMIT ? OFFSET ?;"));
    st.bind(1, epochSeconds(clock().now())).bind(2, limit).bind(3, offset);
    return decodePackets(st, context);
}

QList<MemoryPacket> RecentMemoryStore::fetchAll(int limit, int offset, bool includeHidden) const {
    return listActive(includeHidden ? QString() : kVisibleOnly, limit, offset, "fetchAll");
}

QList<MemoryPacket> RecentMemoryStore::fetchHidden(int limit, int offset) const {
    QList<MemoryPacket> packets =
        listActive(QStringLiteral(" AND mcp_visibility='hidden'"), limit, offset, "fetchHidden");
    for (MemoryPacket& packet : packets) packet.mcpVisibility = MemoryPacket::MCPVisibility::hidden;
    return packets;
}

QList<DeletedMemoryRecord> RecentMemoryStore::fetchDeleted(int limit, int offset) const {
    std::optional<SQLiteDatabase> db = open(false);
    if (!db) return {};
    SQLiteStatement st =
        db->prepare("SELECT packet_json, deleted_at_epoch FROM recent_memory\n"
                    "WHERE status='deleted'\n"
                    "ORDER BY deleted_at_epoch IS NULL ASC, deleted_at_epoch DESC, created_at_epoch DESC\n"
                    "LIMIT ? OFFSET ?;");
    st.bind(1, limit).bind(2, offset);
    QList<DeletedMemoryRecord> records;
    while (st.stepQuietly()) {
        if (st.isNull(0)) continue;
        std::optional<MemoryPacket> packet = decodePacket(st.columnText(0));
        if (!packet) continue;
        packet->status = MemoryPacket::Status::deleted;
        records.append({std::move(*packet), st.isNull(1) ? std::nullopt : std::optional<qint64>(st.columnInt64(1))});
    }
    return records;
}

int RecentMemoryStore::countActive(bool includeHidden) const {
    std::optional<SQLiteDatabase> db = open(false);
    if (!db) return 0;
    SQLiteStatement st = db->prepare(QStringLiteral("SELECT COUNT(*) FROM recent_memory WHERE status='active'") +
                                     (includeHidden ? QString() : kVisibleOnly) + kNotExpired + QLatin1Char(';'));
    st.bind(1, epochSeconds(clock().now()));
    if (!st.step()) db->fail(SQLiteFailure::statement, db->lastMessage());
    return st.columnInt(0);
}

QList<MemoryPacket> RecentMemoryStore::fetch(const QList<QString>& memoryIDs, bool includeHidden) const {
    if (memoryIDs.isEmpty()) return {};
    std::optional<SQLiteDatabase> db = open(false);
    if (!db) return {};
    db->mapForReading();
    SQLiteStatement st = db->prepare(QStringLiteral("SELECT packet_json FROM recent_memory WHERE memory_id IN (") +
                                     placeholders(memoryIDs.size()) + QStringLiteral(") AND status='active'") +
                                     (includeHidden ? QString() : kVisibleOnly) + kNotExpired + QLatin1Char(';'));
    int i = 0;
    for (const QString& id : memoryIDs) st.bind(++i, id);
    st.bind(++i, epochSeconds(clock().now()));
    return decodePackets(st, "fetch(ids)");
}

QList<MemoryPacket> RecentMemoryStore::searchKeywordCandidates(const QList<QString>& terms, int limit,
                                                               bool includeHidden) const {
    QList<QString> used;
    for (const QString& term : terms)
        if (!term.isEmpty()) used.append(term);
    if (used.isEmpty()) return {};
    std::optional<SQLiteDatabase> db = open(false);
    if (!db) return {};
    db->mapForReading();
    static const QStringList searched = {
        QStringLiteral("user_question"), QStringLiteral("answer_summary"), QStringLiteral("title"),
        QStringLiteral("summary"),       QStringLiteral("semantic_tags"),  QStringLiteral("recall_phrases"),
        QStringLiteral("entities"),      QStringLiteral("visual_text"),
    };
    QStringList likes;
    for (const QString& column : searched) likes << column + QStringLiteral(" LIKE ?");
    const QString termClause = QLatin1Char('(') + likes.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    QStringList clauses;
    for (qsizetype i = 0; i < used.size(); ++i) clauses << termClause;
    SQLiteStatement st = db->prepare(QStringLiteral("SELECT packet_json FROM recent_memory\nWHERE status='active'") +
                                     (includeHidden ? QString() : kVisibleOnly) + kNotExpired +
                                     QStringLiteral("\n  AND (") + clauses.join(QStringLiteral(" OR ")) +
                                     QStringLiteral(")\nORDER BY created_at_epoch DESC LIMIT ?;"));
    int i = 0;
    st.bind(++i, epochSeconds(clock().now()));
    for (const QString& term : used) {
        const QString pattern = QLatin1Char('%') + term + QLatin1Char('%');
        for (qsizetype c = 0; c < searched.size(); ++c) st.bind(++i, pattern);
    }
    st.bind(++i, limit);
    return decodePackets(st, "searchKeywordCandidates");
}

QSet<QString> RecentMemoryStore::historyItemIDs(int limit) const {
    std::optional<SQLiteDatabase> db = open(false);
    if (!db) return {};
    SQLiteStatement st = db->prepare("SELECT history_item_id FROM recent_memory LIMIT ?;");
    st.bind(1, limit);
    QSet<QString> ids;
    while (st.stepQuietly())
        if (!st.isNull(0)) ids.insert(st.columnText(0));
    return ids;
}

// ---- Soft delete, restore, visibility -------------------------------------------------------

void RecentMemoryStore::updateEach(const QList<QString>& memoryIDs, const char* sql, std::optional<qint64> epoch) {
    if (memoryIDs.isEmpty()) return;
    write(false, [&](SQLiteDatabase& db) {
        db.inTransaction([&] {
            SQLiteStatement st = db.prepare(sql);
            for (const QString& id : memoryIDs) {
                st.reset();
                int i = 0;
                if (epoch) st.bind(++i, *epoch);
                st.bind(++i, id);
                st.run();
            }
        });
    });
}

void RecentMemoryStore::markDeleted(const QList<QString>& memoryIDs, const QDateTime& deletedAt) {
    updateEach(memoryIDs,
               "UPDATE recent_memory SET status='deleted', deleted_at_epoch=COALESCE(deleted_at_epoch, ?) "
               "WHERE memory_id = ? COLLATE NOCASE;",
               epochSeconds(deletedAt));
}

void RecentMemoryStore::markDeletedByHistoryItem(const QString& historyItemID, const QDateTime& deletedAt) {
    write(false, [&](SQLiteDatabase& db) { markHistoryItemDeleted(db, historyItemID, epochSeconds(deletedAt)); });
}

void RecentMemoryStore::markHistoryItemDeleted(SQLiteDatabase& db, const QString& historyItemID, qint64 epoch) {
    SQLiteStatement st = db.prepare("UPDATE recent_memory SET status='deleted', "
                                    "deleted_at_epoch=COALESCE(deleted_at_epoch, ?) "
                                    "WHERE history_item_id = ? COLLATE NOCASE;");
    st.bind(1, epoch).bind(2, historyItemID);
    st.run();
}

void RecentMemoryStore::restore(const QList<QString>& memoryIDs) {
    updateEach(memoryIDs,
               "UPDATE recent_memory SET status='active', deleted_at_epoch=NULL WHERE memory_id=? COLLATE NOCASE AND "
               "status='deleted';",
               std::nullopt);
}

void RecentMemoryStore::setMCPVisibility(const QList<QString>& memoryIDs, MemoryPacket::MCPVisibility visibility) {
    if (memoryIDs.isEmpty()) return;
    write(false, [&](SQLiteDatabase& db) { setMCPVisibilityOn(db, memoryIDs, visibility); });
}

void RecentMemoryStore::setMCPVisibilityOn(SQLiteDatabase& db, const QList<QString>& memoryIDs,
                                           MemoryPacket::MCPVisibility visibility) {
    db.inTransaction([&] {
        SQLiteStatement select =
            db.prepare("SELECT packet_json FROM recent_memory WHERE memory_id=? COLLATE NOCASE AND status='active';");
        SQLiteStatement update = db.prepare("UPDATE recent_memory SET mcp_visibility=?, packet_json=? "
                                            "WHERE memory_id=? COLLATE NOCASE AND status='active';");
        for (const QString& id : memoryIDs) {
            select.reset();
            select.bind(1, id);
            if (!select.step() || select.isNull(0)) continue;
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(select.columnText(0).toUtf8(), &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                throw DecodingError(QString(),
                                    QStringLiteral("stored packet is not a JSON object: ") + error.errorString());
            MemoryPacket packet = MemoryPacket::fromJson(doc.object());
            packet.mcpVisibility = visibility;
            const QByteArray json = memoryPacketJsonText(packet);
            update.reset();
            update.bind(1, toString(visibility)).bind(2, QString::fromUtf8(json)).bind(3, id);
            update.run();
        }
    });
}

// ---- Clean-up -------------------------------------------------------------------------------

int RecentMemoryStore::purgeDeletedVectors(int olderThanDays, const QDateTime& now) {
    QList<QString> ids;
    {
        std::optional<SQLiteDatabase> db = open(false);
        if (!db || !tableExists(*db, QStringLiteral("memory_vectors"))) return 0;
        SQLiteStatement st =
            db->prepare("SELECT memory_id FROM recent_memory\n"
                        "WHERE status='deleted' AND deleted_at_epoch IS NOT NULL AND deleted_at_epoch < ?\n"
                        "  AND memory_id IN (SELECT memory_id FROM memory_vectors);");
        st.bind(1, epochSeconds(now) - qint64(olderThanDays) * 86400);
        while (st.stepQuietly()) ids.append(st.columnText(0));
    }
    if (ids.isEmpty()) return 0;
    ExactBlobVectorIndex index(dbPath_, clock_);
    for (const QString& id : ids) index.remove(id);
    return int(ids.size());
}

QList<MemoryPacket> RecentMemoryStore::purgeDeleted(int olderThanDays, const QDateTime& now) {
    const qint64 cutoff = epochSeconds(now) - qint64(olderThanDays) * 86400;
    QList<MemoryPacket> removed;
    write(false, [&](SQLiteDatabase& connection) {
        SQLiteDatabase* db = &connection;
        db->inTransaction([&] {
            SQLiteStatement select =
                db->prepare("SELECT memory_id, packet_json FROM recent_memory\n"
                            "WHERE status='deleted' AND deleted_at_epoch IS NOT NULL AND deleted_at_epoch < ?;");
            select.bind(1, cutoff);
            QList<QString> ids;
            while (select.stepQuietly()) {
                ids.append(select.columnText(0));
                if (select.isNull(1)) continue;
                if (std::optional<MemoryPacket> packet = decodePacket(select.columnText(1)))
                    removed.append(std::move(*packet));
            }
            if (ids.isEmpty()) return;
            const bool hasVectors = tableExists(*db, QStringLiteral("memory_vectors"));
            SQLiteStatement row = db->prepare("DELETE FROM recent_memory WHERE memory_id=? AND status='deleted';");
            std::optional<SQLiteStatement> vector;
            if (hasVectors) vector.emplace(db->prepare("DELETE FROM memory_vectors WHERE memory_id=?;"));
            for (const QString& id : ids) {
                row.reset();
                row.bind(1, id);
                row.run();
                if (!vector) continue;
                vector->reset();
                vector->bind(1, id);
                vector->run();
            }
        });
    });
    return removed;
}

int RecentMemoryStore::backfillVisualText() {
    int changed = 0;
    write(false, [&](SQLiteDatabase& db) {
        db.execute("UPDATE recent_memory SET visual_text = json_extract(packet_json, '$.organizer.visualText')\n"
                   "WHERE organizer_status='done' AND visual_text IS NULL AND json_valid(packet_json)\n"
                   "  AND json_extract(packet_json, '$.organizer.visualText') IS NOT NULL;");
        changed = int(db.changes());
    });
    return changed;
}

void RecentMemoryStore::deleteAll() {
    write(false, [](SQLiteDatabase& db) {
        db.execute("DELETE FROM recent_memory;");
        db.execute("DROP TABLE IF EXISTS memory_vectors;");
    });
}

qint64 allocatedFileSize(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return qint64(info.st_blocks) * 512;
}

qint64 RecentMemoryStore::memoryFolderBytes() const {
    qint64 total = 0;
    QDirIterator it(QFileInfo(dbPath_).absolutePath(), QDir::Files | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) total += allocatedFileSize(it.next());
    return total;
}

} // namespace ostrel
