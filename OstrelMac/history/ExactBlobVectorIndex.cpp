#include "history/ExactBlobVectorIndex.h"

#include "runtime/AppPaths.h"
#include "runtime/ConcurrentPerform.h"

#include "account/SandboxedFileAccess.h"
#include "history/RecentMemoryStore.h"
#include "runtime/Clock.h"
#include "runtime/ConcurrentPerform.h"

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

// A hit while scanning; `order` is the vector's rowid, the order of a whole-table scan.
struct ExactBlobVectorIndex::ScanCandidate {
    float score;
    qint64 order;
    QString memoryID;
};

namespace {

constexpr auto isBetter = [](const auto& a, const auto& b) {
    return a.score != b.score ? a.score > b.score : a.order < b.order;
};

} // namespace

QList<VectorHit> ExactBlobVectorIndex::search(std::span<const float> query, const QString& model, bool onlyActive,
                                              bool excludeExpired, int limit) const {
    if (query.empty()) throw VectorIndexError::emptyVector();
    if (limit < 1) return {};
    std::optional<SQLiteDatabase> db = open(false);
    if (!db) return {};
    const std::vector<float> q = l2Normalized(query);

    // A large index is scanned in rowid ranges side by side, each on a connection of its own.
    qint64 first = 0;
    qint64 last = -1;
    {
        SQLiteStatement bounds = db->prepare("SELECT min(rowid), max(rowid), count(*) FROM memory_vectors;");
        if (bounds.stepQuietly() && !bounds.isNull(0)) {
            first = bounds.columnInt64(0);
            last = bounds.columnInt64(1);
        }
    }
    if (last < first) return {};
    constexpr qint64 rowsPerPart = 4096;
    const qint64 parts = std::clamp<qint64>((last - first + 1) / rowsPerPart, 1, 6);
    const qint64 span = (last - first + parts) / parts;
    std::vector<std::vector<ScanCandidate>> found(static_cast<std::size_t>(parts));
    concurrentPerform(parts, [&](qsizetype part) {
        const qint64 from = first + part * span;
        const qint64 to = std::min(last, from + span - 1);
        if (part == 0) {
            found[0] = scan(*db, q, model, onlyActive, excludeExpired, limit, from, to);
            return;
        }
        std::optional<SQLiteDatabase> own = open(false);
        if (own) found[std::size_t(part)] = scan(*own, q, model, onlyActive, excludeExpired, limit, from, to);
    });
    std::vector<ScanCandidate> best;
    for (std::vector<ScanCandidate>& part : found)
        for (ScanCandidate& c : part) best.push_back(std::move(c));
    // Best first; equal scores in scan order, as a stable sort of every hit would give.
    std::sort(best.begin(), best.end(), isBetter);
    if (best.size() > std::size_t(limit)) best.resize(std::size_t(limit));
    QList<VectorHit> hits;
    hits.reserve(qsizetype(best.size()));
    for (ScanCandidate& c : best) hits.append({std::move(c.memoryID), c.score});
    return hits;
}

std::vector<ExactBlobVectorIndex::ScanCandidate>
ExactBlobVectorIndex::scan(SQLiteDatabase& db, const std::vector<float>& q, const QString& model, bool onlyActive,
                           bool excludeExpired, int limit, qint64 fromRow, qint64 toRow) const {
    const std::size_t d = q.size();
    db.mapForReading();
    QStringList conditions{QStringLiteral("v.rowid BETWEEN ? AND ?"), QStringLiteral("v.model = ?")};
    if (onlyActive) conditions << QStringLiteral("r.status = 'active'");
    if (excludeExpired) conditions << QStringLiteral("(r.expires_at_epoch IS NULL OR r.expires_at_epoch > ?)");
    SQLiteStatement st = db.prepare(QStringLiteral("SELECT v.memory_id, v.dim, v.vector, v.rowid\n"
                                                   "FROM memory_vectors v\n"
                                                   "CROSS JOIN recent_memory r ON r.memory_id = v.memory_id\n"
                                                   "WHERE ") +
                                    conditions.join(QStringLiteral(" AND ")) + QLatin1Char(';'));
    st.bind(1, fromRow);
    st.bind(2, toRow);
    st.bind(3, model);
    if (excludeExpired) st.bind(4, RecentMemoryStore::epochSeconds(clock().now()));

    // The best `limit` so far, kept as a heap whose top is the worst of them: lower score, or
    // for equal scores the later row. Only rows that enter it have their id read.
    std::vector<ScanCandidate> best;
    best.reserve(std::size_t(std::min(limit, 4096)));
    std::vector<float> unaligned(d); // only for blobs SQLite hands over at an odd address
    while (st.stepQuietly()) {
        if (std::size_t(st.columnInt64(1)) != d || st.isNull(2)) continue;
        const std::span<const std::byte> blob = st.columnBlob(2);
        if (blob.size() != d * sizeof(float)) continue;
        const float* row = reinterpret_cast<const float*>(blob.data());
        if (reinterpret_cast<std::uintptr_t>(blob.data()) % alignof(float) != 0) {
            std::memcpy(unaligned.data(), blob.data(), blob.size());
            row = unaligned.data();
        }
        const float score = dotProduct(q.data(), row, d);
        if (st.isNull(0)) continue;
        ScanCandidate candidate{score, st.columnInt64(3), {}};
        if (best.size() == std::size_t(limit)) {
            if (!isBetter(candidate, best.front())) continue;
            std::pop_heap(best.begin(), best.end(), isBetter);
            best.pop_back();
        }
        candidate.memoryID = st.columnText(0);
        best.push_back(std::move(candidate));
        std::push_heap(best.begin(), best.end(), isBetter);
    }
    return best;
}

} // namespace ostrel
