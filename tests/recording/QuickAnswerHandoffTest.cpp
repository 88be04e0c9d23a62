#include "RecordingTestSupport.h"

#include "backend/BackendResult.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"

namespace ostrel::test {
namespace {

// A released Quick Answer turn whose hand-off runs against a scripted request.
class QuickAnswerHandoffTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        RecordingStateManager::Dependencies deps = dependencies();
        deps.askQuickAnswer = [this](QByteArray, QAContext context, CancellationToken) -> QCoro::Task<BackendResult> {
            asked << context;
            co_return BackendResult{};
        };
        manager = std::make_unique<RecordingStateManager>(deps);
        destinations().resetSelection();
        manager->recordingMode.set(RecordingMode::qa);
        manager->isProcessing.set(true);
        manager->lastAudioWAV = QByteArray("RIFF");
        manager->screenshots.acceptsQAScreenshotPaths = true;
    }
    static QuickAnswerDestinationCoordinator& destinations() { return QuickAnswerDestinationCoordinator::shared(); }
    void handOff() {
        manager->qaTurn.quickAnswerTask = spawn([m = manager.get(), d = manager->captureDestinationSnapshot()]() {
            return m->runQuickAnswerReleaseHandoff(d, {});
        });
        drainMain();
    }
    QList<QAContext> asked;
};

TEST_F(QuickAnswerHandoffTest, WithNoScreenshotInFlightTheQuestionGoesAtOnce) {
    const int generation = manager->screenshots.qaScreenshotCaptureGeneration;
    handOff();
    drainMain();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(manager->screenshots.qaScreenshotCaptureGeneration, generation + 1);
    EXPECT_FALSE(manager->screenshots.acceptsQAScreenshotPaths);
    EXPECT_TRUE(manager->lastQAContext);
}

TEST_F(QuickAnswerHandoffTest, AScreenshotThatNeverFinishesHoldsTheQuestionForFourSeconds) {
    manager->screenshots.pendingQAScreenshotCaptureCount = 1;
    handOff();
    advance(3.9);
    drainMain();
    EXPECT_TRUE(asked.isEmpty());
    advance(0.2);
    drainMain();
    EXPECT_EQ(asked.size(), 1);
}

TEST_F(QuickAnswerHandoffTest, ANewScreenshotGenerationEndsTheWaitAtOnce) {
    manager->screenshots.pendingQAScreenshotCaptureCount = 1;
    handOff();
    ++manager->screenshots.qaScreenshotCaptureGeneration;
    advance(0.05);
    drainMain();
    EXPECT_EQ(asked.size(), 1);
}

TEST_F(QuickAnswerHandoffTest, ANewDestinationRoundStopsTheHandOff) {
    manager->screenshots.pendingQAScreenshotCaptureCount = 1;
    handOff();
    destinations().resetSelection();
    advance(4.1);
    drainMain();
    EXPECT_TRUE(asked.isEmpty());
    // The round that made it stale owns the processing surface.
    EXPECT_TRUE(manager->isProcessing.get());
}

TEST_F(QuickAnswerHandoffTest, ACancelledHandOffStopsWaitingWithoutPolling) {
    manager->screenshots.pendingQAScreenshotCaptureCount = 1;
    handOff();
    EXPECT_TRUE(manager->cancelProcessing());
    advance(5.0);
    drainMain();
    EXPECT_TRUE(asked.isEmpty());
}

} // namespace
} // namespace ostrel::test

namespace ostrel::test {
namespace {

TEST_F(QuickAnswerHandoffTest, ARefusedRouteIsNeverSentWhateverConversationItsBlockNames) {
    // No conversation is current, so the block holds no conversation id at all.
    ASSERT_TRUE(QuickAnswerAttentionController::shared().qaConversationID().isEmpty());
    QStringList hints;
    destinations().showHint = [&](const QString& text, double duration) {
        hints << text;
        EXPECT_EQ(duration, 4.0);
    };
    // Cursor is never offered, so the menu cannot commit it: the turn is given it directly.
    QuickAnswerDestinationSelectionState state = destinations().state.get();
    state.committed = QuickAnswerDestination::newConversation(QuickAnswerProviderID::cursor);
    destinations().state.set(state);
    destinations().freezeForSubmission();
    handOff();
    drainMain();
    EXPECT_TRUE(asked.isEmpty());
    ASSERT_TRUE(destinations().lastRouteBlock);
    EXPECT_EQ(*destinations().lastRouteBlock, QuickAnswerRouteBlock::providerDisabled(QuickAnswerProviderID::cursor));
    EXPECT_FALSE(destinations().blockedConversationID);
    EXPECT_EQ(hints, QStringList{"Cursor is switched off, so nothing was sent."});
    EXPECT_FALSE(manager->isProcessing.get()) << "the turn ends";
    destinations().showHint = nullptr;
}

} // namespace
} // namespace ostrel::test
