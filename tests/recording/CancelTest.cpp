#include "RecordingTestSupport.h"

#include "capture/SelectionCaptureCoordinator.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"

namespace ostrel::test {
namespace {

using Activity = DictalineActivitySession;

class CancelTest : public RecordingFixture {
protected:
    void start(RecordingMode mode) {
        manager->startRecording(mode);
        ASSERT_TRUE(manager->isRecording.get());
    }
    // A released turn waiting for its result.
    void release(RecordingMode mode) {
        start(mode);
        manager->stopRecordingTimer();
        manager->stopAudioEngine();
        manager->isRecording.set(false);
        manager->isProcessing.set(true);
    }
};

TEST_F(CancelTest, ADictationShowsItsCancelBrieflyAndTellsTheBackend) {
    start(RecordingMode::transcript);
    const QString session = *manager->activeTranscriptSessionID;
    manager->cancelRecording();
    EXPECT_FALSE(manager->isRecording.get());
    EXPECT_EQ(manager->recordingMode.get(), std::nullopt);
    EXPECT_FALSE(manager->activeTranscriptSessionID);
    EXPECT_FALSE(manager->recordingStartTime);
    EXPECT_FALSE(SelectionCaptureCoordinator::shared().isTracking());
    EXPECT_EQ(endedSessions, QStringList{session});
    EXPECT_EQ(activity->snapshot.get().phase, Activity::Phase::cancelled);
    EXPECT_EQ(widgets.processingWindowOwnerSessionID(), session);
    advance(0.69);
    EXPECT_EQ(widgets.processingWindowOwnerSessionID(), session);
    advance(0.02);
    EXPECT_EQ(widgets.processingWindowOwnerSessionID(), std::nullopt);
    EXPECT_EQ(activity->snapshot.get().phase, Activity::Phase::idle);
}

TEST_F(CancelTest, WithoutTheProgressDisplayEverySurfaceGoesAtOnce) {
    defaults->setBool(QStringLiteral("settings.beta.dictalineProgressUI"), false);
    start(RecordingMode::transcript);
    manager->cancelRecording();
    EXPECT_EQ(widgets.transientWidgetKind(), std::nullopt);
    EXPECT_EQ(widgets.processingWindowOwnerSessionID(), std::nullopt);
    EXPECT_EQ(activity->snapshot.get().phase, Activity::Phase::idle);
}

TEST_F(CancelTest, PracticeAndQuickAnswerTurns) {
    manager->practiceTranscriptEnabled = true;
    start(RecordingMode::transcript);
    manager->cancelRecording();
    EXPECT_EQ(manager->practiceTranscriptStatus.get(), PracticeTranscriptStatus::cancelled);
    EXPECT_FALSE(manager->activePracticeTranscriptSession);
    EXPECT_NE(activity->snapshot.get().phase, Activity::Phase::cancelled);

    manager->practiceTranscriptEnabled = false;
    endedSessions.clear();
    start(RecordingMode::qa);
    const int generation = manager->screenshots.qaScreenshotCaptureGeneration;
    const auto round = QuickAnswerDestinationCoordinator::shared().state->turnToken;
    manager->cancelRecording();
    EXPECT_NE(QuickAnswerDestinationCoordinator::shared().state->turnToken, round);
    EXPECT_TRUE(endedSessions.isEmpty());
    EXPECT_FALSE(manager->screenshots.acceptsQAScreenshotPaths);
    EXPECT_EQ(manager->screenshots.qaScreenshotCaptureGeneration, generation + 1);
}

// A recording whose hotkey turned out to be part of a shortcut ends without a trace, unless it
// has heard speech.
TEST_F(CancelTest, AnUnspokenRecordingIsAbandonedWithoutATrace) {
    bool speech = false;
    RecordingStateManager::Dependencies deps = dependencies();
    deps.containsSpeech = [&](const std::vector<RecordingStateManager::AudioChunk>&, float) { return speech; };
    manager = std::make_unique<RecordingStateManager>(deps);

    speech = true;
    start(RecordingMode::transcript);
    EXPECT_FALSE(manager->abandonUnspokenRecording());
    EXPECT_TRUE(manager->isRecording.get());
    manager->cancelRecording();
    advance(1.0);
    endedSessions.clear();

    speech = false;
    start(RecordingMode::transcript);
    const QString session = *manager->activeTranscriptSessionID;
    EXPECT_TRUE(manager->abandonUnspokenRecording());
    EXPECT_FALSE(manager->isRecording.get());
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_EQ(manager->recordingMode.get(), std::nullopt);
    EXPECT_FALSE(manager->activeTranscriptSessionID);
    EXPECT_EQ(endedSessions, QStringList{session});
    // No cancelled state, no notice, no surface left.
    EXPECT_EQ(activity->snapshot.get().phase, Activity::Phase::idle);
    EXPECT_EQ(widgets.processingWindowOwnerSessionID(), std::nullopt);
    EXPECT_EQ(widgets.transientWidgetKind(), std::nullopt);
    EXPECT_FALSE(widgets.errorHint());
    EXPECT_FALSE(manager->abandonUnspokenRecording()); // nothing runs now

    manager->practiceTranscriptEnabled = true;
    start(RecordingMode::transcript);
    EXPECT_TRUE(manager->abandonUnspokenRecording());
    EXPECT_EQ(manager->practiceTranscriptStatus.get(), PracticeTranscriptStatus::idle);
}

TEST_F(CancelTest, CancellingProcessingWithNothingProcessingChangesNothing) {
    start(RecordingMode::qa);
    EXPECT_FALSE(manager->cancelProcessing());
    EXPECT_FALSE(manager->processingCancelled);
    EXPECT_EQ(manager->recordingMode.get(), RecordingMode::qa);
    EXPECT_TRUE(manager->isRecording.get());
}

TEST_F(CancelTest, CancellingADictationsProcessingDropsItsHandOff) {
    release(RecordingMode::transcript);
    const QString session = *manager->activeTranscriptSessionID;
    manager->restartSubmissionTask([c = clock](QPointer<RecordingStateManager>, QUuid, QString) -> QCoro::Task<void> {
        co_await c->sleep(std::chrono::seconds(10));
    });
    ASSERT_TRUE(manager->transcriptDelivery.transcriptSubmissionHandoffTask);
    const auto handoff = *manager->transcriptDelivery.transcriptSubmissionHandoffTask;
    EXPECT_TRUE(manager->cancelProcessing());
    EXPECT_TRUE(handoff.isCancelled());
    EXPECT_TRUE(manager->processingCancelled);
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_FALSE(manager->transcriptDelivery.transcriptSubmissionHandoffTask);
    EXPECT_FALSE(manager->isCurrentTranscriptSession(session));
    EXPECT_EQ(endedSessions, QStringList{session});
    advance(11);
}

TEST_F(CancelTest, TheFullResetCancelsProcessingAndClearsPendingSelection) {
    release(RecordingMode::qa);
    manager->selectionTracking.pendingTranscriptSelectionSnapshot = SelectionSnapshot{QStringLiteral("x")};
    manager->selectionTracking.draggingGateStartTime = 3.0;
    manager->resetAllSessionState();
    EXPECT_TRUE(manager->processingCancelled);
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_FALSE(manager->selectionTracking.pendingTranscriptSelectionSnapshot);
    EXPECT_FALSE(manager->selectionTracking.draggingGateStartTime);
    ASSERT_TRUE(manager->selectionTracking.transcriptSelectionBaselineTracker);
    EXPECT_EQ(manager->selectionTracking.transcriptSelectionBaselineTracker->policy(),
              SelectionCapturePolicy::dictation());
    EXPECT_EQ(manager->practiceTranscriptStatus.get(), PracticeTranscriptStatus::idle);
}

} // namespace
} // namespace ostrel::test
