#include "RecordingTestSupport.h"

#include "backend/BackendResult.h"
#include "gaze/GazeSampleStore.h"
#include "gaze/GazeSidecarClient.h"
#include "quickanswer/QuickAnswerDestinationCoordinator.h"
#include "runtime/ServiceRegistry.h"
#include "support/gaze/StandInGazeCompanion.h"

namespace ostrel::test {
namespace {

using Activity = DictalineActivitySession;

// Released recordings with a scripted speech check and scripted hand-off bodies.
class StopRecordingTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        deps = dependencies();
        deps.containsSpeech = [this](const std::vector<RecordingStateManager::AudioChunk>&, float) { return speech; };
        deps.askQuickAnswer = [this](QByteArray wav, QAContext context,
                                     CancellationToken) -> QCoro::Task<BackendResult> {
            asked << std::pair(wav, context);
            co_await clock->sleep(std::chrono::seconds(1));
            BackendResult result;
            result.transcript = QStringLiteral("What is due?");
            result.answer = QStringLiteral("The invoice.");
            co_return result;
        };
        const auto body = [this](const char* name) {
            return [this, name](QPointer<RecordingStateManager> m, QUuid id, QString) -> QCoro::Task<void> {
                handoffs << QString::fromLatin1(name);
                if (m) m->finishSubmissionHandoff(id);
                co_return;
            };
        };
        deps.liveTranscriptSubmission = body("live");
        deps.materialsOnlySubmission = body("materials");
        manager = std::make_unique<RecordingStateManager>(deps);
    }
    void record(RecordingMode mode) {
        manager->startRecording(mode);
        ASSERT_TRUE(manager->isRecording.get());
        feed(constant(0.2f, 4800));
    }

    RecordingStateManager::Dependencies deps;
    bool speech = false;
    QList<std::pair<QByteArray, QAContext>> asked;
    QStringList handoffs;
};

TEST_F(StopRecordingTest, ASecondReleaseDoesNothing) {
    record(RecordingMode::prompt);
    manager->cancelRecording();
    widgets.hideErrorHint();
    manager->stopRecording();
    EXPECT_FALSE(widgets.errorHint());
    EXPECT_FALSE(manager->isProcessing.get());
}

TEST_F(StopRecordingTest, ASilentTurnIsAbandonedWithANotice) {
    record(RecordingMode::qa);
    const int generation = manager->screenshots.qaScreenshotCaptureGeneration;
    manager->stopRecording();
    EXPECT_FALSE(manager->isRecording.get());
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_EQ(manager->recordingMode.get(), std::nullopt);
    EXPECT_FALSE(manager->recordingStartTime);
    EXPECT_FALSE(manager->qaTurn.qaZoteroTurnEndEpochMs);
    EXPECT_EQ(manager->qaTurn.qaZoteroLaneFrozenSnapshot, ZoteroContextResponse{});
    EXPECT_EQ(manager->screenshots.qaScreenshotCaptureGeneration, generation + 1);
    EXPECT_TRUE(tap().chunks.empty());
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::noSpeech);
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::recordingStart);
    EXPECT_FALSE(widgets.errorHint()->primaryAction);
    // The empty turn's audio diagnostics are sent once.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, AudioDiagnosticsPayload::Outcome::transcriptionEmpty);
}

TEST_F(StopRecordingTest, ASilentPracticeTurnEndsWithoutANotice) {
    manager->practiceTranscriptEnabled = true;
    record(RecordingMode::transcript);
    manager->stopRecording();
    EXPECT_EQ(manager->practiceTranscriptStatus.get(), PracticeTranscriptStatus::noSpeech);
    EXPECT_FALSE(manager->activePracticeTranscriptSession);
    EXPECT_FALSE(widgets.errorHint());
    EXPECT_TRUE(handoffs.isEmpty());
}

TEST_F(StopRecordingTest, ASilentDictationWithMaterialsGoesOnWithoutAudio) {
    defaults->setBool(QStringLiteral("settings.beta.enhancedVoiceInput"), true);
    record(RecordingMode::transcript);
    const QString session = *manager->activeTranscriptSessionID;
    manager->materialSession.dictalineSessionCoordinator.commitMaterial(
        DLMaterial{QUuid::createUuid(), 0.5, std::nullopt, DLMaterialType::selectedText(QStringLiteral("note"))},
        session);
    manager->stopRecording();
    EXPECT_TRUE(manager->isProcessing.get());
    EXPECT_EQ(manager->recordingMode.get(), RecordingMode::transcript);
    EXPECT_FALSE(manager->lastAudioWAV);
    EXPECT_EQ(activity->snapshot.get().phase, Activity::Phase::processing);
    drainMain();
    EXPECT_EQ(handoffs, QStringList{QStringLiteral("materials")});
}

// The press begins readying the speech check; a release that comes first stays stopping (the
// hotkeys wait) with the GUI thread free, and checks and hands off once the check is ready. The
// press's hold on the check's model lasts as long as its recording, stopped or cancelled.
TEST_F(StopRecordingTest, AReleaseBeforeTheSpeechCheckIsReadyGoesOnOnceItIs) {
    speech = true;
    bool ready = false;
    int prepared = 0;
    int checks = 0;
    deps.containsSpeech = [&](const std::vector<RecordingStateManager::AudioChunk>& chunks, float) {
        EXPECT_TRUE(ready);
        EXPECT_FALSE(chunks.empty());
        ++checks;
        return speech;
    };
    std::weak_ptr<void> hold;
    deps.prepareSpeechCheck = [&] {
        ++prepared;
        auto made = std::make_shared<int>(0);
        hold = made;
        return std::shared_ptr<void>(made);
    };
    deps.speechCheckReady = [&] { return ready; };
    deps.awaitSpeechCheck = [&]() -> QCoro::Task<void> {
        co_await clock->sleep(std::chrono::milliseconds(300));
        ready = true;
    };
    manager = std::make_unique<RecordingStateManager>(deps);
    record(RecordingMode::transcript);
    EXPECT_EQ(prepared, 1);
    EXPECT_FALSE(hold.expired());

    manager->stopRecording();
    drainMain();
    EXPECT_TRUE(hold.expired());
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(manager->isRecording.get());
    EXPECT_TRUE(manager->isStoppingRecording.get());
    EXPECT_TRUE(manager->isProcessing.get());           // so an Escape cancels it
    manager->startRecording(RecordingMode::transcript); // the hotkeys would not; nor does the manager
    EXPECT_FALSE(manager->isRecording.get());

    clock->advance(std::chrono::milliseconds(300));
    drainMain();
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(manager->isStoppingRecording.get());
    EXPECT_TRUE(manager->isProcessing.get());
    ASSERT_TRUE(manager->lastAudioWAV);
    EXPECT_EQ(handoffs, QStringList{QStringLiteral("live")});

    // Ready now: the next release checks at once.
    manager->cancelProcessing();
    record(RecordingMode::transcript);
    manager->stopRecording();
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(prepared, 2);

    manager->cancelProcessing();
    record(RecordingMode::transcript);
    EXPECT_FALSE(hold.expired());
    manager->cancelRecording();
    drainMain();
    EXPECT_TRUE(hold.expired());
}

// A cancel (Escape) while the release waits for the speech check ends the turn, and a manager
// gone meanwhile ends the wait quietly: the check never runs.
TEST_F(StopRecordingTest, ACancelOrAnEndWhileTheReleaseWaitsForTheSpeechCheck) {
    int checks = 0;
    deps.containsSpeech = [&](const std::vector<RecordingStateManager::AudioChunk>&, float) { return ++checks, true; };
    deps.speechCheckReady = [] { return false; };
    deps.awaitSpeechCheck = [&]() -> QCoro::Task<void> { co_await clock->sleep(std::chrono::milliseconds(300)); };
    manager = std::make_unique<RecordingStateManager>(deps);
    record(RecordingMode::transcript);
    manager->stopRecording();
    EXPECT_TRUE(manager->cancelProcessing());
    clock->advance(std::chrono::milliseconds(300));
    drainMain();
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_FALSE(manager->isStoppingRecording.get());
    EXPECT_EQ(manager->recordingMode.get(), std::nullopt);
    EXPECT_TRUE(handoffs.isEmpty());

    record(RecordingMode::transcript);
    manager->stopRecording();
    manager.reset();
    clock->advance(std::chrono::milliseconds(300));
    drainMain();
    EXPECT_EQ(checks, 0);
}

TEST_F(StopRecordingTest, ASpokenDictationIsHandedToTheUploadWithItsWAV) {
    speech = true;
    record(RecordingMode::transcript);
    manager->stopRecording();
    EXPECT_TRUE(manager->isProcessing.get());
    ASSERT_TRUE(manager->lastAudioWAV);
    EXPECT_TRUE(manager->lastAudioWAV->startsWith("RIFF"));
    EXPECT_EQ(widgets.processingWindowOwnerSessionID(), manager->activeTranscriptSessionID);
    drainMain();
    EXPECT_EQ(handoffs, QStringList{QStringLiteral("live")});
}

TEST_F(StopRecordingTest, ASpokenQuickAnswerIsAskedWithItsContextAndItsAnswerShown) {
    speech = true;
    QuickAnswerDestinationCoordinator::shared().resetSelection();
    record(RecordingMode::qa);
    manager->stopRecording();
    EXPECT_TRUE(manager->isProcessing.get());
    ASSERT_TRUE(manager->processingTurnID);
    drainMain();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].first, *manager->lastAudioWAV);
    EXPECT_FALSE(manager->screenshots.acceptsQAScreenshotPaths);
    advance(1.0);
    waitUntil([&] {
        drainMain();
        return !manager->isProcessing.get();
    });
    EXPECT_EQ(manager->recordingMode.get(), std::nullopt);
    EXPECT_FALSE(manager->processingTurnID);
}

TEST_F(StopRecordingTest, AQuickAnswerCancelledWhileAskedNeverComesBack) {
    speech = true;
    record(RecordingMode::qa);
    manager->stopRecording();
    drainMain();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(manager->cancelProcessing());
    // The next turn is recording when the cancelled answer arrives.
    speech = false;
    record(RecordingMode::qa);
    advance(1.0);
    drainMain();
    EXPECT_TRUE(manager->isRecording.get());
    EXPECT_EQ(manager->recordingMode.get(), RecordingMode::qa);
    EXPECT_TRUE(widgets.resultWindows().isEmpty());
}

} // namespace
} // namespace ostrel::test

namespace ostrel::test {
namespace {

TEST_F(StopRecordingTest, AGazeDirectedReleaseTargetsTheWindowLookedAt) {
    const Screen main = *desktop().screens().begin();
    const qint64 looked = desktop().launch(QStringLiteral("com.example.looked"), QStringLiteral("Looked"), false);
    const CGRect frame(main.frame.origin.x + 100, main.frame.origin.y + 100, 600, 400);
    desktop().addTextField(desktop().windowElement(desktop().addWindow(looked, frame, QStringLiteral("Looked"))),
                           CGRect(frame.origin.x + 20, frame.origin.y + 20, 300, 40));
    const CGPoint norm{(frame.origin.x + 300 - main.frame.origin.x) / main.frame.size.width,
                       (frame.origin.y + 200 - main.frame.origin.y) / main.frame.size.height};
    // The companion streams the point looked at over the real link.
    StandInGazeCompanion companion;
    companion.script.points = {norm};
    auto client = std::make_shared<GazeSidecarClient>(
        GazeSidecarClient::Options{QStringLiteral("127.0.0.1"), companion.port(), true});
    ServiceRegistry::instance().install<GazeSidecarClient>(client);
    speech = true;
    record(RecordingMode::transcript);
    ASSERT_TRUE(waitUntil([&] { return companion.samplesSent() >= 5 && client->lastSampleAt.get().has_value(); }));
    EXPECT_TRUE(waitUntil(
        [&] { return GazeSampleStore::shared().trackingSampleCount({}, 3) == 3 && client->isReceivingGaze(); }));
    manager->stopRecording();
    ASSERT_TRUE(manager->focusSnapshot);
    EXPECT_TRUE(manager->focusSnapshot->isGazeDirected());
    EXPECT_EQ(manager->focusSnapshot->targetAppPID, looked);
    EXPECT_EQ(manager->targetSelection.focusOutcome(), GazeFocusOutcome::attempted());
    gaze.cancel(std::nullopt);
    client->disconnect();
}

} // namespace
} // namespace ostrel::test
