#include "history/VectorSnapshotCache.h"

#include "history/ExactBlobVectorIndex.h"

#include <QFile>
#include <QHash>
#include <QPair>
#include <algorithm>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace ostrel {

const VectorSnapshot::Group* VectorSnapshot::group(const QString& model, std::size_t dimensions) const {
    for (const Group& g : groups)
        if (g.dimensions == dimensions && g.model == model) return &g;
    return nullptr;
}

std::optional<FileIdentity> fileIdentity(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

namespace {

qint64 dataVersion(SQLiteDatabase& db) {
    SQLiteStatement st = db.prepare("PRAGMA data_version;");
    if (!st.step()) db.fail(SQLiteFailure::statement, db.lastMessage());
    return st.columnInt64(0);
}

// Every vector with a memory row, as the search's join sees it. `complete` turns false when a
// step failed part way: what was read is still searched once, as a scan that stops there would.
std::shared_ptr<VectorSnapshot> load(SQLiteDatabase& db, bool& complete) {
    auto snapshot = std::make_shared<VectorSnapshot>();
    complete = true;
    // No vectors, nothing to join: a file without memory rows yet searches empty.
    if (!db.prepare("SELECT 1 FROM memory_vectors LIMIT 1;").step()) return snapshot;
    db.mapForReading();
    // Only a text model can equal the query's; only a number can be earlier than now (any text
    // compares later than every number, so it never expires).
    SQLiteStatement st = db.prepare("SELECT v.rowid, v.memory_id, v.model, v.dim, v.vector, r.status = 'active',\n"
                                    "  CASE WHEN typeof(r.expires_at_epoch) IN ('integer', 'real')\n"
                                    "    THEN r.expires_at_epoch END\n"
                                    "FROM memory_vectors v\n"
                                    "CROSS JOIN recent_memory r ON r.memory_id = v.memory_id\n"
                                    "WHERE typeof(v.model) = 'text'\n"
                                    "ORDER BY v.rowid;");
    QHash<QPair<QString, qint64>, std::size_t> groupOf;
    complete = false;
    try {
        while (st.step()) {
            const qint64 dim = st.columnInt64(3);
            if (dim <= 0 || st.isNull(4) || st.isNull(1)) continue;
            const std::span<const std::byte> blob = st.columnBlob(4);
            if (blob.size() != std::size_t(dim) * sizeof(float)) continue;
            const QPair<QString, qint64> key{st.columnText(2), dim};
            auto found = groupOf.constFind(key);
            if (found == groupOf.cend()) {
                found = groupOf.insert(key, snapshot->groups.size());
                snapshot->groups.push_back({key.first, std::size_t(dim), {}, {}, {}, {}, {}});
            }
            VectorSnapshot::Group& g = snapshot->groups[*found];
            const std::size_t at = g.floats.size();
            g.floats.resize(at + std::size_t(dim));
            std::memcpy(g.floats.data() + at, blob.data(), blob.size());
            g.rowids.push_back(st.columnInt64(0));
            g.memoryIDs.push_back(st.columnText(1));
            g.active.push_back(st.columnInt64(5) == 1 ? 1 : 0);
            g.expiresAt.push_back(st.isNull(6) ? std::numeric_limits<double>::infinity() : st.columnDouble(6));
        }
        complete = true;
    } catch (const VectorIndexError&) {
        // Searched as far as it was read, and read again next time.
    }
    for (VectorSnapshot::Group& g : snapshot->groups) g.floats.shrink_to_fit();
    return snapshot;
}

} // namespace

VectorSnapshotCache& VectorSnapshotCache::shared() {
    static VectorSnapshotCache cache;
    return cache;
}

std::shared_ptr<VectorSnapshotCache::Entry> VectorSnapshotCache::entry(const QString& path) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->path == path; });
    if (it != entries_.end()) {
        entries_.splice(entries_.begin(), entries_, it);
    } else {
        auto made = std::make_shared<Entry>();
        made->path = path;
        entries_.push_front(std::move(made));
        // A search still using a dropped entry keeps it alive until it returns.
        if (entries_.size() > kept) entries_.pop_back();
    }
    return entries_.front();
}

void VectorSnapshotCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::shared_ptr<const VectorSnapshot>
VectorSnapshotCache::snapshot(const QString& path, const std::function<std::optional<SQLiteDatabase>()>& open) {
    const std::shared_ptr<Entry> e = entry(path);
    std::lock_guard lock(e->mutex);
    const std::optional<FileIdentity> before = fileIdentity(path);
    if (e->db && before && *before == e->identity) {
        try {
            // The kept connection only reads, so its data version moves with other connections' commits.
            const qint64 version = dataVersion(*e->db);
            if (e->snapshot && version == e->version) return e->snapshot;
            e->snapshot.reset();
            bool complete = false;
            std::shared_ptr<VectorSnapshot> read = load(*e->db, complete);
            if (complete) {
                e->version = version;
                e->snapshot = read;
            }
            return read;
        } catch (const VectorIndexError&) {
            // Read through a fresh connection below, which fails the same way if the file does.
        }
    }
    // No connection yet, or one to a file that is no longer at the path.
    e->db.reset();
    e->snapshot.reset();
    std::optional<SQLiteDatabase> fresh = open();
    if (!fresh) return nullptr;
    const qint64 version = dataVersion(*fresh);
    bool complete = false;
    std::shared_ptr<VectorSnapshot> read = load(*fresh, complete);
    // Kept only when the path named the same file before the connection was opened and after it read.
    const std::optional<FileIdentity> after = fileIdentity(path);
    if (complete && before && after && *before == *after) {
        e->db.emplace(std::move(*fresh));
        e->identity = *after;
        e->version = version;
        e->snapshot = read;
    }
    return read;
}

} // namespace ostrel
