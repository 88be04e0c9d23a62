#include "history/MemoryEmbeddingBackfill.h"

#include "account/CurrentNamespace.h"
#include "foundation/AppLogger.h"
#include "history/MemoryBackend.h"
#include "history/MemoryVectorIngestor.h"
#include "runtime/GlobalQueues.h"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace ostrel {

using namespace std::chrono_literals;

QList<Clock::Duration> MemoryEmbeddingSchedule::retryDelays() { return {250ms, 500ms, 1000ms}; }
Clock::Duration MemoryEmbeddingSchedule::pause() { return 50ms; }

bool isCurrentNamespace(const Namespace& ns) { return CurrentNamespace::shared().get() == ns; }

QList<QList<MemoryPacket>> chunked(const QList<MemoryPacket>& packets, qsizetype size) {
    QList<QList<MemoryPacket>> chunks;
    if (size < 1) size = 1;
    for (qsizetype i = 0; i < packets.size(); i += size) chunks << packets.mid(i, size);
    return chunks;
}

QCoro::Task<void> backfillMemoryVectors(Namespace ns, CancellationToken token, MemoryEmbedding* embedder) {
    MemoryEmbedding& client = embedder ? *embedder : MemoryBackend::shared();
    std::optional<MemoryVectorBackfill> backfill;
    try {
        backfill.emplace(ns, client);
    } catch (const std::exception&) {
        co_return;
    }
    const auto stillCurrent = [ns] { return isCurrentNamespace(ns); };

    std::optional<QString> model = storedEmbedModel();
    try {
        auto probe = client.embed({MemoryEmbeddingSchedule::probeText}, token);
        const MemoryEmbedResponse reply = co_await probe;
        if (!reply.model.isEmpty()) {
            storeEmbedModel(reply.model);
            model = reply.model;
        }
    } catch (...) {
        // The stored name stands in; a failed probe is not worth a record.
    }
    if (token.isCancelled() || !stillCurrent()) co_return;

    // Reading every memory and its vector's metadata takes a connection per lookup: on the pool.
    auto selecting = GlobalQueues::utility().run([&backfill, &model]() -> std::optional<QList<MemoryPacket>> {
        QList<MemoryPacket> all;
        try {
            for (int offset = 0;; offset += MemoryEmbeddingSchedule::pageSize) {
                const QList<MemoryPacket> page = backfill->store().fetchAll(MemoryEmbeddingSchedule::pageSize, offset);
                all << page;
                if (page.size() < MemoryEmbeddingSchedule::pageSize) break;
            }
        } catch (...) {
            AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::memoryEmbedFailed,
                                    {{QStringLiteral("reason"), QStringLiteral("backfill_fetch_failed")},
                                     {QStringLiteral("error"), describe(std::current_exception())}});
            return std::nullopt;
        }
        QList<MemoryPacket> candidates;
        for (const MemoryPacket& packet : all)
            if (backfill->needsEmbedding(packet, model)) candidates << packet;
        return candidates;
    });
    const std::optional<QList<MemoryPacket>> selected = co_await std::move(selecting);
    if (!selected || selected->isEmpty() || token.isCancelled() || !stillCurrent()) co_return;
    const QList<MemoryPacket>& candidates = *selected;

    qint64 processed = 0;
    for (const QList<MemoryPacket>& batch : chunked(candidates, MemoryEmbeddingSchedule::batchSize)) {
        auto ingest = backfill->ingestor().ingest(batch, MemoryEmbeddingSchedule::batchSize, true,
                                                  MemoryEmbeddingSchedule::retryDelays(), token, stillCurrent);
        const MemoryIngestResult result = co_await ingest;
        processed += batch.size();
        if (result.haltedByQuota) {
            AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::memoryEmbedFailed,
                                    {{QStringLiteral("reason"), QStringLiteral("backfill_halted_quota_exhausted")},
                                     {QStringLiteral("done"), processed},
                                     {QStringLiteral("total"), qint64(candidates.size())}});
            co_return;
        }
        if (token.isCancelled() || !stillCurrent()) co_return;
        try {
            auto pause = Clock::shared().sleep(MemoryEmbeddingSchedule::pause(), token);
            co_await pause;
        } catch (const CancellationError&) {
            co_return;
        }
        if (!stillCurrent()) co_return;
    }
}

QCoro::Task<void> embedMemoryPacket(MemoryPacket packet, Namespace ns, MemoryEmbedding* embedder) {
    MemoryEmbedding& client = embedder ? *embedder : MemoryBackend::shared();
    std::optional<MemoryVectorIngestor> ingestor;
    try {
        ingestor.emplace(client, ExactBlobVectorIndex(ns));
    } catch (const std::exception&) {
        co_return;
    }
    auto ingest = ingestor->ingest({packet}, MemoryEmbeddingSchedule::batchSize, false,
                                   MemoryEmbeddingSchedule::retryDelays(), {}, [ns] { return isCurrentNamespace(ns); });
    co_await ingest;
}

} // namespace ostrel
