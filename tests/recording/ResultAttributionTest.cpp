#include "recording/RecordingTestSupport.h"

#include "account/NamespaceHistory.h"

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

} // namespace
} // namespace ostrel
