#include "history/MemorySearchService.h"

#include "runtime/CharacterClasses.h"
#include "runtime/ConcurrentPerform.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Text.h"

#include <QStringList>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <exception>

namespace ostrel {

namespace {

float importanceBoost(const MemoryPacket& packet) {
    if (!packet.organizer) return 0;
    switch (packet.organizer->importance) {
    case OrganizerOutput::Importance::low:
        return 0;
    case OrganizerOutput::Importance::medium:
        return 0.5f;
    case OrganizerOutput::Importance::high:
        return 1;
    }
    return 0;
}

// toLower's result; text that is all ASCII (most of it) is lowered without the Unicode tables.
QString lowered(const QString& text) {
    const auto isASCII = [](QChar c) { return c.unicode() < 0x80; };
    if (!std::all_of(text.begin(), text.end(), isASCII)) return text.toLower();
    QString out = text;
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
    return out;
}

} // namespace

MemorySearchService::MemorySearchService(RecentMemoryStore store, ExactBlobVectorIndex vectorIndex,
                                         MemoryEmbedding& embedder)
    : store_(std::move(store)), vectorIndex_(std::move(vectorIndex)), embedder_(&embedder) {}

QList<QString> MemorySearchService::tokenize(const QString& text) {
    QList<QString> tokens;
    QString piece;
    const auto flush = [&] {
        if (graphemeCount(piece) >= 2) tokens << piece;
        piece.clear();
    };
    for (const char32_t c : text.toLower().toUcs4()) {
        if (isAlphanumeric(c))
            piece += QString::fromUcs4(&c, 1);
        else
            flush();
    }
    flush();
    return tokens;
}

bool MemorySearchService::matchesFilters(const MemoryPacket& packet, const MemorySearchQuery& query) {
    const qint64 created = RecentMemoryStore::epochSeconds(packet.createdAt);
    if (query.fromEpoch && created < *query.fromEpoch) return false;
    if (query.toEpoch && created > *query.toEpoch) return false;
    if (query.sourceType && packet.source.type != *query.sourceType) return false;
    if (query.sourceBucketKey && packet.sourceGroupKey() != *query.sourceBucketKey) return false;
    if (!query.includeHidden && packet.mcpVisibility == MemoryPacket::MCPVisibility::hidden) return false;
    if (!query.tags.isEmpty()) {
        const QList<QString> tags = packet.groupingTags();
        for (const QString& tag : query.tags)
            if (!tags.contains(tag)) return false;
    }
    if (!query.entities.isEmpty()) {
        if (!packet.organizer) return false;
        const auto named =
            std::any_of(packet.organizer->entities.begin(), packet.organizer->entities.end(),
                        [&](const OrganizerOutput::Entity& e) { return query.entities.contains(e.name); });
        if (!named) return false;
    }
    return true;
}

QList<MemorySearchService::KeywordField> MemorySearchService::keywordFields(const MemoryPacket& packet) {
    const std::optional<OrganizerOutput>& o = packet.organizer;
    QStringList entityNames;
    if (o)
        for (const OrganizerOutput::Entity& e : o->entities) entityNames << e.name;
    const auto joined = [](const QList<QString>& list) { return QStringList(list).join(QLatin1Char(' ')); };
    return {
        {QStringLiteral("title"), o ? lowered(o->title) : QString(), 3.0f},
        {QStringLiteral("summary"), o ? lowered(o->summary) : QString(), 2.0f},
        {QStringLiteral("question"), lowered(packet.content.userQuestion), 2.0f},
        {QStringLiteral("refined"), lowered(packet.content.refinedQuestion.value_or(QString())), 1.0f},
        {QStringLiteral("answer"), lowered(packet.content.answerSummary), 1.5f},
        {QStringLiteral("tags"), o ? lowered(joined(o->semanticTags)) : QString(), 2.0f},
        {QStringLiteral("entities"), lowered(entityNames.join(QLatin1Char(' '))), 1.5f},
        {QStringLiteral("recall"), o ? lowered(joined(o->recallPhrases)) : QString(), 2.0f},
        {QStringLiteral("visual"), o ? lowered(o->visualText.value_or(QString())) : QString(), 1.5f},
    };
}

MemorySearchService::KeywordScore MemorySearchService::keywordScore(const MemoryPacket& packet,
                                                                    const QList<QString>& tokens) {
    if (tokens.isEmpty()) return {};
    float totalWeight = 0;
    float matchedWeight = 0;
    QSet<QString> matchedTokens;
    KeywordScore out;
    for (const KeywordField& field : keywordFields(packet)) {
        totalWeight += field.weight;
        bool found = false;
        for (const QString& token : tokens) {
            if (field.text.contains(token)) {
                matchedTokens.insert(token);
                found = true;
            }
        }
        if (found) {
            matchedWeight += field.weight;
            out.fields << field.name;
        }
    }
    out.score = 0.2f * matchedWeight / totalWeight + 0.8f * float(matchedTokens.size()) / float(tokens.size());
    std::sort(out.fields.begin(), out.fields.end());
    return out;
}

QHash<QString, float> MemorySearchService::vectorScores(const std::vector<float>& embedding, const QString& model,
                                                        qint64 limit) const {
    QHash<QString, float> scores;
    try {
        const int k = int(std::max<qint64>(limit * 8, 100));
        for (const VectorHit& hit : vectorIndex_.search(embedding, model, true, true, k))
            scores.insert(hit.memoryID, std::max(hit.score, 0.0f));
    } catch (const std::exception&) {
        // No vector hits; the keywords still count.
    }
    return scores;
}

QList<MemoryPacket> MemorySearchService::keywordCandidates(const QList<QString>& tokens,
                                                           const MemorySearchQuery& query) const {
    try {
        return store_.searchKeywordCandidates(tokens, int(std::max<qint64>(query.limit * 4, 500)), query.includeHidden);
    } catch (const std::exception&) {
        return {};
    }
}

QHash<QString, MemoryPacket> MemorySearchService::loadVectorHits(const QHash<QString, float>& vectorScores,
                                                                 const MemorySearchQuery& query) const {
    const QList<QString> ids = vectorScores.keys();
    // A part per thread at most, as each part opens a connection and maps the file afresh, and no
    // more than 2,000 ids a part, well below SQLite's limit of parameters in one statement.
    const qsizetype parts =
        std::max(std::min<qsizetype>((ids.size() + 199) / 200, std::max(1, QThread::idealThreadCount())),
                 (ids.size() + 1999) / 2000);
    const qsizetype chunk = parts > 0 ? (ids.size() + parts - 1) / parts : 1;
    QList<QList<MemoryPacket>> loaded(parts);
    concurrentPerform(loaded.size(), [&](qsizetype i) {
        try {
            loaded[i] = store_.fetch(ids.mid(i * chunk, chunk), query.includeHidden);
        } catch (const std::exception&) {
            // That part of the vector hits is not loaded.
        }
    });
    QHash<QString, MemoryPacket> found;
    found.reserve(ids.size());
    for (QList<MemoryPacket>& part : loaded)
        for (MemoryPacket& p : part) found.insert(p.memoryID, std::move(p));
    return found;
}

QHash<QString, MemoryPacket> MemorySearchService::candidates(QList<MemoryPacket> keywordCandidates,
                                                             QHash<QString, MemoryPacket> vectorHits) {
    for (MemoryPacket& p : keywordCandidates)
        if (!vectorHits.contains(p.memoryID)) vectorHits.insert(p.memoryID, std::move(p));
    return vectorHits;
}

QList<MemorySearchResult> MemorySearchService::score(const QHash<QString, MemoryPacket>& candidates,
                                                     const QHash<QString, float>& vectorScores,
                                                     const QList<QString>& tokens, const MemorySearchQuery& query,
                                                     MemorySearchMatchMode mode, const QDateTime& now) const {
    struct Scored {
        const MemoryPacket* packet = nullptr;
        MemorySearchScoreBreakdown breakdown;
        QList<QString> fields;
    };
    QList<const MemoryPacket*> packets;
    packets.reserve(candidates.size());
    for (const MemoryPacket& p : candidates) packets << &p;
    std::vector<Scored> scored(std::size_t(packets.size()));
    constexpr qsizetype chunk = 256;
    concurrentPerform((packets.size() + chunk - 1) / chunk, [&](qsizetype c) {
        const qsizetype end = std::min(packets.size(), (c + 1) * chunk);
        for (qsizetype i = c * chunk; i < end; ++i) {
            const MemoryPacket& packet = *packets[i];
            if (!matchesFilters(packet, query)) continue;
            KeywordScore keyword = keywordScore(packet, tokens);
            const float vector = vectorScores.value(packet.memoryID, 0.0f);
            if (!(vector > 0) && !(keyword.score > 0)) continue;
            const double days = double(packet.createdAt.msecsTo(now)) / 1000.0 / 86400.0;
            const float recency = days >= 0 ? float(std::exp(-days / 30.0)) : 1.0f;
            const float boost = importanceBoost(packet);
            float total = vector * wVector;
            total += keyword.score * wKeyword;
            total += recency * wRecency;
            total += boost * wBoost;
            Scored& s = scored[std::size_t(i)];
            s.packet = &packet;
            s.breakdown = {vector, keyword.score, recency, boost, total};
            s.fields = std::move(keyword.fields);
            if (vector > 0) s.fields << QStringLiteral("semantic");
        }
    });
    std::erase_if(scored, [](const Scored& s) { return !s.packet; });
    std::sort(scored.begin(), scored.end(),
              [](const Scored& a, const Scored& b) { return a.breakdown.total > b.breakdown.total; });
    // Only the results kept copy their packet.
    const std::size_t kept = query.limit <= 0 ? 0 : std::min<std::size_t>(scored.size(), std::size_t(query.limit));
    QList<MemorySearchResult> results;
    results.reserve(qsizetype(kept));
    for (std::size_t i = 0; i < kept; ++i) {
        Scored& s = scored[i];
        results.append({s.packet->memoryID, *s.packet, s.breakdown.total, s.breakdown, std::move(s.fields), mode});
    }
    return results;
}

QCoro::Task<MemorySearchOutcome> MemorySearchService::search(MemorySearchQuery query, QDateTime now) const {
    MemorySearchOutcome outcome;
    const QString text = trimmedWhitespaceAndNewlines(query.text);
    if (text.isEmpty()) co_return outcome;
    const QList<QString> tokens = tokenize(text);

    std::optional<std::vector<float>> embedding;
    QString model;
    try {
        auto call = embedder_->embed({text}, {});
        const MemoryEmbedResponse reply = co_await call;
        if (!reply.embeddings.isEmpty() && !reply.embeddings.first().empty()) {
            outcome.mode = MemorySearchMatchMode::hybrid;
            embedding = reply.embeddings.first();
            model = reply.model;
        } else {
            outcome.fallbackReason = QStringLiteral("no_query_embedding");
        }
    } catch (...) {
        outcome.fallbackReason = QStringLiteral("embedding_unavailable");
    }
    // Off the caller's thread, the memory page's GUI thread: the reads open the database and can
    // wait on a busy disk.
    auto reading = GlobalQueues::userInitiated().run(
        [this, embedding = std::move(embedding), model, tokens, query, mode = outcome.mode, now] {
            QHash<QString, float> vectors;
            QList<MemoryPacket> keyword;
            QHash<QString, MemoryPacket> hits;
            concurrentPerform(2, [&](qsizetype i) {
                if (i == 0 && embedding) {
                    vectors = vectorScores(*embedding, model, query.limit);
                    hits = loadVectorHits(vectors, query);
                } else if (i == 1) {
                    keyword = keywordCandidates(tokens, query);
                }
            });
            const QHash<QString, MemoryPacket> found = candidates(std::move(keyword), std::move(hits));
            return score(found, vectors, tokens, query, mode, now);
        });
    outcome.results = co_await reading;
    co_return outcome;
}

} // namespace ostrel
