// A stored Quick Answer conversation continued from its history items: the prior-turn messages
// and the turn records with their chips, from a small stored index.

#include "account/Namespace.h"
#include "account/SandboxedFileAccess.h"
#include "history/HistoryStore.h"
#include "quickanswer/ConversationStore.h"
#include "recording/RecordingStateManager.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Newest first, as the history keeps them; the transcript and "q1" share a time.
const char* const kIndex = R"([
  {"id": "33333333-3333-3333-3333-333333333333", "type": "qa", "text": " q3 ", "timestamp": 300,
   "answer": "a3", "quickAnswerStatus": "completed",
   "quickAnswerContextEnvelope": {"turnId": "T3", "evidenceItems": [
     {"id": "g", "kind": "gaze_frame", "imageFilename": "frame.jpg", "isUsed": true},
     {"id": "s", "kind": "selected_text", "label": "Note", "textPreview": "numbers"},
     {"id": "u", "kind": "sketch"},
     {"id": "x", "kind": "manual_screenshot", "imageFilename": "../outside.jpg"}]}},
  {"id": "22222222-2222-2222-2222-222222222222", "type": "qa", "text": "q2", "timestamp": 200,
   "answer": "Request timed out", "quickAnswerStatus": "failed"},
  {"id": "15151515-1515-1515-1515-151515151515", "type": "qa", "text": "legacy", "timestamp": 150,
   "answer": "QuickAnswer failed. Please try again."},
  {"id": "10000000-0000-0000-0000-000000000000", "type": "transcript", "text": "dictated", "timestamp": 100},
  {"id": "11111111-1111-1111-1111-111111111111", "type": "qa", "text": "q1", "timestamp": 100, "answer": "",
   "quickAnswerStatus": "completed",
   "quickAnswerDelivery": {"attemptID": "AAAAAAAA-0000-0000-0000-000000000000", "stage": "completed",
                           "lastActiveStage": "answering", "startedAt": 100, "updatedAt": 101, "turnID": "D1",
                           "destination": {"providerID": "ostrel_backend", "conversationID": "C1"}}}
])";

class ConversationInputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<HistoryStore>(Namespace::preLoginInstall(),
                                               std::make_shared<SandboxedFileAccess>(dir.filePath("ns")));
        for (const QJsonValue& value : QJsonDocument::fromJson(kIndex).array())
            items.append(HistoryItem::fromJson(value.toObject()));
        ASSERT_EQ(items.size(), 5);
    }
    void writeItemFile(const QUuid& id, const QString& name, const QByteArray& bytes) const {
        QDir().mkpath(store->itemFolder(id));
        QFile file(QDir(store->itemFolder(id)).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir dir;
    std::shared_ptr<HistoryStore> store;
    QList<HistoryItem> items;
};

TEST_F(ConversationInputsTest, PriorMessagesLeaveOutFailedTurnsAndRunOldestFirst) {
    QList<QPair<QString, QString>> messages;
    for (const QAAttentionHistoryMessage& m : RecordingStateManager::conversationHistory(items))
        messages.append({m.role, m.content});
    const QList<QPair<QString, QString>> expected{
        {"user", "dictated"}, {"user", "q1"}, {"user", "q3"}, {"assistant", "a3"}};
    EXPECT_EQ(messages, expected);
}

TEST_F(ConversationInputsTest, SevenAnsweredTurnsKeepTheLastTwelveMessages) {
    QList<HistoryItem> seven;
    for (int i = 7; i >= 1; --i) {
        HistoryItem item = HistoryItem::make(HistoryItem::ItemType::qa, QStringLiteral("q%1").arg(i),
                                             QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC));
        item.answer = QStringLiteral("a%1").arg(i);
        seven.append(item);
    }
    const QList<QAAttentionHistoryMessage> last = RecordingStateManager::conversationHistory(seven);
    ASSERT_EQ(last.size(), 12);
    EXPECT_EQ(last.first().content, QStringLiteral("q2"));
    EXPECT_EQ(last.last().content, QStringLiteral("a7"));
    EXPECT_EQ(RecordingStateManager::conversationHistory(seven.mid(1)).size(), 12);
}

TEST_F(ConversationInputsTest, TurnRecordsKeepEveryItemWithItsTurnAndChips) {
    writeItemFile(items[0].id, QStringLiteral("frame.jpg"), "FRAME");
    QFile outside(QDir(store->historyBaseDir()).filePath(QStringLiteral("outside.jpg")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("OUTSIDE");
    outside.close();
    const QList<QATurnRecord> records = RecordingStateManager::turnRecords(items, *store);
    QList<QString> order, turns;
    for (const QATurnRecord& r : records) {
        order << r.question;
        turns << r.turnID;
    }
    EXPECT_EQ(order, (QList<QString>{"dictated", "q1", "legacy", "q2", "q3"}));
    // Without an envelope the turn is the delivery record's, else the item's own id.
    EXPECT_EQ(turns,
              (QList<QString>{uuidUpper(items[3].id), "D1", uuidUpper(items[2].id), uuidUpper(items[1].id), "T3"}));
    EXPECT_EQ(records[1].envelope->sessionId, QStringLiteral("C1"));
    EXPECT_EQ(records[1].envelope->rawQuestion, QStringLiteral("q1"));
    EXPECT_EQ(records[3].answer, QStringLiteral("Request timed out")); // a failed turn keeps its answer
    EXPECT_EQ(records[0].answer, QString());
    EXPECT_EQ(records[4].itemId, items[0].id);

    // Chips of every known kind, in order; the unknown kind gives none, and a name leading out
    // of the item's folder is not read.
    const QList<QuickAnswerMaterialChip>& chips = records[4].chips;
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[0].id, QStringLiteral("g"));
    EXPECT_EQ(chips[0].kind, QuickAnswerAttentionMaterialKind::gazeFrame);
    EXPECT_EQ(chips[0].imageBase64, QString::fromLatin1(QByteArray("FRAME").toBase64()));
    EXPECT_EQ(chips[0].usage, ChipUsageState::used);
    EXPECT_EQ(chips[1].label, QStringLiteral("Note"));
    EXPECT_EQ(chips[1].textPreview, QStringLiteral("numbers"));
    EXPECT_EQ(chips[2].id, QStringLiteral("x"));
    EXPECT_FALSE(chips[2].imageBase64);
}

} // namespace
} // namespace ostrel
