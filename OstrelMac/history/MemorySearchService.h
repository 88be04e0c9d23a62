#pragma once
// Free-text search over one namespace's memories. Each memory scores by four signals: the cosine
// similarity of its vector to the query's embedding, a weighted keyword match over its texts, how
// recent it is, and the organizer's importance. Without a query embedding the same search runs on
// keywords alone ("keyword_fallback"). Never fails: a failing step only contributes nothing.
//
//   MemorySearchService service(store, index, MemoryBackend::shared());
//   MemorySearchQuery query;
//   query.text = QStringLiteral("heron");
//   MemorySearchOutcome found = co_await service.search(query, clock.now());

#include "backend/MemoryPacket.h"
#include "history/ExactBlobVectorIndex.h"
#include "history/MemoryBackend.h"
#include "history/RecentMemoryStore.h"
#include "runtime/json/EnumText.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace ostrel {

struct MemorySearchQuery {
    QString text{};
    std::optional<qint64> fromEpoch{}; // creation time, seconds since 1970, inclusive
    std::optional<qint64> toEpoch{};
    std::optional<MemoryPacket::Source::Kind> sourceType{};
    std::optional<QString> sourceBucketKey{}; // MemoryPacket::sourceGroupKey()
    QSet<QString> tags{};                     // all of them among groupingTags()
    QSet<QString> entities{};                 // any of them names an organizer entity
    bool includeHidden = false;
    qint64 limit = 200;
};

struct MemorySearchScoreBreakdown {
    float vector = 0;
    float keyword = 0;
    float recency = 0;
    float boost = 0;
    float total = 0;
    friend bool operator==(const MemorySearchScoreBreakdown&, const MemorySearchScoreBreakdown&) = default;
};

enum class MemorySearchMatchMode { hybrid, keywordFallback };

constexpr auto enumText(MemorySearchMatchMode) {
    using enum MemorySearchMatchMode;
    return std::to_array<EnumCase<MemorySearchMatchMode>>({{hybrid, "hybrid"}, {keywordFallback, "keyword_fallback"}});
}

struct MemorySearchResult {
    QString memoryID;
    MemoryPacket packet;
    float score = 0; // breakdown.total
    MemorySearchScoreBreakdown breakdown;
    QList<QString> matchedFields; // keyword fields ascending, then "semantic"
    MemorySearchMatchMode matchMode = MemorySearchMatchMode::hybrid;

    // Results are the same result when they name the same memory with the same score.
    friend bool operator==(const MemorySearchResult& a, const MemorySearchResult& b) {
        return a.memoryID == b.memoryID && a.score == b.score;
    }
};

struct MemorySearchOutcome {
    QList<MemorySearchResult> results;
    MemorySearchMatchMode mode = MemorySearchMatchMode::keywordFallback;
    std::optional<QString> fallbackReason; // "no_query_embedding", "embedding_unavailable"
};

class MemorySearchService {
public:
    struct KeywordField {
        QString name;
        QString text; // lower-cased
        float weight = 0;
    };
    struct KeywordScore {
        float score = 0;
        QList<QString> fields; // ascending
    };

    // The embedder must outlive every search.
    MemorySearchService(RecentMemoryStore store, ExactBlobVectorIndex vectorIndex, MemoryEmbedding& embedder);

    float wVector = 0.6f;
    float wKeyword = 0.3f;
    float wRecency = 0.07f;
    float wBoost = 0.03f;

    QCoro::Task<MemorySearchOutcome> search(MemorySearchQuery query, QDateTime now) const;

    // Lower-cased runs of letters, marks and digits of at least 2 characters, in order.
    static QList<QString> tokenize(const QString& text);
    static bool matchesFilters(const MemoryPacket& packet, const MemorySearchQuery& query);
    static KeywordScore keywordScore(const MemoryPacket& packet, const QList<QString>& tokens);
    static QList<KeywordField> keywordFields(const MemoryPacket& packet);

    // The steps of a search once the query's embedding is known (or not): what the benchmark times.
    // The vector search with the loading of its hits runs beside the keyword search, and loading
    // and scoring are spread over the pool: decoding a few thousand packets is most of the time.
    QHash<QString, float> vectorScores(const std::vector<float>& embedding, const QString& model, qint64 limit) const;
    QList<MemoryPacket> keywordCandidates(const QList<QString>& tokens, const MemorySearchQuery& query) const;
    // The packets of the vector hits, loaded by id.
    QHash<QString, MemoryPacket> loadVectorHits(const QHash<QString, float>& vectorScores,
                                                const MemorySearchQuery& query) const;
    // Every candidate once: the keyword candidates and the vector hits.
    static QHash<QString, MemoryPacket> candidates(QList<MemoryPacket> keywordCandidates,
                                                   QHash<QString, MemoryPacket> vectorHits);
    QList<MemorySearchResult> score(const QHash<QString, MemoryPacket>& candidates,
                                    const QHash<QString, float>& vectorScores, const QList<QString>& tokens,
                                    const MemorySearchQuery& query, MemorySearchMatchMode mode,
                                    const QDateTime& now) const;

private:
    RecentMemoryStore store_;
    ExactBlobVectorIndex vectorIndex_;
    MemoryEmbedding* embedder_;
};

} // namespace ostrel
