#pragma once
// Keeps the stored memory vectors in step with the memories: builds each memory's embedding text,
// sends the texts to the embedder in batches with retries, and stores every returned vector with
// the text's hash and the model that made it. MemoryVectorBackfill tells which memories have no
// current vector. Failures are logged ("memory_embed_failed") and never thrown.
//
// A run ends at once, keeping what it wrote, when its token is cancelled or when `stillCurrent`
// stops answering true after a wait (the account changed: the next text would go out under
// another account's session).

#include "account/Namespace.h"
#include "backend/MemoryPacket.h"
#include "history/ExactBlobVectorIndex.h"
#include "history/MemoryBackend.h"
#include "history/RecentMemoryStore.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

class UserDefaults;

struct MemoryIngestResult {
    qint64 written = 0;
    bool haltedByQuota = false;
    friend bool operator==(const MemoryIngestResult&, const MemoryIngestResult&) = default;
};

class MemoryVectorIngestor {
public:
    static constexpr qsizetype maxBatchUTF8Bytes = 180000;

    // A memory waiting for its vector.
    struct Pending {
        MemoryPacket packet;
        QString text;
        QString textHash;
    };

    // The embedder must outlive every run.
    MemoryVectorIngestor(MemoryEmbedding& embedder, ExactBlobVectorIndex vectorIndex);

    MemoryEmbedding& embedder() const { return *embedder_; }
    const ExactBlobVectorIndex& vectorIndex() const { return vectorIndex_; }

    // Skips deleted packets and those with an empty text, and unless `force` those whose stored
    // vector has the current text hash; embeds the rest in order. A batch size below 1 is 1.
    QCoro::Task<MemoryIngestResult> ingest(QList<MemoryPacket> packets, int batchSize, bool force,
                                           QList<Clock::Duration> retryDelays, CancellationToken token = {},
                                           std::function<bool()> stillCurrent = {}) const;

    // One request, then one more after each delay while it fails; an exhausted quota or a
    // cancellation is thrown at once, and CancellationError when `stillCurrent` fails after a
    // wait. No texts: an empty reply without a request.
    QCoro::Task<MemoryEmbedResponse> embedWithRetry(QList<QString> texts, QList<Clock::Duration> retryDelays,
                                                    CancellationToken token = {},
                                                    std::function<bool()> stillCurrent = {}) const;

    // Consecutive batches of at most maxItems items and maxUTF8Bytes of text; an item longer than
    // the byte limit forms a batch of its own.
    static QList<QList<Pending>> makeBatches(const QList<Pending>& items, qsizetype maxItems, qsizetype maxUTF8Bytes);

private:
    MemoryEmbedding* embedder_;
    ExactBlobVectorIndex vectorIndex_;
};

class MemoryVectorBackfill {
public:
    // The namespace's store and index (thrown failures as theirs), and an ingestor over the same
    // index.
    MemoryVectorBackfill(const Namespace& ns, MemoryEmbedding& embedder);
    MemoryVectorBackfill(RecentMemoryStore store, ExactBlobVectorIndex vectorIndex, MemoryEmbedding& embedder);

    const RecentMemoryStore& store() const { return store_; }
    const ExactBlobVectorIndex& vectorIndex() const { return vectorIndex_; }
    const MemoryVectorIngestor& ingestor() const { return ingestor_; }

    // True when the text is not empty and the stored vector is missing, unreadable, of dimension
    // 0, of another text, or (with a model) of another model. Model names compare trimmed.
    bool needsEmbedding(const MemoryPacket& packet, const std::optional<QString>& model) const;

private:
    RecentMemoryStore store_;
    ExactBlobVectorIndex vectorIndex_;
    MemoryVectorIngestor ingestor_;
};

// "settings.memory.embedModel": the model the backend last reported, trimmed; nothing when
// missing or empty. Storing writes only a non-empty name that differs from the stored one.
inline const QString kEmbedModelKey = QStringLiteral("settings.memory.embedModel");
std::optional<QString> storedEmbedModel();
std::optional<QString> storedEmbedModel(const UserDefaults& defaults);
void storeEmbedModel(const QString& model);
void storeEmbedModel(const QString& model, UserDefaults& defaults);

} // namespace ostrel
