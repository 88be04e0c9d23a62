#pragma once
// One embedding vector per memory, in the memory_vectors table of the memory's recent.sqlite,
// searched exactly: every stored vector of the query's model is compared with the query by the
// dot product of unit vectors (cosine similarity) and the best k are kept. No approximate index.
//
// Vectors are stored normalised, as dim consecutive little-endian 32-bit floats (dim × 4 bytes,
// no header). Searches read the vectors from memory (VectorSnapshotCache), which follows every
// change to the file; the index itself keeps no connection, and any thread may call it.

#include "account/Namespace.h"
#include "history/SQLiteDatabase.h"
#include "runtime/AppPaths.h"
#include "runtime/Error.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace ostrel {

class Clock;

class VectorIndexError : public Error {
public:
    enum class Case { cannotOpenDatabase, sqlite, dimensionMismatch, emptyVector };

    static VectorIndexError cannotOpenDatabase(QString message);
    static VectorIndexError sqlite(QString message);
    // The metadata's dimension count, then the vector's length.
    static VectorIndexError dimensionMismatch(qint64 expected, qint64 actual);
    static VectorIndexError emptyVector();

    Case errorCase() const { return case_; }
    const QString& message() const { return message_; }
    qint64 expectedDimensions() const { return expected_; }
    qint64 actualDimensions() const { return actual_; }

    [[noreturn]] static void raise(SQLiteFailure failure, const QString& message);

private:
    VectorIndexError(Case c, QString description, QString message = {}, qint64 expected = 0, qint64 actual = 0);
    Case case_;
    QString message_;
    qint64 expected_;
    qint64 actual_;
};

struct VectorMetadata {
    QString model;
    qint64 dimensions = 0;
    bool normalized = true; // always stored as true
    QDateTime embeddedAt;
    QString textHash; // of the embedded text, to tell stale vectors
    friend bool operator==(const VectorMetadata&, const VectorMetadata&) = default;
};

struct VectorHit {
    QString memoryID;
    float score = 0; // cosine similarity, -1 to 1
    friend bool operator==(const VectorHit&, const VectorHit&) = default;
};

class ExactBlobVectorIndex {
public:
    // The namespace's "memory" folder (created) and its recent.sqlite; publishes no pointer.
    explicit ExactBlobVectorIndex(const Namespace& ns, const AppPaths& paths = AppPaths::shared(),
                                  Clock* clock = nullptr);
    explicit ExactBlobVectorIndex(QString dbPath, Clock* clock = nullptr);

    const QString& dbURL() const { return dbPath_; }

    // Stores the normalised vector, replacing the memory's earlier one. Throws emptyVector or
    // dimensionMismatch before touching any file.
    void upsert(const QString& memoryID, std::span<const float> vector, const VectorMetadata& metadata);
    // Best first; equal scores keep the scan order. Only vectors of `model` with the query's
    // dimension count; onlyActive keeps memories whose status is 'active', excludeExpired drops
    // those expiring now or earlier.
    QList<VectorHit> search(std::span<const float> query, const QString& model, bool onlyActive, bool excludeExpired,
                            int limit) const;
    std::optional<VectorMetadata> metadata(const QString& memoryID) const;
    // Deleting a memory without a vector is no error.
    void remove(const QString& memoryID);

private:
    std::optional<SQLiteDatabase> open(bool create) const;
    Clock& clock() const;

    QString dbPath_;
    Clock* clock_;
};

// The vector divided by its Euclidean norm; unchanged when the norm is 0.
std::vector<float> l2Normalized(std::span<const float> vector);
// Sum of a[i] * b[i] in 32-bit floats; a and b have the same length.
float dotProduct(const float* a, const float* b, std::size_t n);

} // namespace ostrel
