#include "history/ExactBlobVectorIndex.h"

#include "runtime/AppPaths.h"
#include "runtime/ConcurrentPerform.h"

#include "account/SandboxedFileAccess.h"
#include "history/RecentMemoryStore.h"
#include "history/VectorSnapshotCache.h"
#include "runtime/Clock.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace ostrel {

static_assert(std::endian::native == std::endian::little, "vectors are stored as little-endian floats");

// ---- Errors --------------------------------------------------------------------------------

VectorIndexError::VectorIndexError(Case c, QString description, QString message, qint64 expected, qint64 actual)
    : Error(std::move(description)), case_(c), message_(std::move(message)), expected_(expected), actual_(actual) {}

VectorIndexError VectorIndexError::cannotOpenDatabase(QString message) {
    return VectorIndexError(Case::cannotOpenDatabase, QStringLiteral("cannotOpenDatabase(%1)").arg(message), message);
}
VectorIndexError VectorIndexError::sqlite(QString message) {
    return VectorIndexError(Case::sqlite, QStringLiteral("sqlite(%1)").arg(message), message);
}
VectorIndexError VectorIndexError::dimensionMismatch(qint64 expected, qint64 actual) {
    return VectorIndexError(Case::dimensionMismatch,
                            QStringLiteral("dimensionMismatch(%1, %2)").arg(expected).arg(actual), {}, expected,
                            actual);
}
VectorIndexError VectorIndexError::emptyVector() {
    return VectorIndexError(Case::emptyVector, QStringLiteral("emptyVector"));
}

void VectorIndexError::raise(SQLiteFailure failure, const QString& message) {
    throw failure == SQLiteFailure::cannotOpenDatabase ? cannotOpenDatabase(message) : sqlite(message);
}

// ---- Vector math ---------------------------------------------------------------------------------

namespace {

// Four floats in one register; GCC and Clang map the operators onto SSE/AVX instructions.
typedef float Float4 __attribute__((vector_size(16)));

Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v); // an unaligned load
    return v;
}

} // namespace

float dotProduct(const float* a, const float* b, std::size_t n) {
    // Four independent sums keep the multiply-adds in flight without reordering one running sum.
    Float4 s0{}, s1{}, s2{}, s3{};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 += load4(a + i) * load4(b + i);
        s1 += load4(a + i + 4) * load4(b + i + 4);
        s2 += load4(a + i + 8) * load4(b + i + 8);
        s3 += load4(a + i + 12) * load4(b + i + 12);
    }
    const Float4 s = (s0 + s1) + (s2 + s3);
    float sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

std::vector<float> l2Normalized(std::span<const float> vector) {
    std::vector<float> out(vector.begin(), vector.end());
    const float norm = std::sqrt(dotProduct(vector.data(), vector.data(), vector.size()));
    if (norm > 0)
        for (float& x : out) x /= norm;
    return out;
}

// ---- Index -----------------------------------------------------------------------------------

namespace {

constexpr const char* kCreateVectors = "CREATE TABLE IF NOT EXISTS memory_vectors (\n"
                                       "  memory_id TEXT PRIMARY KEY,\n"
                                       "  model TEXT NOT NULL,\n"
                                       "  dim INTEGER NOT NULL,\n"
                                       "  normalized INTEGER NOT NULL DEFAULT 1,\n"
                                       "  embedded_at TEXT NOT NULL,\n"
                                       "  text_hash TEXT NOT NULL,\n"
                                       "  vector BLOB NOT NULL\n"
                                       ");";

// "2025-03-04T05:06:07.890Z"; the fraction is required.
std::optional<QDateTime> parseFractionalDate(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{1,9}(Z|[+-]\d{2}:?\d{2})$)"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid()) return std::nullopt;
    return date.toUTC();
}

} // namespace

ExactBlobVectorIndex::ExactBlobVectorIndex(const Namespace& ns, const AppPaths& paths, Clock* clock) : clock_(clock) {
    const std::shared_ptr<SandboxedFileAccess> access = SandboxedFileAccess::forNamespace(ns, paths);
    dbPath_ = access->ensureDirectory(QStringLiteral("memory")) + QStringLiteral("/recent.sqlite");
}

ExactBlobVectorIndex::ExactBlobVectorIndex(QString dbPath, Clock* clock) : dbPath_(std::move(dbPath)), clock_(clock) {}

Clock& ExactBlobVectorIndex::clock() const { return clock_ ? *clock_ : Clock::shared(); }

std::optional<SQLiteDatabase> ExactBlobVectorIndex::open(bool create) const {
    if (!create && !QFileInfo::exists(dbPath_)) return std::nullopt;
    std::optional<SQLiteDatabase> db;
    // The shared opener also sets the busy wait, so a vector write waits for an upsert.
    SQLiteDatabase::openReplacingDamaged<VectorIndexError>(dbPath_, u"memory", [&] {
        db.reset();
        db.emplace(dbPath_, &VectorIndexError::raise, SQLiteDatabase::Options{RecentMemoryStore::newFilePageSize});
        db->execute(kCreateVectors);
    });
    return db;
}

void ExactBlobVectorIndex::upsert(const QString& memoryID, std::span<const float> vector,
                                  const VectorMetadata& metadata) {
    if (vector.empty()) throw VectorIndexError::emptyVector();
    if (qint64(vector.size()) != metadata.dimensions)
        throw VectorIndexError::dimensionMismatch(metadata.dimensions, qint64(vector.size()));
    if (vector.size() >= (std::size_t(1) << 31))
        throw VectorIndexError::dimensionMismatch(metadata.dimensions, qint64(vector.size()));
    const QString folder = QFileInfo(dbPath_).absolutePath();
    if (!AppPaths::ensureDirectory(folder, 0700))
        throw FileSystemError(folder, QStringLiteral("could not create the folder"));
    std::optional<SQLiteDatabase> db = open(true);
    const std::vector<float> unit = l2Normalized(vector);
    SQLiteStatement st =
        db->prepare("INSERT INTO memory_vectors (memory_id, model, dim, normalized, embedded_at, text_hash, vector)\n"
                    "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
                    "ON CONFLICT(memory_id) DO UPDATE SET\n"
                    "  model=excluded.model, dim=excluded.dim, normalized=excluded.normalized,\n"
                    "  embedded_at=excluded.embedded_at, text_hash=excluded.text_hash, vector=excluded.vector;");
    st.bind(1, memoryID)
        .bind(2, metadata.model)
        .bind(3, qint64(unit.size()))
        .bind(4, 1)
        .bind(5, RecentMemoryStore::columnDateText(metadata.embeddedAt))
        .bind(6, metadata.textHash)
        .bindBlob(7, unit.data(), unit.size() * sizeof(float));
    st.run();
}

std::optional<VectorMetadata> ExactBlobVectorIndex::metadata(const QString& memoryID) const {
    std::optional<SQLiteDatabase> db = open(false);
    if (!db) return std::nullopt;
    SQLiteStatement st =
        db->prepare("SELECT model, dim, normalized, embedded_at, text_hash FROM memory_vectors WHERE memory_id = ?;");
    st.bind(1, memoryID);
    if (!st.stepQuietly()) return std::nullopt;
    VectorMetadata m;
    m.model = st.columnText(0);
    m.dimensions = st.columnInt(1);
    m.normalized = st.columnInt64(2) != 0;
    m.embeddedAt = parseFractionalDate(st.columnText(3)).value_or(QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    m.textHash = st.columnText(4);
    return m;
}

void ExactBlobVectorIndex::remove(const QString& memoryID) {
    std::optional<SQLiteDatabase> db = open(false);
    if (!db) return;
    SQLiteStatement st = db->prepare("DELETE FROM memory_vectors WHERE memory_id = ?;");
    st.bind(1, memoryID);
    st.run();
}

namespace {

// A hit while scanning; `order` is the vector's rowid, the order of a whole-table scan, and
// `row` its place in the snapshot's group.
struct ScanCandidate {
    float score;
    qint64 order;
    std::size_t row;
};

constexpr auto isBetter = [](const ScanCandidate& a, const ScanCandidate& b) {
    return a.score != b.score ? a.score > b.score : a.order < b.order;
};

// The best `limit` rows from `from` to `to` (exclusive) that pass the filters, in no order.
std::vector<ScanCandidate> scan(const VectorSnapshot::Group& g, const std::vector<float>& q, bool onlyActive,
                                std::optional<double> notExpiredAt, int limit, std::size_t from, std::size_t to) {
    const std::size_t d = q.size();
    // The best so far, kept as a heap whose top is the worst of them: lower score, or for equal
    // scores the later row.
    std::vector<ScanCandidate> best;
    best.reserve(std::size_t(std::min(limit, 4096)));
    for (std::size_t i = from; i < to; ++i) {
        if (onlyActive && !g.active[i]) continue;
        if (notExpiredAt && !(g.expiresAt[i] > *notExpiredAt)) continue;
        const ScanCandidate candidate{dotProduct(q.data(), g.row(i), d), g.rowids[i], i};
        if (best.size() == std::size_t(limit)) {
            if (!isBetter(candidate, best.front())) continue;
            std::pop_heap(best.begin(), best.end(), isBetter);
            best.pop_back();
        }
        best.push_back(candidate);
        std::push_heap(best.begin(), best.end(), isBetter);
    }
    return best;
}

} // namespace

QList<VectorHit> ExactBlobVectorIndex::search(std::span<const float> query, const QString& model, bool onlyActive,
                                              bool excludeExpired, int limit) const {
    if (query.empty()) throw VectorIndexError::emptyVector();
    if (limit < 1) return {};
    // A connection is opened only when the cache's kept one cannot tell whether the file changed.
    const std::shared_ptr<const VectorSnapshot> snapshot =
        VectorSnapshotCache::shared().snapshot(dbPath_, [this] { return open(false); });
    if (!snapshot) return {};
    const std::vector<float> q = l2Normalized(query);
    const VectorSnapshot::Group* g = snapshot->group(model, q.size());
    if (!g || g->size() == 0) return {};
    std::optional<double> notExpiredAt;
    if (excludeExpired) notExpiredAt = double(RecentMemoryStore::epochSeconds(clock().now()));

    // A large index is scanned in parts side by side.
    constexpr std::size_t rowsPerPart = 2048;
    const std::size_t parts = std::clamp<std::size_t>(g->size() / rowsPerPart, 1, 6);
    const std::size_t span = (g->size() + parts - 1) / parts;
    std::vector<std::vector<ScanCandidate>> found(parts);
    concurrentPerform(qsizetype(parts), [&](qsizetype part) {
        const std::size_t from = std::size_t(part) * span;
        const std::size_t to = std::min(g->size(), from + span);
        if (from < to) found[std::size_t(part)] = scan(*g, q, onlyActive, notExpiredAt, limit, from, to);
    });
    std::vector<ScanCandidate> best;
    for (const std::vector<ScanCandidate>& part : found) best.insert(best.end(), part.begin(), part.end());
    // Best first; equal scores in scan order, as a stable sort of every hit would give.
    std::sort(best.begin(), best.end(), isBetter);
    if (best.size() > std::size_t(limit)) best.resize(std::size_t(limit));
    QList<VectorHit> hits;
    hits.reserve(qsizetype(best.size()));
    for (const ScanCandidate& c : best) hits.append({g->memoryIDs[c.row], c.score});
    return hits;
}

} // namespace ostrel
