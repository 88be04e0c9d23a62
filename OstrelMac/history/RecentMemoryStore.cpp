// The recent memory database: location, pointer file, connection set-up, schema and migration,
// the packet upsert, and deletions kept for a later connection.

#include "history/RecentMemoryStore.h"

#include "account/CurrentNamespace.h"
#include "account/SandboxedFileAccess.h"
#include "account/StateFile.h"
#include "account/StateFileWriter.h"
#include "foundation/AppLogger.h"
#include "history/MemoryWriteQueue.h"
#include "runtime/AppPaths.h"
#include "runtime/Clock.h"
#include "runtime/FileUtilities.h"
#include "runtime/RegularFileReader.h"
#include "runtime/StateFileLink.h"
#include "transport/BackendCoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>
#include <mutex>

namespace ostrel {

// ---- Location and pointer file ---------------------------------------------------------------

RecentMemoryStore::RecentMemoryStore(const Namespace& ns, const AppPaths& paths, Clock* clock) : clock_(clock) {
    const std::shared_ptr<SandboxedFileAccess> access = SandboxedFileAccess::forNamespace(ns, paths);
    dbPath_ = access->ensureDirectory(QStringLiteral("memory")) + QStringLiteral("/recent.sqlite");
    publishPointer(ns);
}

RecentMemoryStore::RecentMemoryStore(QString dbPath, Clock* clock) : dbPath_(std::move(dbPath)), clock_(clock) {}

Clock& RecentMemoryStore::clock() const { return clock_ ? *clock_ : Clock::shared(); }

void RecentMemoryStore::publishPointer(const Namespace& ns) const {
    static const QString marker = QStringLiteral("/Ostrel/namespaces/");
    const qsizetype at = dbPath_.indexOf(marker);
    if (at < 0) return;
    const qsizetype idStart = at + marker.size();
    const qsizetype idEnd = dbPath_.indexOf(QLatin1Char('/'), idStart);
    const QString namespaceID = dbPath_.mid(idStart, idEnd < 0 ? -1 : idEnd - idStart);
    if (namespaceID.isEmpty()) return;
    const QString pointerPath = dbPath_.left(at) + QStringLiteral("/Ostrel/current-namespace.json");
    const QDateTime now = clock().now();

    // Only the current account may point outside readers at its memories: a late task of the
    // previous account must not send them back to the old file.
    CurrentNamespace::shared().whileCurrent(ns, [&] {
        StateFileLink::Resolution found;
        if (const RegularFileReader::Result existing =
                StateFileLink::read(pointerPath, RegularFileReader::kDefaultMaxBytes, &found);
            existing.ok()) {
            const QJsonObject object = QJsonDocument::fromJson(existing.bytes).object();
            const QJsonValue id = object.value(QStringLiteral("namespace_id"));
            const QJsonValue path = object.value(QStringLiteral("recent_sqlite_path"));
            if (id.isString() && id.toString() == namespaceID && path.isString() && path.toString() == dbPath_) return;
        }
        const QJsonObject pointer{{QStringLiteral("namespace_id"), namespaceID},
                                  {QStringLiteral("recent_sqlite_path"), dbPath_},
                                  {QStringLiteral("updated_at"), columnDateText(now)}};
        // A link of the user's to their own file is written through; any other goes aside, kept
        // for whoever made it, rather than replaced.
        if (found.kind == StateFileLink::Resolution::Kind::followed) {
            if (const std::optional<QString> error =
                    StateFileLink::write(pointerPath, QJsonDocument(pointer).toJson(QJsonDocument::Compact)))
                AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::stateFileWriteFailed,
                                        {{QStringLiteral("store"), QStringLiteral("current-namespace")},
                                         {QStringLiteral("error"), *error}});
            return;
        }
        if (found.kind == StateFileLink::Resolution::Kind::refused) {
            if (const std::optional<QString> aside = StateFileLink::setAside(pointerPath, found, clock()))
                AppLogger::shared().log(
                    AppLogger::Level::warn, AppLogger::Event::stateFileSetAside,
                    {{QStringLiteral("store"), QStringLiteral("current-namespace")},
                     {QStringLiteral("file"), QFileInfo(*aside).fileName()},
                     {QStringLiteral("reason"), QStringLiteral("link_") + StateFileLink::toString(found.refusal)}});
        } else if (const QString kind = nonRegularItemKind(pointerPath); !kind.isEmpty()) {
            if (const std::optional<QString> aside = moveItemAside(pointerPath, now))
                AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::stateFileSetAside,
                                        {{QStringLiteral("store"), QStringLiteral("current-namespace")},
                                         {QStringLiteral("file"), QFileInfo(*aside).fileName()},
                                         {QStringLiteral("reason"), kind}});
        }
        try {
            if (!nonRegularItemKind(pointerPath).isEmpty())
                throw FileWriteError(FileWriteError::Case::unknown, pointerPath,
                                     QStringLiteral("something other than a file is in its place"));
            StateFileWriter::shared().writeAtomically(pointerPath,
                                                      QJsonDocument(pointer).toJson(QJsonDocument::Compact));
        } catch (const std::exception& error) {
            // Outside readers keep the previous pointer; the store works without it.
            AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::stateFileWriteFailed,
                                    {{QStringLiteral("store"), QStringLiteral("current-namespace")},
                                     {QStringLiteral("error"), QString::fromUtf8(error.what())}});
        }
    });
}

// ---- Formats ---------------------------------------------------------------------------------

QString RecentMemoryStore::columnDateText(const QDateTime& date) { return iso8601WithFractionalSeconds(date); }

qint64 RecentMemoryStore::epochSeconds(const QDateTime& date) {
    return date.toMSecsSinceEpoch() / 1000; // integer division truncates toward zero
}

QByteArray memoryPacketJsonText(const MemoryPacket& packet) {
    try {
        return QJsonDocument(packet.toJson()).toJson(QJsonDocument::Compact);
    } catch (const EncodingError&) {
        throw RecentMemoryStoreError(RecentMemoryStoreError::Case::encodeFailed);
    }
}

namespace {

template <class T>
QByteArray jsonText(const T& value) {
    const QJsonValue v = json::encode(value, KeyCoding::plain);
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// "[]" when the value cannot be encoded (a non-finite entity confidence).
template <class T>
QByteArray jsonTextOrEmptyArray(const T& value) {
    try {
        return jsonText(value);
    } catch (const EncodingError&) {
        return QByteArrayLiteral("[]");
    }
}

} // namespace

// ---- Schema ----------------------------------------------------------------------------------

namespace {

constexpr const char* kCreateMeta =
    "CREATE TABLE IF NOT EXISTS memory_store_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

constexpr const char* kCreateRecentMemory = R"(CREATE TABLE IF NOT EXISTS recent_memory (
  memory_id TEXT PRIMARY KEY,
  history_item_id TEXT NOT NULL,
  schema_version INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  created_at_epoch INTEGER NOT NULL,
  expires_at TEXT,
  expires_at_epoch INTEGER,
  memory_layer TEXT NOT NULL DEFAULT 'now',
  source_type TEXT NOT NULL,
  source_app TEXT,
  source_domain TEXT,
  source_title TEXT,
  source_url TEXT,
  user_question TEXT NOT NULL,
  refined_question TEXT,
  answer_summary TEXT NOT NULL,
  evidence_text TEXT,
  evidence_json TEXT NOT NULL DEFAULT '{"used_material_ids":[],"items":[]}',
  title TEXT,
  summary TEXT,
  intent TEXT,
  sensitivity TEXT,
  importance TEXT,
  should_promote INTEGER DEFAULT 0,
  system_tags TEXT NOT NULL DEFAULT '[]',
  semantic_tags TEXT NOT NULL DEFAULT '[]',
  entities TEXT NOT NULL DEFAULT '[]',
  recall_phrases TEXT NOT NULL DEFAULT '[]',
  visual_text TEXT,
  backend_memory_id TEXT,
  organizer_status TEXT NOT NULL DEFAULT 'pending',
  mcp_visibility TEXT NOT NULL DEFAULT 'visible',
  status TEXT NOT NULL DEFAULT 'active',
  deleted_at_epoch INTEGER,
  packet_json TEXT NOT NULL
);)";

constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_recent_active_time ON recent_memory (status, created_at_epoch DESC);",
    "CREATE INDEX IF NOT EXISTS idx_recent_source_type ON recent_memory (source_type, created_at_epoch DESC);",
    "CREATE INDEX IF NOT EXISTS idx_recent_layer ON recent_memory (memory_layer, created_at_epoch DESC);",
    "CREATE UNIQUE INDEX IF NOT EXISTS uq_recent_history_item ON recent_memory (history_item_id);",
    // Covers the vector search's join filters, so the scan never reads the packet rows.
    "CREATE INDEX IF NOT EXISTS idx_recent_vector_filter ON recent_memory (memory_id, status, expires_at_epoch);",
};

constexpr const char* kBackfillVisualTextOfDone =
    "UPDATE recent_memory SET visual_text = json_extract(packet_json, '$.organizer.visualText') "
    "WHERE organizer_status='done' AND visual_text IS NULL AND json_valid(packet_json);";

void writeSchemaVersion(SQLiteDatabase& db, int version) {
    SQLiteStatement st =
        db.prepare("INSERT OR REPLACE INTO memory_store_meta(key, value) VALUES ('schema_version', ?);");
    st.bind(1, QString::number(version));
    st.run();
}

void migrateSchema(SQLiteDatabase& db, const QDateTime& now) {
    const int stored = RecentMemoryStore::readSchemaVersion(db);
    if (stored == 0 &&
        RecentMemoryStore::columnExists(db, QStringLiteral("recent_memory"), QStringLiteral("visual_text"))) {
        writeSchemaVersion(db, RecentMemoryStore::schemaVersion);
        return;
    }
    if (stored > 2) return;
    db.inTransaction([&] {
        if (stored < 2) {
            if (!RecentMemoryStore::columnExists(db, QStringLiteral("recent_memory"),
                                                 QStringLiteral("deleted_at_epoch")))
                db.execute("ALTER TABLE recent_memory ADD COLUMN deleted_at_epoch INTEGER;");
            // Rows deleted before the column existed count as deleted now.
            SQLiteStatement st = db.prepare(
                "UPDATE recent_memory SET deleted_at_epoch=? WHERE status='deleted' AND deleted_at_epoch IS NULL;");
            st.bind(1, RecentMemoryStore::epochSeconds(now));
            st.run();
        }
        if (!RecentMemoryStore::columnExists(db, QStringLiteral("recent_memory"), QStringLiteral("visual_text")))
            db.execute("ALTER TABLE recent_memory ADD COLUMN visual_text TEXT;");
        db.execute(kBackfillVisualTextOfDone);
        writeSchemaVersion(db, RecentMemoryStore::schemaVersion);
    });
}

} // namespace

void RecentMemoryStore::ensureSchema(SQLiteDatabase& db, const QDateTime& now) {
    // The opener already set the busy wait and write-ahead logging.
    db.execute("PRAGMA foreign_keys=ON;");
    db.execute(kCreateMeta);
    db.execute(kCreateRecentMemory);
    for (const char* index : kIndexes) db.execute(index);
    migrateSchema(db, now);
}

int RecentMemoryStore::readSchemaVersion(SQLiteDatabase& db) {
    try {
        SQLiteStatement st = db.prepare("SELECT value FROM memory_store_meta WHERE key='schema_version';");
        if (!st.stepQuietly() || st.isNull(0)) return 0;
        QByteArray text = st.columnText(0).toUtf8();
        if (text.startsWith('+')) text.remove(0, 1);
        if (text.isEmpty()) return 0;
        int value = 0;
        const auto [end, ec] = std::from_chars(text.constData(), text.constData() + text.size(), value);
        return ec == std::errc() && end == text.constData() + text.size() ? value : 0;
    } catch (const RecentMemoryStoreError&) {
        return 0;
    }
}

bool RecentMemoryStore::columnExists(SQLiteDatabase& db, const QString& table, const QString& column) {
    try {
        SQLiteStatement st = db.prepare("SELECT name FROM pragma_table_info(?);");
        st.bind(1, table);
        while (st.stepQuietly())
            if (st.columnText(0) == column) // exact, case-sensitive
                return true;
    } catch (const RecentMemoryStoreError&) {
    }
    return false;
}

bool RecentMemoryStore::tableExists(SQLiteDatabase& db, const QString& table) {
    SQLiteStatement st = db.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?;");
    st.bind(1, table);
    return st.step();
}

// ---- Connections -------------------------------------------------------------------------------

SQLiteDatabase RecentMemoryStore::openFile() const {
    std::optional<SQLiteDatabase> db;
    // A damaged file is replaced by a fresh one, which the backfill from the history refills.
    SQLiteDatabase::openReplacingDamaged<RecentMemoryStoreError>(dbPath_, u"memory", [&] {
        db.reset();
        db.emplace(dbPath_, &RecentMemoryStoreError::raise,
                   SQLiteDatabase::Options{RecentMemoryStore::newFilePageSize});
        ensureSchema(*db, clock().now());
    });
    return std::move(*db);
}

std::optional<SQLiteDatabase> RecentMemoryStore::open(bool create) const {
    if (!create && !QFileInfo::exists(dbPath_)) return std::nullopt;
    SQLiteDatabase db = openFile();
    applyPendingDeletions(db);
    return db;
}

MemoryWriteQueue& RecentMemoryStore::writer() {
    if (!writer_) writer_ = MemoryWriteQueue::forFile(dbPath_);
    return *writer_;
}

void RecentMemoryStore::write(bool create, const std::function<void(SQLiteDatabase&)>& fn) {
    MemoryWriteQueue& queue = writer();
    queue.sync([&] { writeOn(queue, create, fn); });
}

void RecentMemoryStore::writeOn(MemoryWriteQueue& queue, bool create,
                                const std::function<void(SQLiteDatabase&)>& fn) const {
    SQLiteDatabase* db = nullptr;
    try {
        db = queue.connection([&]() -> std::optional<SQLiteDatabase> {
            if (!create && !QFileInfo::exists(dbPath_)) return std::nullopt;
            if (create) ensureFolder();
            SQLiteDatabase opened = openFile();
            // The connection stays open, so no close checkpoints the log: checkpoint it at about
            // 8 MiB and keep no more than that of it on disk between checkpoints.
            opened.execute("PRAGMA wal_autocheckpoint=128;");
            opened.execute("PRAGMA journal_size_limit=8388608;");
            return opened;
        });
        if (!db) return;
        applyPendingDeletions(*db);
        fn(*db);
    } catch (...) {
        // A write told as failed stays failed, whichever connection reads the file next.
        if (db) db->discardFailedCommitQuietly();
        // The next write opens afresh: a file damaged meanwhile is then set aside.
        queue.dropConnection();
        throw;
    }
}

void RecentMemoryStore::drainWrites() { writer().drain(); }

void RecentMemoryStore::ensureFolder() const {
    if (!AppPaths::ensureDirectory(QFileInfo(dbPath_).absolutePath(), 0700))
        throw FileSystemError(QFileInfo(dbPath_).absolutePath(), QStringLiteral("could not create the folder"));
}

// ---- Upsert ----------------------------------------------------------------------------------

namespace {

constexpr const char* kUpsertColumns[] = {
    "memory_id",        "history_item_id",  "schema_version", "created_at",     "created_at_epoch",
    "expires_at",       "expires_at_epoch", "memory_layer",   "source_type",    "source_app",
    "source_domain",    "source_title",     "source_url",     "user_question",  "refined_question",
    "answer_summary",   "evidence_text",    "evidence_json",  "title",          "summary",
    "intent",           "sensitivity",      "importance",     "should_promote", "system_tags",
    "semantic_tags",    "entities",         "recall_phrases", "visual_text",    "backend_memory_id",
    "organizer_status", "mcp_visibility",   "status",         "packet_json",
};

QString upsertSQL() {
    QStringList names, marks, updates;
    for (const char* column : kUpsertColumns) {
        const QString name = QString::fromLatin1(column);
        names << name;
        marks << QStringLiteral("?");
        if (name == u"history_item_id") continue;
        if (name == u"status")
            updates << QStringLiteral(
                "status=CASE WHEN recent_memory.status='deleted' THEN 'deleted' ELSE excluded.status END");
        // Re-mirroring a turn must not show outside clients what the user hid from them.
        else if (name == u"mcp_visibility")
            updates << QStringLiteral("mcp_visibility=CASE WHEN recent_memory.mcp_visibility='hidden' THEN 'hidden' "
                                      "ELSE excluded.mcp_visibility END");
        else if (name == u"packet_json")
            updates << QStringLiteral("packet_json=CASE WHEN recent_memory.mcp_visibility='hidden' "
                                      "THEN json_set(excluded.packet_json, '$.mcp_visibility', 'hidden') "
                                      "ELSE excluded.packet_json END");
        else
            updates << name + QStringLiteral("=excluded.") + name;
    }
    return QStringLiteral("INSERT INTO recent_memory (%1)\nVALUES (%2)\nON CONFLICT(history_item_id) DO UPDATE SET %3;")
        .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), updates.join(QStringLiteral(", ")));
}

} // namespace

struct RecentMemoryStore::EncodedPacket {
    MemoryPacket packet;
    QByteArray packetJson, evidenceJson, systemTags, semanticTags, entities, recallPhrases;
};

RecentMemoryStore::EncodedPacket RecentMemoryStore::encode(const MemoryPacket& p) const {
    // Encoded before the database is touched, so a packet that cannot be written changes nothing.
    EncodedPacket e{p, memoryPacketJsonText(p), {}, {}, {}, {}, {}};
    try {
        e.evidenceJson = jsonText(p.evidence);
        e.systemTags = jsonText(p.systemTags);
    } catch (const EncodingError&) {
        throw RecentMemoryStoreError(RecentMemoryStoreError::Case::encodeFailed);
    }
    const QByteArray emptyArray = QByteArrayLiteral("[]");
    const std::optional<OrganizerOutput>& o = p.organizer;
    e.semanticTags = o ? jsonTextOrEmptyArray(o->semanticTags) : emptyArray;
    e.entities = o ? jsonTextOrEmptyArray(o->entities) : emptyArray;
    e.recallPhrases = o ? jsonTextOrEmptyArray(o->recallPhrases) : emptyArray;
    return e;
}

void RecentMemoryStore::upsert(const MemoryPacket& packet) {
    const EncodedPacket encoded = encode(packet);
    write(true, [&](SQLiteDatabase& db) { upsertOn(db, encoded); });
}

void RecentMemoryStore::upsertOn(SQLiteDatabase& db, const EncodedPacket& e) const {
    const MemoryPacket& p = e.packet;
    const std::optional<OrganizerOutput>& o = p.organizer;
    static const QString sql = upsertSQL();
    SQLiteStatement st = db.prepare(sql);
    int i = 0;
    st.bind(++i, p.memoryID);
    st.bind(++i, p.historyItemID);
    st.bind(++i, p.schemaVersion);
    st.bind(++i, columnDateText(p.createdAt));
    st.bind(++i, epochSeconds(p.createdAt));
    st.bind(++i, p.expiresAt ? std::optional<QString>(columnDateText(*p.expiresAt)) : std::nullopt);
    st.bind(++i, p.expiresAt ? std::optional<qint64>(epochSeconds(*p.expiresAt)) : std::nullopt);
    st.bind(++i, toString(p.memoryLayer));
    st.bind(++i, toString(p.source.type));
    st.bind(++i, p.source.app);
    st.bind(++i, p.source.domain);
    st.bind(++i, p.source.title);
    st.bind(++i, p.source.url);
    st.bind(++i, p.content.userQuestion);
    st.bind(++i, p.content.refinedQuestion);
    st.bind(++i, p.content.answerSummary);
    st.bind(++i, p.content.evidenceText);
    st.bind(++i, QString::fromUtf8(e.evidenceJson));
    st.bind(++i, o ? std::optional<QString>(o->title) : std::nullopt);
    st.bind(++i, o ? std::optional<QString>(o->summary) : std::nullopt);
    st.bind(++i, o ? std::optional<QString>(o->intent) : std::nullopt);
    st.bind(++i, o ? std::optional<QString>(toString(o->sensitivity)) : std::nullopt);
    st.bind(++i, o ? std::optional<QString>(toString(o->importance)) : std::nullopt);
    st.bind(++i, o && o->shouldPromoteToLongTerm ? 1 : 0);
    st.bind(++i, QString::fromUtf8(e.systemTags));
    st.bind(++i, QString::fromUtf8(e.semanticTags));
    st.bind(++i, QString::fromUtf8(e.entities));
    st.bind(++i, QString::fromUtf8(e.recallPhrases));
    st.bind(++i, o ? o->visualText : std::nullopt);
    st.bind(++i, p.backendMemoryID);
    st.bind(++i, toString(p.organizerStatus));
    st.bind(++i, toString(p.mcpVisibility));
    st.bind(++i, toString(p.status));
    st.bind(++i, QString::fromUtf8(e.packetJson));
    st.run();
}

// ---- Deletions kept for later --------------------------------------------------------------------
//
// The file holds the operations in the order they were asked for:
//   [{"op":"delete_all"}, {"op":"mark_deleted","history_item_id":"…","deleted_at_epoch":1700000000}]
// A delete-all replaces everything before it.

namespace {

std::mutex& pendingMutex() {
    static std::mutex m;
    return m;
}

QJsonArray readPending(const QString& path, bool* unreadable) {
    const RegularFileReader::Result read = RegularFileReader::read(path);
    if (!read.ok()) {
        *unreadable = !read.missing();
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &error);
    *unreadable = error.error != QJsonParseError::NoError || !doc.isArray();
    return doc.array();
}

void writePending(const QString& path, const QJsonArray& operations) {
    StateFileWriter::shared().writeAtomically(path, QJsonDocument(operations).toJson(QJsonDocument::Compact));
}

} // namespace

QString RecentMemoryStore::pendingDeletionsPath() const {
    return QFileInfo(dbPath_).absolutePath() + QStringLiteral("/pending-deletions.json");
}

void RecentMemoryStore::setPendingDeletionsAside(const QString& path) const {
    const auto aside = statefile::setAside(path, clock());
    if (!aside)
        throw RecentMemoryStoreError(RecentMemoryStoreError::Case::sqlite,
                                     QStringLiteral("could not set unreadable pending memory deletions aside: ") +
                                         path);
    AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::memoryPendingDeletionsSetAside,
                            {{QStringLiteral("file"), QFileInfo(*aside).fileName()}});
}

void RecentMemoryStore::deferDeletion(const QString& historyItemID, const QDateTime& deletedAt) {
    const std::lock_guard lock(pendingMutex());
    bool unreadable = false;
    QJsonArray operations = readPending(pendingDeletionsPath(), &unreadable);
    // Kept for a look, not written over.
    if (unreadable) setPendingDeletionsAside(pendingDeletionsPath());
    operations.append(QJsonObject{{QStringLiteral("op"), QStringLiteral("mark_deleted")},
                                  {QStringLiteral("history_item_id"), historyItemID},
                                  {QStringLiteral("deleted_at_epoch"), epochSeconds(deletedAt)}});
    writePending(pendingDeletionsPath(), operations);
}

void RecentMemoryStore::deferDeleteAll() {
    const std::lock_guard lock(pendingMutex());
    writePending(pendingDeletionsPath(), QJsonArray{QJsonObject{{QStringLiteral("op"), QStringLiteral("delete_all")}}});
}

void RecentMemoryStore::applyPendingDeletions(SQLiteDatabase& db) const {
    const QString path = pendingDeletionsPath();
    if (!QFileInfo::exists(path)) return;
    const std::lock_guard lock(pendingMutex());
    bool unreadable = false;
    const QJsonArray operations = readPending(path, &unreadable);
    // Failing here would fail every later operation too: what cannot be read is set aside, and
    // the database goes on as it is.
    if (unreadable) {
        if (QFileInfo::exists(path)) setPendingDeletionsAside(path);
        return;
    }
    db.inTransaction([&] {
        for (const QJsonValue& value : operations) {
            const QJsonObject op = value.toObject();
            const QString kind = op.value(QStringLiteral("op")).toString();
            if (kind == u"delete_all") {
                db.execute("DELETE FROM recent_memory;");
                db.execute("DROP TABLE IF EXISTS memory_vectors;");
            } else if (kind == u"mark_deleted") {
                markHistoryItemDeleted(db, op.value(QStringLiteral("history_item_id")).toString(),
                                       op.value(QStringLiteral("deleted_at_epoch")).toInteger());
            }
        }
    });
    // Until the file is gone every operation applies it again; a delete-all applied twice would
    // wipe what was written in between, so nothing else may run first.
    if (!QFile::remove(path) && QFileInfo::exists(path))
        throw RecentMemoryStoreError(RecentMemoryStoreError::Case::sqlite,
                                     QStringLiteral("could not remove applied memory deletions: ") + path);
}

} // namespace ostrel
