#pragma once
// Embedding the memory of one namespace for semantic search: the backfill finds every active,
// visible memory without a current vector and embeds them newest first in batches of 64, pausing
// 50 ms between batches and stopping when the embedding quota is used up; a newly organised
// memory is embedded on its own at once. Neither throws; a run stopped for any reason is resumed
// by the next one, which picks the memories by text hash and model again.
//
// Both stop as soon as their namespace is no longer the current one after a wait.

#include "account/Namespace.h"
#include "backend/MemoryPacket.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <QCoro/QCoroTask>
#include <QList>

namespace ostrel {

class MemoryEmbedding;

struct MemoryEmbeddingSchedule {
    static constexpr int batchSize = 64;
    static constexpr int pageSize = 1000;
    static inline const QString probeText = QStringLiteral("__ostrel_model_probe__");
    static QList<Clock::Duration> retryDelays();
    static Clock::Duration pause();
};

// Without an embedder, the shared backend client's.
QCoro::Task<void> backfillMemoryVectors(Namespace ns, CancellationToken token = {},
                                        MemoryEmbedding* embedder = nullptr);
QCoro::Task<void> embedMemoryPacket(MemoryPacket packet, Namespace ns, MemoryEmbedding* embedder = nullptr);

// Consecutive lists of at most `size` packets, in order.
QList<QList<MemoryPacket>> chunked(const QList<MemoryPacket>& packets, qsizetype size);

// True while `ns` is the namespace whose context is installed.
bool isCurrentNamespace(const Namespace& ns);

} // namespace ostrel
