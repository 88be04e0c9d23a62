#include "recording/RecordingTestSupport.h"

#include "account/NamespaceHistory.h"
#include "history/HistoryItem.h"

namespace ostrel {
namespace {

class StubHistory : public NamespaceHistory {
public:
    void loadIndex() override {}
};

class ResultAttributionTest : public test::RecordingFixture {};

TEST_F(ResultAttributionTest, BelongsToTheCurrentHistoryAndCarriesTheTurnsProducts) {
    EXPECT_FALSE(manager->makeResultAttribution()) << "no signed-in context, no history store";

    auto store = std::make_shared<StubHistory>();
    manager->testHistoryStoreOverride = store;
    manager->testContextGenerationOverride = 7;
    manager->lastAudioWAV = QByteArray("RIFF");
    manager->recordingStartTime = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    manager->lastT4SessionId = QStringLiteral("t4");
    const std::optional<ResultAttribution> attribution = manager->makeResultAttribution();
    ASSERT_TRUE(attribution);
    EXPECT_EQ(attribution->historyStore, store);
    EXPECT_EQ(attribution->contextGeneration, 7u);
    EXPECT_EQ(attribution->audioWAV, QByteArray("RIFF"));
    EXPECT_EQ(attribution->recordingStartedAt, manager->recordingStartTime);
    EXPECT_EQ(attribution->t4SessionId, QStringLiteral("t4"));
    EXPECT_FALSE(attribution->qaContext);
}

TEST_F(ResultAttributionTest, AResultOfAnEarlierAccountGoesToItsHistoryWithoutTheCurrentTurnsContext) {
    const auto earlier = makeHistoryStore();
    manager->testContextGenerationOverride = 1;
    manager->recordingStartTime = clock->now();
    const std::optional<ResultAttribution> attribution = manager->makeResultAttribution(); // no context of its own
    ASSERT_TRUE(attribution);

    // Another account signs in and starts a Quick Answer of its own.
    const auto current = makeHistoryStore();
    manager->testContextGenerationOverride = 2;
    manager->isProcessing.set(true);
    QAContext context;
    context.selectedText = QStringLiteral("private text");
    manager->lastQAContext = context;
    manager->lastAudioWAV = QByteArray("RIFF of the current turn");

    BackendResult result;
    result.transcript = QStringLiteral("question");
    result.answer = QStringLiteral("answer");
    manager->presentTurnResult(RecordingMode::qa, result, attribution);
    ASSERT_TRUE(test::waitUntil([&] { return !earlier->items.get().isEmpty(); }));
    test::drainMain();
    EXPECT_TRUE(current->items.get().isEmpty());
    const HistoryItem item = earlier->items.get().front();
    EXPECT_EQ(item.answer, QStringLiteral("answer"));
    EXPECT_FALSE(item.selectedText) << "the current account's selection stays out of the other's history";
    EXPECT_FALSE(item.audioFilePath);
    EXPECT_TRUE(manager->isProcessing.get()) << "the current turn goes on";
    EXPECT_TRUE(manager->lastQAContext);
}

} // namespace
} // namespace ostrel
