#include "history/HistoryStore.h"
#include "runtime/Text.h"

#include <QJsonObject>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

const QDateTime kStart(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);

// A Quick Answer item asked `at` seconds after kStart.
struct QA {
    QString text = "question";
    double at = 0;
    bool envelope = true;
    QString sessionId{};
    QString groupId{};   // envelope's conversationGroupId
    QString destGroup{}; // delivery destination's conversationGroupID
    QString destConversation{};
    QString url{};
    QString answer{};

    HistoryItem make() const {
        HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, text, kStart.addMSecs(qint64(at * 1000)));
        if (envelope) {
            QuickAnswerContextEnvelope e;
            if (!sessionId.isNull()) e.sessionId = sessionId;
            if (!groupId.isNull()) e.conversationGroupId = groupId;
            item.quickAnswerContextEnvelope = e;
        }
        if (!destGroup.isNull() || !destConversation.isNull()) {
            QuickAnswerDeliveryRecord record;
            record.attemptID = QUuid::createUuid();
            QuickAnswerDeliveryRecord::Destination destination;
            destination.conversationID = destConversation;
            if (!destGroup.isNull()) destination.conversationGroupID = destGroup;
            record.destination = destination;
            item.quickAnswerDelivery = record;
        }
        if (!url.isNull()) item.url = url;
        if (!answer.isNull()) item.answer = answer;
        return item;
    }
};

HistoryItem other(HistoryItem::ItemType type, const QString& text, double at) {
    return HistoryItem::make(type, text, kStart.addSecs(qint64(at)));
}

QStringList rowIDs(const QList<HistoryTimelineRow>& rows) {
    QStringList out;
    for (const HistoryTimelineRow& row : rows) out.append(row.id());
    return out;
}

QString legacyKey(const HistoryItem& oldest) { return QStringLiteral("qa-group:qa-legacy:") + uuidUpper(oldest.id); }
QString ownKey(const HistoryItem& item) { return QStringLiteral("qa-group:") + uuidUpper(item.id); }

TEST(HistoryTimeline, ConversationKeys) {
    struct Case {
        QA qa;
        QString key; // empty: the item's own id
    };
    const Case cases[] = {
        {{.destGroup = " G1 ", .destConversation = "C1"}, "G1"},
        {{.destGroup = "  ", .destConversation = "C1"}, "C1"},
        {{.sessionId = "S1", .groupId = "E1", .destConversation = " "}, "E1"},
        {{.sessionId = " S1 "}, "S1"},
        {{.envelope = false}, ""},
        {{.sessionId = "  "}, ""},
    };
    for (const Case& c : cases) {
        const HistoryItem item = c.qa.make();
        EXPECT_EQ(item.quickAnswerConversationKey(), c.key.isEmpty() ? uuidUpper(item.id) : c.key);
    }
}

TEST(HistoryTimeline, GroupsClustersAndCollapses) {
    struct Case {
        const char* name;
        QList<QA> items;
        // Expected rows, newest first, each a list of the indexes of its turns (oldest first),
        // and its id: "legacy" (oldest turn's id), "own" (the only turn's id) or a literal key.
        QList<std::pair<QString, QList<int>>> rows;
    };
    const Case cases[] = {
        {"keyed by destination, trimmed",
         {{.at = 0, .destGroup = "G "}, {.at = 10, .destGroup = " G"}},
         {{"qa-group:G", {0, 1}}}},
        {"same text within 30 minutes", {{.at = 0}, {.at = 1200}}, {{"legacy", {0, 1}}}},
        {"exactly 30 minutes still continues", {{.at = 0}, {.at = 1800}}, {{"legacy", {0, 1}}}},
        {"same text 40 minutes apart", {{.at = 0}, {.at = 2400}}, {{"own", {1}}, {"own", {0}}}},
        {"far apart with one session",
         {{.at = 0, .sessionId = "S"}, {.at = 2400, .sessionId = "S"}},
         {{"qa-group:S", {0, 1}}}},
        {"same page continues",
         {{.text = "a", .at = 0, .url = "u"}, {.text = "b", .at = 600, .url = "u"}},
         {{"legacy", {0, 1}}}},
        {"different page and text",
         {{.text = "a", .at = 0, .url = "u"}, {.text = "b", .at = 600, .url = "v"}},
         {{"own", {1}}, {"own", {0}}}},
        {"repeat within 5 minutes collapses",
         {{.text = "what is x", .at = 0, .url = "u"}, {.text = " what  is\nx ", .at = 100, .url = "u"}},
         {{"own", {1}}}},
        {"repeat in other letter case stays",
         {{.text = "what is x", .at = 0, .url = "u"}, {.text = "What is x", .at = 100, .url = "u"}},
         {{"legacy", {0, 1}}}},
        {"repeat after 5 minutes stays", {{.at = 0}, {.at = 301}}, {{"legacy", {0, 1}}}},
        {"run of repeats collapses to the latest",
         {{.at = 0, .url = "u"},
          {.at = 200, .url = "u"},
          {.at = 400, .url = "u"},
          {.text = "next", .at = 500, .url = "u"}},
         {{"legacy", {2, 3}}}},
        {"no envelope stands alone",
         {{.at = 0}, {.at = 10, .envelope = false}, {.at = 20}},
         {{"own", {2}}, {"own", {1}}, {"own", {0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<HistoryItem> items;
        for (const QA& qa : c.items) items.prepend(qa.make()); // the store keeps newest first
        const auto itemAt = [&](int index) { return items.at(items.size() - 1 - index); };
        const auto rows = HistoryStore::buildTimelineRows(items, std::nullopt, QString());
        ASSERT_EQ(rows.size(), c.rows.size());
        for (qsizetype r = 0; r < rows.size(); ++r) {
            const auto& [key, turns] = c.rows.at(r);
            ASSERT_TRUE(rows[r].group());
            QList<QUuid> expected, actual;
            for (int index : turns) expected.append(itemAt(index).id);
            for (const HistoryItem& turn : rows[r].group()->turns) actual.append(turn.id);
            EXPECT_EQ(actual, expected) << "row " << r;
            const QString id = key == "legacy" ? legacyKey(itemAt(turns.first()))
                               : key == "own"  ? ownKey(itemAt(turns.first()))
                                               : key;
            EXPECT_EQ(rows[r].id(), id) << "row " << r;
        }
    }
}

TEST(HistoryTimeline, FilterSearchAndOrder) {
    QA older{.text = "first question", .at = 0, .destGroup = "G", .answer = "the Café answer"};
    QA newer{.text = "follow-up", .at = 500, .destGroup = "G"};
    const HistoryItem q1 = older.make(), q2 = newer.make();
    const HistoryItem transcript = other(HistoryItem::ItemType::transcript, "dictated NOTE", 500);
    const HistoryItem prompt = other(HistoryItem::ItemType::prompt, "a prompt", 100);
    const QList<HistoryItem> items{q2, transcript, prompt, q1};

    struct Case {
        std::optional<HistoryItem::ItemType> filter;
        QString query;
        QStringList ids;
    };
    const QString group = QStringLiteral("qa-group:G"), t = uuidUpper(transcript.id), p = uuidUpper(prompt.id);
    const Case cases[] = {
        {std::nullopt, "", {t, group, p}}, // equal time: the item row first
        {std::nullopt, " \n ", {t, group, p}},
        {HistoryItem::ItemType::qa, "", {group}},
        {HistoryItem::ItemType::transcript, "", {t}},
        {std::nullopt, "note", {t}},
        {std::nullopt, QString::fromUtf8("CAFE\xCC\x81"), {group}}, // an older turn's answer, canonically equal
        {std::nullopt, "cafe", {}},                                 // accents are not folded
        {HistoryItem::ItemType::prompt, "note", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(rowIDs(HistoryStore::buildTimelineRows(items, c.filter, c.query)), c.ids);
    }
    const auto rows = HistoryStore::buildTimelineRows(items, HistoryItem::ItemType::qa, "café");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].group()->turns.size(), 2); // the whole conversation stays
    EXPECT_EQ(rows[0].title(), QStringLiteral("first question"));
    EXPECT_EQ(rows[0].timestamp(), q2.timestamp);
    EXPECT_TRUE(HistoryStore::buildTimelineRows({}, std::nullopt, QString()).isEmpty());
}

} // namespace
} // namespace ostrel::test
