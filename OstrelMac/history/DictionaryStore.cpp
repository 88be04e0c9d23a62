#include "history/DictionaryStore.h"

#include "account/SandboxedFileAccess.h"
#include "backend/MemoryPacket.h"
#include "runtime/AppPaths.h"
#include "runtime/json/Json.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace ostrel {

namespace {

// Whole seconds in UTC with "Z", the same form as the memory database's JSON dates.
QString writeDate(const QDateTime& date) {
    if (!date.isValid()) throw EncodingError(QString(), QStringLiteral("invalid date"));
    return memoryPacketDateText(date);
}

QDateTime readDate(const RecordReader& r, QStringView key) {
    const QString text = r.required<QString>(key);
    if (std::optional<QDateTime> date = parseMemoryPacketDate(text)) return *date;
    throw DecodingError(r.pathFor(key), QStringLiteral("not an ISO 8601 date"));
}

// A decimal integer with an optional sign; anything else counts as version 0.
qint64 storedVersion(SQLiteDatabase& db) {
    try {
        SQLiteStatement st = db.prepare("SELECT value FROM dictionary_store_meta WHERE key='schema_version';");
        if (!st.stepQuietly() || st.isNull(0)) return 0;
        const QString text = st.columnText(0);
        bool ok = false;
        const qint64 version = text.toLongLong(&ok);
        return ok ? version : 0;
    } catch (const DictionaryStoreError&) {
        return 0;
    }
}

void writeVersion(SQLiteDatabase& db) {
    SQLiteStatement st =
        db.prepare("INSERT OR REPLACE INTO dictionary_store_meta(key, value) VALUES ('schema_version', ?);");
    st.bind(1, QString::number(DictionaryStore::schemaVersion));
    st.run();
}

void prepareSchema(SQLiteDatabase& db) {
    db.execute("CREATE TABLE IF NOT EXISTS dictionary_store_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
    db.execute("CREATE TABLE IF NOT EXISTS dictionary_entries (id TEXT PRIMARY KEY, entry_json TEXT NOT NULL, "
               "term TEXT NOT NULL, enabled INTEGER NOT NULL, updated_at REAL NOT NULL);");
    db.execute("CREATE UNIQUE INDEX IF NOT EXISTS idx_dict_term_nocase ON dictionary_entries(term COLLATE NOCASE);");
    db.execute("CREATE INDEX IF NOT EXISTS idx_dict_enabled_updated ON dictionary_entries(enabled, updated_at DESC);");
    const qint64 version = storedVersion(db);
    if (version == 0)
        writeVersion(db);
    else if (version < 0)
        db.inTransaction([&] { writeVersion(db); });
    // A later version is used as it is.
}

} // namespace

QJsonObject DictionaryEntry::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", id).put(u"term", term).put(u"variants", variants).put(u"enabled", enabled);
    w.put(u"createdAt", writeDate(createdAt)).put(u"updatedAt", writeDate(updatedAt));
    return w.take();
}

DictionaryEntry DictionaryEntry::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictionaryEntry e;
    e.id = r.required<QString>(u"id");
    e.term = r.required<QString>(u"term");
    e.variants = r.required<QList<QString>>(u"variants");
    e.enabled = r.required<bool>(u"enabled");
    e.createdAt = readDate(r, u"createdAt");
    e.updatedAt = readDate(r, u"updatedAt");
    return e;
}

DictionaryStore::DictionaryStore(const Namespace& ns, const AppPaths& paths) {
    const std::shared_ptr<SandboxedFileAccess> access = SandboxedFileAccess::forNamespace(ns, paths);
    dbPath_ = access->ensureDirectory(QStringLiteral("dictionary")) + QStringLiteral("/dictionary.sqlite");
}

SQLiteDatabase DictionaryStore::open() const {
    return SQLiteDatabase::openReplacingDamaged<DictionaryStoreError>(dbPath_, u"dictionary", [&] {
        SQLiteDatabase db(dbPath_, &DictionaryStoreError::raise);
        prepareSchema(db);
        return db;
    });
}

QList<DictionaryEntry> DictionaryStore::fetchEntries(const char* sql) const {
    QList<DictionaryEntry> entries;
    if (!QFileInfo::exists(dbPath_)) return entries;
    SQLiteDatabase db = open();
    SQLiteStatement st = db.prepare(sql);
    while (st.stepQuietly()) {
        if (st.isNull(0)) continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(st.columnText(0).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) continue;
        try {
            entries.append(DictionaryEntry::fromJson(document.object()));
        } catch (const DecodingError&) {
            // A row that does not decode is left out.
        }
    }
    return entries;
}

void DictionaryStore::upsert(const DictionaryEntry& entry) const {
    const QString folder = QFileInfo(dbPath_).absolutePath();
    if (!AppPaths::ensureDirectory(folder, 0700))
        throw FileSystemError(folder, QStringLiteral("could not create the folder"));
    SQLiteDatabase db = open();

    QByteArray json;
    try {
        json = QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact);
    } catch (const EncodingError&) {
        throw DictionaryStoreError(DictionaryStoreError::Case::encodeFailed);
    }
    const double updatedAt = static_cast<double>(entry.updatedAt.toMSecsSinceEpoch()) / 1000.0;
    if (!std::isfinite(updatedAt)) throw DictionaryStoreError(DictionaryStoreError::Case::encodeFailed);

    db.inTransaction([&] {
        SQLiteStatement dedupe =
            db.prepare("DELETE FROM dictionary_entries WHERE term = ? COLLATE NOCASE AND id <> ?;");
        dedupe.bind(1, entry.term).bind(2, entry.id);
        dedupe.run();

        SQLiteStatement st = db.prepare("INSERT INTO dictionary_entries (id, entry_json, term, enabled, updated_at)\n"
                                        "  VALUES (?, ?, ?, ?, ?)\n"
                                        "  ON CONFLICT(id) DO UPDATE SET\n"
                                        "  entry_json=excluded.entry_json,\n"
                                        "  term=excluded.term,\n"
                                        "  enabled=excluded.enabled,\n"
                                        "  updated_at=excluded.updated_at;");
        st.bind(1, entry.id).bind(2, QString::fromUtf8(json)).bind(3, entry.term).bind(4, entry.enabled ? 1 : 0);
        st.bindDouble(5, updatedAt);
        st.run();
    });
}

void DictionaryStore::deleteEntry(const QString& id) const {
    if (!QFileInfo::exists(dbPath_)) return;
    SQLiteDatabase db = open();
    SQLiteStatement st = db.prepare("DELETE FROM dictionary_entries WHERE id = ?;");
    st.bind(1, id);
    st.run();
}

} // namespace ostrel
