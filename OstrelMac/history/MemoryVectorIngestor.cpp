#include "history/MemoryVectorIngestor.h"

#include "foundation/AppLogger.h"
#include "foundation/UserFacingError.h"
#include "history/MemoryEmbeddingText.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace ostrel {

namespace {

void logEmbedFailure(AppLogger::Fields fields) {
    AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::memoryEmbedFailed, fields);
}

// A failing lookup counts as no vector.
std::optional<VectorMetadata> storedMetadata(const ExactBlobVectorIndex& index, const QString& memoryID) {
    try {
        return index.metadata(memoryID);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

MemoryVectorIngestor::MemoryVectorIngestor(MemoryEmbedding& embedder, ExactBlobVectorIndex vectorIndex)
    : embedder_(&embedder), vectorIndex_(std::move(vectorIndex)) {}

QList<QList<MemoryVectorIngestor::Pending>>
MemoryVectorIngestor::makeBatches(const QList<Pending>& items, qsizetype maxItems, qsizetype maxUTF8Bytes) {
    QList<QList<Pending>> batches;
    QList<Pending> current;
    qsizetype size = 0;
    for (const Pending& item : items) {
        const qsizetype length = item.text.toUtf8().size();
        if (!current.isEmpty() && (current.size() >= maxItems || size + length > maxUTF8Bytes)) {
            batches << std::move(current);
            current = {};
            size = 0;
        }
        current << item;
        size += length;
    }
    if (!current.isEmpty()) batches << std::move(current);
    return batches;
}

QCoro::Task<MemoryEmbedResponse> MemoryVectorIngestor::embedWithRetry(QList<QString> texts,
                                                                      QList<Clock::Duration> retryDelays,
                                                                      CancellationToken token,
                                                                      std::function<bool()> stillCurrent) const {
    if (texts.isEmpty()) co_return MemoryEmbedResponse{};
    MemoryEmbedding& embedder = *embedder_;
    for (qsizetype attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            auto call = embedder.embed(texts, token);
            MemoryEmbedResponse response = co_await call;
            co_return response;
        } catch (...) {
            failure = std::current_exception();
        }
        // A cancelled run sends nothing more.
        token.checkCancelled();
        if (MappedUserFacingError::isQuotaExhausted(failure) || attempt >= retryDelays.size())
            std::rethrow_exception(failure);
        auto wait = Clock::shared().sleep(retryDelays[attempt], token);
        co_await wait;
        if (stillCurrent && !stillCurrent()) throw CancellationError();
    }
}

QCoro::Task<MemoryIngestResult> MemoryVectorIngestor::ingest(QList<MemoryPacket> packets, int batchSize, bool force,
                                                             QList<Clock::Duration> retryDelays,
                                                             CancellationToken token,
                                                             std::function<bool()> stillCurrent) const {
    ExactBlobVectorIndex index = vectorIndex_;
    // The database work goes to the pool: one connection per lookup and per vector adds up.
    auto selecting = GlobalQueues::utility().run([&packets, &index, force] {
        QList<Pending> pending;
        for (const MemoryPacket& packet : packets) {
            if (packet.status == MemoryPacket::Status::deleted) continue;
            const MemoryEmbeddingText text(packet);
            if (text.text.isEmpty()) continue;
            if (!force) {
                const std::optional<VectorMetadata> stored = storedMetadata(index, packet.memoryID);
                if (stored && stored->textHash == text.textHash) continue;
            }
            pending << Pending{packet, text.text, text.textHash};
        }
        return pending;
    });
    const QList<Pending> pending = co_await std::move(selecting);
    MemoryIngestResult result;
    if (pending.isEmpty()) co_return result;

    for (const QList<Pending>& batch : makeBatches(pending, std::max(batchSize, 1), maxBatchUTF8Bytes)) {
        if (token.isCancelled() || (stillCurrent && !stillCurrent())) co_return result;
        QList<QString> texts;
        for (const Pending& item : batch) texts << item.text;

        std::optional<MemoryEmbedResponse> response;
        std::exception_ptr failure;
        try {
            auto call = embedWithRetry(texts, retryDelays, token, stillCurrent);
            response = co_await call;
        } catch (...) {
            failure = std::current_exception();
        }
        if (token.isCancelled()) co_return result;
        if (stillCurrent && !stillCurrent()) co_return result;
        if (failure) {
            if (MappedUserFacingError::isQuotaExhausted(failure)) {
                logEmbedFailure({{QStringLiteral("reason"), QStringLiteral("quota_exhausted_batch_halted")},
                                 {QStringLiteral("written"), result.written}});
                result.haltedByQuota = true;
                co_return result;
            }
            logEmbedFailure({{QStringLiteral("reason"), QStringLiteral("embed_call_failed")},
                             {QStringLiteral("attempts"), qint64(retryDelays.size() + 1)},
                             {QStringLiteral("error"), describe(failure)}});
            continue;
        }
        if (!response->model.isEmpty()) storeEmbedModel(response->model);
        if (response->embeddings.size() != batch.size()) {
            logEmbedFailure({{QStringLiteral("reason"), QStringLiteral("count_mismatch")},
                             {QStringLiteral("expected"), qint64(batch.size())},
                             {QStringLiteral("got"), qint64(response->embeddings.size())}});
            continue;
        }
        auto storing = GlobalQueues::utility().run([&batch, &index, &response] {
            qint64 written = 0;
            for (qsizetype i = 0; i < batch.size(); ++i) {
                const std::vector<float>& vector = response->embeddings[i];
                if (vector.empty()) continue;
                VectorMetadata metadata;
                metadata.model = response->model;
                metadata.dimensions = qint64(vector.size());
                metadata.embeddedAt = Clock::shared().now();
                metadata.textHash = batch[i].textHash;
                try {
                    index.upsert(batch[i].packet.memoryID, vector, metadata);
                    ++written;
                } catch (...) {
                    logEmbedFailure({{QStringLiteral("reason"), QStringLiteral("upsert_failed")},
                                     {QStringLiteral("memory_id"), batch[i].packet.memoryID},
                                     {QStringLiteral("error"), describe(std::current_exception())}});
                }
            }
            return written;
        });
        result.written += co_await std::move(storing);
    }
    co_return result;
}

// ---- MemoryVectorBackfill ----------------------------------------------------------------------

MemoryVectorBackfill::MemoryVectorBackfill(const Namespace& ns, MemoryEmbedding& embedder)
    : MemoryVectorBackfill(RecentMemoryStore(ns), ExactBlobVectorIndex(ns), embedder) {}

MemoryVectorBackfill::MemoryVectorBackfill(RecentMemoryStore store, ExactBlobVectorIndex vectorIndex,
                                           MemoryEmbedding& embedder)
    : store_(std::move(store)), vectorIndex_(vectorIndex), ingestor_(embedder, std::move(vectorIndex)) {}

bool MemoryVectorBackfill::needsEmbedding(const MemoryPacket& packet, const std::optional<QString>& model) const {
    const MemoryEmbeddingText text(packet);
    if (text.text.isEmpty()) return false;
    const std::optional<VectorMetadata> stored = storedMetadata(vectorIndex_, packet.memoryID);
    if (!stored || stored->dimensions == 0 || stored->textHash != text.textHash) return true;
    if (!model) return false;
    // The setting keeps the name trimmed while vectors keep the backend's text.
    return trimmedWhitespaceAndNewlines(stored->model) != trimmedWhitespaceAndNewlines(*model);
}

// ---- The model setting -------------------------------------------------------------------------

std::optional<QString> storedEmbedModel() { return storedEmbedModel(UserDefaults::standard()); }

std::optional<QString> storedEmbedModel(const UserDefaults& defaults) {
    return trimmedNonEmpty(defaults.stringForKey(kEmbedModelKey));
}

void storeEmbedModel(const QString& model) { storeEmbedModel(model, UserDefaults::standard()); }

void storeEmbedModel(const QString& model, UserDefaults& defaults) {
    const QString trimmed = trimmedWhitespaceAndNewlines(model);
    if (trimmed.isEmpty() || storedEmbedModel(defaults) == trimmed) return;
    defaults.setString(kEmbedModelKey, trimmed);
}

} // namespace ostrel
