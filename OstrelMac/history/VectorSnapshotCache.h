#pragma once
// The vectors of a recent memory database held in memory between searches, so a search reads
// contiguous floats instead of copying every vector out of its page. A snapshot is taken from a
// connection the cache keeps open on the file; before each use, SQLite's data_version on that
// connection tells whether any other connection (this process's stores, the memory server,
// another program) committed since, and the file's identity tells whether it was replaced. Either
// makes the next search read the file again. Any thread may call it.

#include "history/SQLiteDatabase.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace ostrel {

// The rows of memory_vectors that have a memory row, in rowid order, grouped by model and
// dimension count. Rows whose blob is not dim floats long are left out: no query can match them.
struct VectorSnapshot {
    struct Group {
        QString model;
        std::size_t dimensions = 0;
        std::vector<float> floats; // dimensions floats per row, row after row
        std::vector<qint64> rowids;
        std::vector<QString> memoryIDs;
        std::vector<unsigned char> active; // the memory's status is 'active'
        std::vector<double> expiresAt;     // epoch seconds; infinity for a memory that never expires

        std::size_t size() const { return rowids.size(); }
        const float* row(std::size_t i) const { return floats.data() + i * dimensions; }
    };
    std::vector<Group> groups;

    const Group* group(const QString& model, std::size_t dimensions) const;
};

// Which file a path names: the same path may be a new file after a set-aside or a deletion.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
std::optional<FileIdentity> fileIdentity(const QString& path);

class VectorSnapshotCache {
public:
    static VectorSnapshotCache& shared();

    // The vectors of the file at `path` as they are now; null when there is no file. A search
    // whose snapshot is current costs one stat of the path and one data_version query on the
    // kept connection. When that connection cannot tell (none yet, or the path names another
    // file now), `open` opens a fresh one (nullopt: no file); it is kept for later checks when
    // the path named the same file before it was opened and after it was read. Throws the
    // connection's error when the tables cannot be read.
    std::shared_ptr<const VectorSnapshot> snapshot(const QString& path,
                                                   const std::function<std::optional<SQLiteDatabase>()>& open);
    // Drops every snapshot and closes the kept connections.
    void clear();

private:
    struct Entry {
        QString path;
        std::mutex mutex; // held while checking or reading the file
        std::optional<SQLiteDatabase> db;
        FileIdentity identity;
        qint64 version = 0;
        std::shared_ptr<const VectorSnapshot> snapshot;
    };
    std::shared_ptr<Entry> entry(const QString& path);

    // The files of the last few namespaces searched, most recent first: a snapshot holds 4 KB
    // per memory at 1,024 dimensions.
    static constexpr std::size_t kept = 2;
    std::mutex mutex_;
    std::list<std::shared_ptr<Entry>> entries_;
};

} // namespace ostrel
