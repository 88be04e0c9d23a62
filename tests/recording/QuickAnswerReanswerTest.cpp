// A stored Quick Answer answered again from its history item against the fake backend's
// re-answer stream: what is asked, the one stream window, the stored answer, the failure hint
// and its retry, and the rate-limit schedule.

#include "TranscriptTurnTestSupport.h"

#include "quickanswer/QAStreamViewModel.h"
#include "runtime/Text.h"
#include "ui/widgets/WidgetPanel.h"

#include <QJsonArray>

namespace ostrel::test {
namespace {

const QString reanswerPath = QStringLiteral("/api/quickanswer/attention/answer");

FakeBackend::Reply stream(std::initializer_list<const char*> events) {
    QList<FakeBackend::Chunk> chunks;
    for (const char* event : events) chunks.append({QByteArray(event) + "\n\n", std::chrono::milliseconds(0)});
    return FakeBackend::Reply::eventStream(chunks);
}

class QuickAnswerReanswerTest : public TranscriptBackendFixture {
protected:
    void SetUp() override {
        TranscriptBackendFixture::SetUp();
        item = HistoryItem::make(HistoryItem::ItemType::qa, QStringLiteral("what is this?"), clock->now());
        item.answer = QStringLiteral("old answer");
        item.roiImagePath = QStringLiteral("roi.jpg");
        writeFile(QStringLiteral("roi.jpg"), "ROI");
        writeFile(QStringLiteral("shot.png"), "SHOT");
        QuickAnswerContextEnvelope envelope;
        envelope.sessionId = QStringLiteral("S1");
        envelope.turnId = QStringLiteral("T1");
        envelope.refinedQuestion = QStringLiteral("What is this chart?");
        QuickAnswerEvidenceItem text{QStringLiteral("e1"), QStringLiteral("selected_text"), QStringLiteral("Note"),
                                     QStringLiteral("quarterly numbers")};
        QuickAnswerEvidenceItem shot{QStringLiteral("e2"), QStringLiteral("manual_screenshot")};
        shot.imageFilename = QStringLiteral("shot.png");
        QuickAnswerEvidenceItem outside{QStringLiteral("e3"), QStringLiteral("manual_screenshot")};
        outside.imageFilename = QStringLiteral("../elsewhere.png");
        envelope.evidenceItems = QList<QuickAnswerEvidenceItem>{text, shot, outside};
        item.quickAnswerContextEnvelope = envelope;
        store->items.set({item});
    }
    void writeFile(const QString& name, const QByteArray& bytes) const {
        QDir().mkpath(store->itemFolder(item.id));
        QFile file(QDir(store->itemFolder(item.id)).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    HistoryItem stored() const { return store->items.get().first(); }

    HistoryItem item;
};

TEST_F(QuickAnswerReanswerTest, TheStoredQuestionIsAnsweredAgainIntoOneStreamWindow) {
    script.append(stream({"event: token\ndata: {\"text\":\"new \"}", "event: token\ndata: {\"text\":\"answer\"}",
                          "event: done\ndata: {}"}));
    const qsizetype windowsBefore = widgets.resultWindows().size();
    ASSERT_TRUE(readDone(manager->reanswerQuickAnswerItem(item.id, std::nullopt)));
    // The window is open before the request has been answered.
    EXPECT_EQ(widgets.resultWindows().size(), windowsBefore + 1);
    ASSERT_TRUE(runUntil([&] { return stored().answer == QStringLiteral("new answer"); }));
    drainMain();
    EXPECT_EQ(widgets.resultWindows().size(), windowsBefore + 1);

    ASSERT_EQ(backend.requests().size(), 1);
    EXPECT_EQ(backend.requests().first().path(), reanswerPath);
    const QJsonObject body = backend.requests().first().json();
    EXPECT_EQ(body.value("question"), "what is this?");
    EXPECT_EQ(body.value("session_id"), "S1");
    EXPECT_EQ(body.value("turn_id"), "T1");
    EXPECT_EQ(body.value("refined_question"), "What is this chart?");
    const QJsonArray evidence = body.value("text_evidence").toArray();
    ASSERT_EQ(evidence.size(), 1);
    EXPECT_EQ(evidence.first().toObject().value("text"), "quarterly numbers");
    // The screenshot named inside the item's folder is sent; a name leading out of it is not read.
    EXPECT_EQ(body.value("images").toArray(), QJsonArray{QString::fromLatin1(QByteArray("SHOT").toBase64())});
    EXPECT_FALSE(widgets.errorHint());
}

TEST_F(QuickAnswerReanswerTest, AnEditedQuestionReplacesTheStoredOneWithoutItsRefinement) {
    script.append(stream({"event: done\ndata: {}"}));
    ASSERT_TRUE(readDone(manager->reanswerQuickAnswerItem(item.id, QStringLiteral("and next year?"))));
    EXPECT_EQ(stored().text, QStringLiteral("and next year?"));
    ASSERT_TRUE(runUntil([&] { return backend.requests().size() == 1; }));
    EXPECT_EQ(backend.requests().first().json().value("question"), "and next year?");
    EXPECT_FALSE(backend.requests().first().json().contains("refined_question"));
}

TEST_F(QuickAnswerReanswerTest, AFailureKeepsThePartialAnswerAndItsHintFollowsTheError) {
    const struct {
        const char* name;
        FakeBackend::Reply reply;
        std::optional<ErrorActionKind::Case> button;
        QString answer;
    } cases[] = {
        // Nothing arrived: the stored answer stays.
        {"expired session", FakeBackend::Reply::envelope(401, "expired", QJsonValue::Undefined, 401),
         ErrorActionKind::Case::signIn, QStringLiteral("old answer")},
        {"failure after half an answer",
         stream({"event: token\ndata: {\"text\":\"half\"}", "event: error\ndata: {\"message\":\"boom\"}"}),
         ErrorActionKind::Case::retry, QStringLiteral("half")},
    };
    for (const auto& c : cases) {
        widgets.hideErrorHint();
        script.append(c.reply);
        ASSERT_TRUE(readDone(manager->reanswerQuickAnswerItem(item.id, std::nullopt)));
        ASSERT_TRUE(runUntil([&] { return widgets.errorHint().has_value(); })) << c.name;
        EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::qaRetry) << c.name;
        ASSERT_EQ(widgets.errorHint()->primaryAction.has_value(), c.button.has_value()) << c.name;
        if (c.button) {
            EXPECT_EQ(widgets.errorHint()->primaryAction->kind.value(), *c.button) << c.name;
        }
        EXPECT_EQ(stored().answer, c.answer) << c.name;
    }

    // The retry button of a retryable failure asks again.
    widgets.hideErrorHint();
    script.append(stream({"event: token\ndata: {\"text\":\"half\"}", "event: error\ndata: {\"message\":\"boom\"}"}));
    ASSERT_TRUE(readDone(manager->reanswerQuickAnswerItem(item.id, std::nullopt)));
    ASSERT_TRUE(runUntil([&] { return widgets.errorHint().has_value(); }));
    const qsizetype asked = backend.requests().size();
    script.append(stream({"event: token\ndata: {\"text\":\"whole\"}", "event: done\ndata: {}"}));
    widgets.errorHint()->primaryAction->handler();
    ASSERT_TRUE(runUntil([&] { return stored().answer == QStringLiteral("whole"); }));
    EXPECT_EQ(backend.requests().size(), asked + 1);
}

TEST_F(QuickAnswerReanswerTest, TwoRateLimitsThenAnAnswerGiveOneAnswerAfterTwentySecondsAndNoHint) {
    script.append({FakeBackend::Reply::rateLimited(), FakeBackend::Reply::rateLimited(),
                   stream({"event: token\ndata: {\"text\":\"late\"}", "event: done\ndata: {}"})});
    ASSERT_TRUE(readDone(manager->reanswerQuickAnswerItem(item.id, std::nullopt)));
    ASSERT_TRUE(runUntil([&] { return stored().answer == QStringLiteral("late"); }));
    ASSERT_EQ(arrivals.size(), 3);
    EXPECT_GE(arrivals[2] - arrivals[0], 20.0);
    EXPECT_LT(arrivals[2] - arrivals[0], 23.0);
    EXPECT_FALSE(widgets.errorHint());
}

TEST_F(QuickAnswerReanswerTest, StoredEvidenceGivesChipsForTextsAndScreenshotsOnly) {
    QuickAnswerEvidenceItem gaze{QStringLiteral("g"), QStringLiteral("gaze_frame")};
    QuickAnswerEvidenceItem window{QStringLiteral("w"), QStringLiteral("active_window_frame")};
    QuickAnswerEvidenceItem unknown{QStringLiteral("u"), QStringLiteral("sketch")};
    QuickAnswerEvidenceItem removed{QStringLiteral("r"), QStringLiteral("manual_screenshot")};
    removed.imageFilename = QStringLiteral("gone.png");
    removed.isUsed = true;
    QList<QuickAnswerEvidenceItem> evidence = *item.quickAnswerContextEnvelope->evidenceItems;
    evidence.prepend(gaze);
    evidence.append({window, unknown, removed});
    item.quickAnswerContextEnvelope->evidenceItems = evidence;

    const QList<QuickAnswerMaterialChip> chips = RecordingStateManager::quickAnswerChips(item, store.get());
    QList<QString> ids;
    for (const auto& chip : chips) ids << chip.id;
    EXPECT_EQ(ids, (QList<QString>{"e1", "e2", "e3", "r"}));
    EXPECT_EQ(chips[0].label, QStringLiteral("Note"));
    EXPECT_EQ(chips[0].textPreview, QStringLiteral("quarterly numbers"));
    EXPECT_EQ(chips[0].usage, ChipUsageState::notUsed); // no flag is not "pending"
    EXPECT_EQ(chips[1].kind, QuickAnswerAttentionMaterialKind::manualScreenshot);
    EXPECT_EQ(chips[1].imageBase64, QString::fromLatin1(QByteArray("SHOT").toBase64()));
    EXPECT_FALSE(chips[1].label.isEmpty());
    // A name leading out of the folder is not read; a removed file gives a chip without image.
    EXPECT_FALSE(chips[2].imageBase64);
    EXPECT_FALSE(chips[3].imageBase64);
    EXPECT_EQ(chips[3].usage, ChipUsageState::used);
    EXPECT_FALSE(RecordingStateManager::quickAnswerChips(item, nullptr)[1].imageBase64);
}

TEST_F(QuickAnswerReanswerTest, AReaskRecordsItsOwnDeliveryAndKeepsTheEarlierOne) {
    QuickAnswerDeliveryRecord earlier = QuickAnswerDeliveryRecord::make("t0", {}, QDateTime::currentDateTimeUtc());
    earlier.stage = QuickAnswerDeliveryRecord::Stage::failed;
    item.quickAnswerDelivery = earlier;
    store->items.set({item});
    script.append(stream({"event: token\ndata: {\"text\":\"fresh\"}", "event: done\ndata: {}"}));
    const qsizetype windowsBefore = widgets.resultWindows().size();
    ASSERT_TRUE(readDone(manager->retryQuickAnswerItem(item.id, QStringLiteral("edited?"))));
    EXPECT_EQ(widgets.resultWindows().size(), windowsBefore + 1);
    EXPECT_EQ(stored().text, item.text); // changed only once answered
    ASSERT_TRUE(runUntil([&] { return stored().quickAnswerStatus == QuickAnswerHistoryStatus::completed; }));
    const HistoryItem done = stored();
    EXPECT_EQ(done.text, QStringLiteral("edited?"));
    EXPECT_EQ(done.answer, QStringLiteral("fresh"));
    ASSERT_TRUE(done.quickAnswerDelivery);
    EXPECT_NE(done.quickAnswerDelivery->attemptID, earlier.attemptID);
    EXPECT_TRUE(done.quickAnswerDelivery->submittedAt && done.quickAnswerDelivery->acceptedAt);
    ASSERT_TRUE(done.quickAnswerDeliveryAttempts);
    EXPECT_EQ(done.quickAnswerDeliveryAttempts->first().delivery.attemptID, earlier.attemptID);
    EXPECT_EQ(backend.requests().first().json().value("question"), "edited?");
}

TEST_F(QuickAnswerReanswerTest, AReaskEndsByHowItFailed) {
    using Stage = QuickAnswerDeliveryRecord::Stage;
    const struct {
        const char* name;
        std::optional<QString> answerModel;
        QList<FakeBackend::Reply> replies;
        Stage stage;
        QString answer;
        bool sent;
    } cases[] = {
        {"provider switched off",
         QStringLiteral("claude:sonnet"),
         {},
         Stage::failed,
         QStringLiteral("old answer"),
         false},
        {"connection lost before the backend took it",
         std::nullopt,
         {FakeBackend::Reply::drop(), FakeBackend::Reply::drop()},
         Stage::unconfirmed,
         QStringLiteral("old answer"),
         true},
        {"failure after the backend answered",
         std::nullopt,
         {stream({"event: token\ndata: {\"text\":\"part\"}", "event: error\ndata: {\"message\":\"x\"}"})},
         Stage::failed,
         QStringLiteral("part"),
         true},
    };
    for (const auto& c : cases) {
        HistoryItem fresh = item;
        fresh.quickAnswerContextEnvelope->answerModel = c.answerModel;
        store->items.set({fresh});
        const qsizetype asked = backend.requests().size();
        script.append(c.replies);
        ASSERT_TRUE(readDone(manager->retryQuickAnswerItem(item.id, std::nullopt)));
        ASSERT_TRUE(runUntil([&] { return manager->qaTurn.quickAnswerRerunTask->isFinished(); })) << c.name;
        drainMain();
        const HistoryItem ended = stored();
        ASSERT_TRUE(ended.quickAnswerDelivery) << c.name;
        EXPECT_EQ(ended.quickAnswerDelivery->stage, c.stage) << c.name;
        ASSERT_TRUE(ended.quickAnswerDelivery->failure) << c.name;
        EXPECT_EQ(ended.answer, c.answer) << c.name;
        EXPECT_EQ(backend.requests().size() > asked, c.sent) << c.name;
        if (c.answerModel) {
            EXPECT_TRUE(ended.quickAnswerDelivery->failure->technicalMessage->contains(QStringLiteral("claude")));
        }
    }
}

TEST_F(QuickAnswerReanswerTest, CancellingAReaskWhileItStreamsRecordsItCancelledWithThePartialAnswer) {
    QList<FakeBackend::Chunk> chunks{{"event: token\ndata: {\"text\":\"so far\"}\n\n", std::chrono::milliseconds(0)},
                                     {"event: done\ndata: {}\n\n", std::chrono::milliseconds(5000)}};
    script.append(FakeBackend::Reply::eventStream(chunks));
    ASSERT_TRUE(readDone(manager->retryQuickAnswerItem(item.id, std::nullopt)));
    ASSERT_TRUE(test::waitUntil([&] { return !backend.requests().isEmpty(); }));
    // The first chunk arrives at once, the last only after 5 s: a second is room for a slow machine.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(1000));
    manager->qaTurn.quickAnswerRerunTask->cancel();
    ASSERT_TRUE(test::waitUntil([&] {
        drainMain();
        return QuickAnswerDeliveryRecord::isTerminal(stored().quickAnswerDelivery->stage);
    }));
    EXPECT_EQ(stored().quickAnswerDelivery->stage, QuickAnswerDeliveryRecord::Stage::cancelled);
    EXPECT_EQ(stored().answer, QStringLiteral("so far"));
}

} // namespace
} // namespace ostrel::test
