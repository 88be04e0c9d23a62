#pragma once
// Reads the log that the memory MCP server keeps of outside AI clients' tool calls
// ("memory/audit.sqlite" in the account's namespace folder). The file is the server's: it is
// opened read-only, never created, and every failure reads as an empty log.

#include "account/Namespace.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

struct MemoryAccessLogEvent {
    qint64 id = 0;
    qint64 tsEpoch = 0; // seconds since 1970
    QString tool;
    std::optional<QString> queryHash;
    QStringList resultMemoryIDs;
    std::optional<QString> client;

    // The client's name without surrounding blanks, or `fallback` when none is usable.
    QString clientLabel(const QString& fallback) const;
    friend bool operator==(const MemoryAccessLogEvent&, const MemoryAccessLogEvent&) = default;
};

class MemoryAccessLogStore {
public:
    static inline const QString relativePath = QStringLiteral("memory/audit.sqlite");

    // Throws SandboxedFileAccessError for the signed-out namespace; creates no file.
    explicit MemoryAccessLogStore(const Namespace& ns);
    // A store over a given file (tests, tools).
    static MemoryAccessLogStore atPath(QString auditDBPath);

    const QString& auditDBPath() const { return path_; }

    // Newest first, at most `limit` (clamped to 32 bits); empty on every failure. Blocks while
    // the writer holds a lock (up to 5 s per step): call it off the GUI thread.
    QList<MemoryAccessLogEvent> fetchRecent(qint64 limit) const;
    // fetchRecent on the utility pool.
    QCoro::Task<QList<MemoryAccessLogEvent>> fetchRecentInBackground(qint64 limit) const;

    // The strings of a JSON array, in order; anything else gives none.
    static QStringList parseMemoryIDs(const std::optional<QString>& text);

private:
    struct PathTag {};
    MemoryAccessLogStore(QString path, PathTag) : path_(std::move(path)) {}
    QString path_;
};

} // namespace ostrel
