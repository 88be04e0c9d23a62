#include "history/MemoryAccessLogStore.h"

#include "account/SandboxedFileAccess.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <limits>
#include <sqlite3.h>

namespace ostrel {

QString MemoryAccessLogEvent::clientLabel(const QString& fallback) const {
    const QString name = trimmedWhitespaceAndNewlines(client);
    return name.isEmpty() ? fallback : name;
}

MemoryAccessLogStore::MemoryAccessLogStore(const Namespace& ns)
    : path_(SandboxedFileAccess::forNamespace(ns)->url(relativePath)) {}

MemoryAccessLogStore MemoryAccessLogStore::atPath(QString auditDBPath) {
    return MemoryAccessLogStore(std::move(auditDBPath), PathTag{});
}

namespace {

std::optional<QString> textColumn(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text) return std::nullopt;
    return QString::fromUtf8(text);
}

} // namespace

QList<MemoryAccessLogEvent> MemoryAccessLogStore::fetchRecent(qint64 limit) const {
    QList<MemoryAccessLogEvent> events;
    if (limit < 1) return events;
    if (!QFileInfo(path_).isFile()) return events;
    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(path_);
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return events;
    }
    sqlite3_exec(db, "PRAGMA busy_timeout=5000;", nullptr, nullptr, nullptr);

    sqlite3_stmt* probe = nullptr;
    const bool hasTable =
        sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='audit_events' LIMIT 1;", -1,
                           &probe, nullptr) == SQLITE_OK &&
        sqlite3_step(probe) == SQLITE_ROW;
    sqlite3_finalize(probe);
    if (!hasTable) {
        sqlite3_close(db);
        return events;
    }

    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT id, ts_epoch, tool, query_hash, result_memory_ids, client\n"
                           "FROM audit_events\n"
                           "ORDER BY ts_epoch DESC\n"
                           "LIMIT ?;",
                           -1, &query, nullptr) != SQLITE_OK) {
        sqlite3_finalize(query);
        sqlite3_close(db);
        return events;
    }
    sqlite3_bind_int(query, 1, int(std::min<qint64>(limit, std::numeric_limits<int>::max())));
    // A step that fails (a lock held past the time-out) ends the list with the rows read so far.
    while (sqlite3_step(query) == SQLITE_ROW) {
        MemoryAccessLogEvent event;
        event.id = sqlite3_column_int64(query, 0);
        event.tsEpoch = sqlite3_column_int64(query, 1);
        event.tool = textColumn(query, 2).value_or(QString());
        event.queryHash = textColumn(query, 3);
        event.resultMemoryIDs = parseMemoryIDs(textColumn(query, 4));
        event.client = textColumn(query, 5);
        events.append(std::move(event));
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return events;
}

QCoro::Task<QList<MemoryAccessLogEvent>> MemoryAccessLogStore::fetchRecentInBackground(qint64 limit) const {
    auto job = GlobalQueues::utility().run([store = *this, limit] { return store.fetchRecent(limit); });
    co_return co_await std::move(job);
}

QStringList MemoryAccessLogStore::parseMemoryIDs(const std::optional<QString>& text) {
    QStringList ids;
    if (!text) return ids;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return ids;
    for (const QJsonValue& value : document.array())
        if (value.isString()) ids.append(value.toString());
    return ids;
}

} // namespace ostrel
