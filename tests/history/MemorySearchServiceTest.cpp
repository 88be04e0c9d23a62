// Memory search: tokens, filters, the four signals and their weights, and the fallbacks.

#include "history/MemorySearchService.h"

#include "history/MemoryEmbeddingTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

const QDateTime kNow = utcDate("2025-03-04T05:06:07Z");

class MemorySearchTest : public MemoryPipelineTest {
protected:
    // A memory created `daysAgo` before now, with an organizer output when `title` is given.
    MemoryPacket add(const QString& id, const QString& question, std::optional<QString> title = std::nullopt,
                     double daysAgo = 0) {
        MemoryPacket p = makePacket(id, QStringLiteral("H-") + id, kNow.addSecs(qint64(-daysAgo * 86400)));
        p.content.userQuestion = question;
        p.content.answerSummary = QStringLiteral("nothing");
        if (title) {
            p.organizer = makeOrganizer(QString());
            p.organizer->title = *title;
            p.organizer->summary = QStringLiteral("-");
            p.organizer->semanticTags = {};
            p.organizer->entities = {};
            p.organizer->recallPhrases = {};
            p.organizer->intent = QString();
            p.organizer->importance = OrganizerOutput::Importance::low;
        }
        store.upsert(p);
        return p;
    }
    void addVector(const QString& id, std::vector<float> v) {
        index.upsert(id, v, {QStringLiteral("m"), qint64(v.size()), true, kNow, QStringLiteral("h")});
    }
    void queryEmbedding(std::vector<float> v) {
        backend->embedSteps = {[v](const QList<QString>&) {
            MemoryEmbedResponse r;
            r.model = QStringLiteral("m");
            r.embeddings << v;
            return r;
        }};
    }
    MemorySearchOutcome search(MemorySearchQuery query) {
        MemorySearchService service(store, index, *backend);
        return *drive([&] { return service.search(query, kNow); })->value;
    }
    MemorySearchOutcome search(const QString& text) {
        MemorySearchQuery q;
        q.text = text;
        return search(q);
    }
    static const MemorySearchResult* find(const MemorySearchOutcome& o, const QString& id) {
        for (const MemorySearchResult& r : o.results)
            if (r.memoryID == id) return &r;
        return nullptr;
    }
};

TEST(MemorySearchTokens, SplitsAtEverythingButLettersMarksAndDigits) {
    EXPECT_EQ(MemorySearchService::tokenize(QStringLiteral("Grey-heron's 2 nest_42 a b")),
              (QList<QString>{"grey", "heron", "nest", "42"}));
    EXPECT_EQ(MemorySearchService::tokenize(QStringLiteral("test test")), (QList<QString>{"test", "test"}));
    EXPECT_EQ(MemorySearchService::tokenize(QStringLiteral("\u82cd\u9e6d\u7684\u5de2 x")),
              QList<QString>{QStringLiteral("\u82cd\u9e6d\u7684\u5de2")});
}

// The keyword fields are lowered as QString::toLower does, ASCII or not.
TEST(MemorySearchKeywordFields, AreLoweredAsToLowerDoes) {
    for (const QString& text :
         {QString(), QStringLiteral("Grey HERON at 5 [Tide_Table]~"), QStringLiteral("\u00c9COLE Stra\u00dfe"),
          QStringLiteral("\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3"), QStringLiteral("\u0130stanbul ABC"),
          QStringLiteral("Zz@`{")}) {
        SCOPED_TRACE(text.toStdString());
        MemoryPacket p;
        p.content.userQuestion = text;
        p.content.answerSummary = text;
        p.organizer.emplace();
        p.organizer->title = text;
        p.organizer->semanticTags = {text, text};
        for (const MemorySearchService::KeywordField& field : MemorySearchService::keywordFields(p)) {
            if (field.name == u"question" || field.name == u"answer" || field.name == u"title") {
                EXPECT_EQ(field.text, text.toLower()) << field.name.toStdString();
            } else if (field.name == u"tags") {
                EXPECT_EQ(field.text, (text + u' ' + text).toLower());
            }
        }
    }
}

TEST_F(MemorySearchTest, KeywordScoresAndRecency) {
    add(QStringLiteral("title"), QStringLiteral("q"), QStringLiteral("a test"));
    MemoryPacket three = add(QStringLiteral("three"), QStringLiteral("test me"), QStringLiteral("test"), 1);
    three.organizer->summary = QStringLiteral("a test");
    store.upsert(three);
    add(QStringLiteral("future"), QStringLiteral("test"), std::nullopt, -2);
    backend->embedSteps = {FakeMemoryBackend::failing(503)};

    MemorySearchQuery q;
    q.text = QStringLiteral("test test");
    const MemorySearchOutcome o = search(q);
    EXPECT_EQ(o.mode, MemorySearchMatchMode::keywordFallback);
    EXPECT_EQ(o.fallbackReason, QStringLiteral("embedding_unavailable"));
    ASSERT_EQ(o.results.size(), 3);
    const MemorySearchResult* title = find(o, QStringLiteral("title"));
    ASSERT_TRUE(title);
    EXPECT_FLOAT_EQ(title->breakdown.keyword, 0.2f * 3 / 16.5f + 0.8f * 1 / 2);
    EXPECT_EQ(title->matchedFields, QList<QString>{QStringLiteral("title")});
    EXPECT_FLOAT_EQ(title->breakdown.recency, 1);

    const auto tested = search(QStringLiteral("test"));
    const MemorySearchResult* t3 = find(tested, QStringLiteral("three"));
    ASSERT_TRUE(t3);
    EXPECT_FLOAT_EQ(t3->breakdown.keyword, 0.2f * 7 / 16.5f + 0.8f);
    EXPECT_EQ(t3->matchedFields, (QList<QString>{"question", "summary", "title"}));
    EXPECT_NEAR(t3->breakdown.recency, std::exp(-1.0 / 30), 1e-6);
    EXPECT_FLOAT_EQ(find(o, QStringLiteral("future"))->breakdown.recency, 1);
    for (const MemorySearchResult& r : o.results) EXPECT_EQ(r.matchMode, MemorySearchMatchMode::keywordFallback);
}

TEST_F(MemorySearchTest, VectorSignalBoostAndWeights) {
    MemoryPacket important = add(QStringLiteral("important"), QStringLiteral("unrelated"), QStringLiteral("x"));
    important.organizer->importance = OrganizerOutput::Importance::high;
    store.upsert(important);
    addVector(QStringLiteral("important"), {1, 0});
    add(QStringLiteral("hidden"), QStringLiteral("unrelated"));
    addVector(QStringLiteral("hidden"), {1, 0});
    store.setMCPVisibility({QStringLiteral("hidden")}, MemoryPacket::MCPVisibility::hidden);
    add(QStringLiteral("opposite"), QStringLiteral("unrelated"));
    addVector(QStringLiteral("opposite"), {-1, 0});

    queryEmbedding({0.5f, std::sqrt(0.75f)});
    const MemorySearchOutcome o = search(QStringLiteral("a b c"));
    EXPECT_EQ(o.mode, MemorySearchMatchMode::hybrid);
    EXPECT_FALSE(o.fallbackReason);
    ASSERT_EQ(o.results.size(), 1) << "hidden and negative-only memories drop out";
    const MemorySearchResult& r = o.results[0];
    EXPECT_EQ(r.memoryID, QStringLiteral("important"));
    EXPECT_NEAR(r.breakdown.vector, 0.5, 1e-6);
    EXPECT_EQ(r.breakdown.keyword, 0);
    EXPECT_EQ(r.breakdown.boost, 1);
    EXPECT_NEAR(r.score, 0.4, 1e-6);
    EXPECT_EQ(r.score, r.breakdown.total);
    EXPECT_EQ(r.matchedFields, QList<QString>{QStringLiteral("semantic")});
}

TEST_F(MemorySearchTest, FiltersAndLimit) {
    MemoryPacket a = add(QStringLiteral("a"), QStringLiteral("heron one"), QStringLiteral("t"));
    a.organizer->semanticTags = {QStringLiteral("a")};
    a.organizer->entities = {{QStringLiteral("Y"), QStringLiteral("bird"), 1}};
    store.upsert(a);
    MemoryPacket ab = add(QStringLiteral("ab"), QStringLiteral("heron two"), QStringLiteral("t"), 1);
    ab.organizer->semanticTags = {QStringLiteral("a"), QStringLiteral("b")};
    store.upsert(ab);
    MemoryPacket dl = add(QStringLiteral("dl"), QStringLiteral("heron three"), std::nullopt, 2);
    dl.source.type = MemoryPacket::Source::Kind::dictaline;
    store.upsert(dl);
    backend->embedSteps = {FakeMemoryBackend::replying(QStringLiteral("m"), 1)}; // no vector back

    MemorySearchQuery q;
    q.text = QStringLiteral("heron");
    q.tags = {QStringLiteral("a"), QStringLiteral("b")};
    MemorySearchOutcome o = search(q);
    EXPECT_EQ(o.fallbackReason, QStringLiteral("no_query_embedding"));
    ASSERT_EQ(o.results.size(), 1);
    EXPECT_EQ(o.results[0].memoryID, QStringLiteral("ab"));

    q.tags.clear();
    q.entities = {QStringLiteral("X"), QStringLiteral("Y")};
    o = search(q);
    ASSERT_EQ(o.results.size(), 1);
    EXPECT_EQ(o.results[0].memoryID, QStringLiteral("a"));

    q.entities.clear();
    q.sourceType = MemoryPacket::Source::Kind::dictaline;
    EXPECT_EQ(search(q).results.size(), 1);
    q.sourceType.reset();
    q.sourceBucketKey = QStringLiteral("other");
    EXPECT_EQ(search(q).results.size(), 2);
    q.sourceBucketKey.reset();
    q.fromEpoch = RecentMemoryStore::epochSeconds(kNow.addDays(-1));
    EXPECT_EQ(search(q).results.size(), 2) << "inclusive";
    q.fromEpoch.reset();
    q.limit = 2;
    o = search(q);
    ASSERT_EQ(o.results.size(), 2);
    EXPECT_GE(o.results[0].score, o.results[1].score);
    q.limit = 0;
    EXPECT_TRUE(search(q).results.isEmpty());

    backend->embedCalls.clear();
    q.text = QStringLiteral(" \n ");
    o = search(q);
    EXPECT_TRUE(o.results.isEmpty());
    EXPECT_EQ(o.mode, MemorySearchMatchMode::keywordFallback);
    EXPECT_FALSE(o.fallbackReason);
    EXPECT_TRUE(backend->embedCalls.isEmpty());
}

} // namespace
} // namespace ostrel::test
