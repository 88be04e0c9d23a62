#include "RecordingTestSupport.h"

#include "backend/BackendResult.h"
#include "runtime/Text.h"

namespace ostrel {
namespace {

using Activity = DictalineActivitySession;

class SessionLifecycleTest : public test::RecordingFixture {
protected:
    void beginDictation() {
        manager->beginTranscriptSession(false);
        manager->recordingMode.set(RecordingMode::transcript);
        activity->apply(Activity::RecordingStarted{*manager->activeTranscriptSessionID});
        startRecording();
        feed(constant(0.2f, 1024));
    }
};

TEST_F(SessionLifecycleTest, BeginAndEndASession) {
    manager->transcriptReleaseTargetName.set(QStringLiteral("Notes"));
    manager->transcriptReleaseTargetPulse.set(3);
    manager->transcriptDeliveryFeedback.set(TranscriptDeliveryFeedback{"Sent", "checkmark", {}});
    manager->endActiveTranscriptSession(); // without a session it still clears the target lines
    EXPECT_EQ(manager->transcriptReleaseTargetName.get(), std::nullopt);
    EXPECT_EQ(manager->transcriptReleaseTargetPulse.get(), 0);
    EXPECT_EQ(manager->transcriptDeliveryFeedback.get(), std::nullopt);

    manager->materialSession.dictalineSessionCoordinator.beginSession("OLD");
    manager->materialSession.dictalineSessionCoordinator.commitMaterial(DLMaterial{QUuid::createUuid(), 0, {}, {}},
                                                                        "OLD");
    manager->beginTranscriptSession(true);
    const QString id = *manager->activeTranscriptSessionID;
    EXPECT_EQ(id, id.toUpper());
    EXPECT_FALSE(QUuid::fromString(id).isNull());
    EXPECT_EQ(manager->activeTranscriptSessionStartedAt, clock->now());
    EXPECT_TRUE(manager->activeTranscriptSessionIsRetry);
    EXPECT_EQ(manager->activeTranscriptTurn, (DictalineTurnID{id, 1}));
    EXPECT_TRUE(manager->dictalineMaterials.get().isEmpty());
    EXPECT_TRUE(manager->gazeDeliveryEnabledForTurn); // absent counts as on

    manager->endActiveTranscriptSession();
    EXPECT_FALSE(manager->activeTranscriptSessionID);
    EXPECT_FALSE(manager->activeTranscriptTurn);
    EXPECT_FALSE(manager->activeTranscriptSessionIsRetry);
}

TEST_F(SessionLifecycleTest, ANewSessionForgetsThatTheLastTurnsSpatialAudioFailedClosed) {
    struct Case {
        bool spatial;
        bool retry;
        bool sealKept;
    };
    const Case cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spatial << c.retry);
        manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = c.spatial;
        manager->spatialAnnotations.dictalineSpatialAudioMustFailClosed = true;
        manager->spatialAnnotations.lastDictalineAnnotationSeal = DictalineAnnotationSeal{1.0};
        manager->beginTranscriptSession(c.retry);
        EXPECT_FALSE(manager->spatialAnnotations.dictalineSpatialAudioMustFailClosed);
        EXPECT_EQ(manager->spatialAnnotations.lastDictalineAnnotationSeal.has_value(), c.sealKept);
    }
}

TEST_F(SessionLifecycleTest, OlderDeliveryStatesAreIgnored) {
    std::vector<quint64> published;
    manager->dictalineTurnState.subscribe(manager.get(), [&](const auto& s) { published.push_back(s.sequence); });
    for (quint64 sequence : {3, 2, 5}) {
        DictalineTurnDeliverySession::State state;
        state.sequence = sequence;
        manager->adoptTurnState(state);
    }
    EXPECT_EQ(published, (std::vector<quint64>{3, 5}));
    EXPECT_EQ(manager->transcriptDelivery.lastAdoptedTurnStateSequence, 5u);
}

TEST_F(SessionLifecycleTest, AStateAdoptedWhileAnOlderOneIsPublishedStaysPublished) {
    std::vector<quint64> seen;
    manager->dictalineTurnState.subscribe(manager.get(), [&](const auto& s) {
        seen.push_back(s.sequence);
        // An observer of state 1 hands over state 2, whose observer hands over state 3.
        if (s.sequence < 3) {
            DictalineTurnDeliverySession::State newer;
            newer.sequence = s.sequence + 1;
            manager->adoptTurnState(newer);
        }
    });
    DictalineTurnDeliverySession::State first;
    first.sequence = 1;
    manager->adoptTurnState(first);
    EXPECT_EQ(manager->dictalineTurnState.get().sequence, 3u);
    EXPECT_EQ(manager->transcriptDelivery.newestAdoptedTurnState->sequence, 3u);
    EXPECT_EQ(seen.front(), 1u);
    EXPECT_EQ(seen.back(), 3u);
}

TEST_F(SessionLifecycleTest, OCRJobsAreCancelledPerSession) {
    auto job = [](const QString& session) {
        // The job's token is what cancelling reaches; the body itself has nothing to do.
        auto handle = spawn([]() -> QCoro::Task<void> { co_return; });
        return RecordingStateManager::DictalineOCRTaskState{QUuid::createUuid(), session, handle};
    };
    manager->materialSession.dictalineOCRTasks.insert("a", job("S1"));
    manager->materialSession.dictalineOCRTasks.insert("b", job("S2"));
    manager->materialSession.dictalineOCRTasks.insert("c", job("S1"));
    const auto other = manager->materialSession.dictalineOCRTasks.value("b");
    manager->cancelOCRTasks(QStringLiteral("S1"));
    EXPECT_EQ(manager->materialSession.dictalineOCRTasks.keys(), QList<QString>{"b"});
    EXPECT_FALSE(other.task->isCancelled());
    manager->cancelOCRTasks(std::nullopt);
    EXPECT_TRUE(manager->materialSession.dictalineOCRTasks.isEmpty());
    EXPECT_TRUE(other.task->isCancelled());
}

TEST_F(SessionLifecycleTest, ResetAllCancelsARecordingFirstAndLeavesThePracticeBoxIdle) {
    beginDictation();
    manager->practiceTranscriptStatus.set(PracticeTranscriptStatus::processing);
    manager->practiceTranscriptErrorMessage.set(QStringLiteral("boom"));
    manager->screenshots.pendingScreenshotPaths = {"/tmp/a.png"};
    manager->dictalineCapturePulse.set(4);
    const int generation = manager->screenshots.qaScreenshotCaptureGeneration;

    manager->resetAllSessionState();
    EXPECT_FALSE(manager->isRecording.get());
    EXPECT_EQ(activity->snapshot.get().phase, Activity::Phase::cancelled);
    EXPECT_EQ(manager->practiceTranscriptStatus.get(), PracticeTranscriptStatus::idle);
    EXPECT_EQ(manager->practiceTranscriptErrorMessage.get(), std::nullopt);
    EXPECT_TRUE(manager->screenshots.pendingScreenshotPaths.isEmpty());
    EXPECT_EQ(manager->dictalineCapturePulse.get(), 0);
    // Raised by the cancel of the recording and again by the reset.
    EXPECT_EQ(manager->screenshots.qaScreenshotCaptureGeneration, generation + 2);
    EXPECT_TRUE(manager->dictalineMaterials.get().isEmpty());
}

TEST_F(SessionLifecycleTest, TheElapsedTimerTicksEveryTenthOfASecond) {
    beginDictation();
    manager->materialSession.dictalineSessionCoordinator.commitMaterial(
        DLMaterial{QUuid::createUuid(), 0, {}, DLMaterialType::screenshot("/a.png")},
        *manager->activeTranscriptSessionID);
    manager->materialSession.dictalineSessionCoordinator.commitMaterial(
        DLMaterial{QUuid::createUuid(), 0, {}, DLMaterialType::ocrText("t", "X")}, *manager->activeTranscriptSessionID);
    manager->startRecordingTimer(RecordingMode::transcript);
    advance(0.35);
    EXPECT_EQ(manager->elapsedMs.get(), 300);
    EXPECT_EQ(activity->snapshot.get().attachmentCount, 1); // OCR text does not count
    manager->stopRecordingTimer();
    advance(1.0);
    EXPECT_EQ(manager->elapsedMs.get(), 300);
}

TEST_F(SessionLifecycleTest, TheTranscriptCapStopsTheRecordingOnlyWithTheProgressUI) {
    struct Case {
        std::optional<bool> progressUI;
        RecordingMode mode;
        bool stops;
    };
    for (const Case c :
         {Case{std::nullopt, RecordingMode::transcript, true}, Case{true, RecordingMode::transcript, true},
          Case{false, RecordingMode::transcript, false}, Case{true, RecordingMode::qa, false}}) {
        if (c.progressUI)
            defaults->setBool(QStringLiteral("settings.beta.dictalineProgressUI"), *c.progressUI);
        else
            defaults->removeObject(QStringLiteral("settings.beta.dictalineProgressUI"));
        beginDictation();
        manager->elapsedMs.set(569800);
        manager->recordingTimerTick(c.mode);
        EXPECT_TRUE(manager->isRecording.get());
        // A Quick Answer timer never reports to the progress model.
        const auto countdown = activity->snapshot.get().remainingRecordingSeconds;
        EXPECT_EQ(countdown.has_value(), c.mode == RecordingMode::transcript && c.progressUI.value_or(true));
        manager->recordingTimerTick(c.mode);
        EXPECT_EQ(manager->isRecording.get(), !c.stops) << int(c.mode);
        manager->cancelRecording();
        manager->elapsedMs.set(0);
    }
}

TEST_F(SessionLifecycleTest, ARefusedMicrophoneShowsTheHintWithItsSettingsButton) {
    manager->handleMicrophoneAccessResult(true);
    EXPECT_FALSE(widgets.errorHint());
    manager->handleMicrophoneAccessResult(false);
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::micPermissionDenied);
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::recordingStart);
    ASSERT_TRUE(widgets.errorHint()->primaryAction);
    EXPECT_EQ(widgets.errorHint()->primaryAction->kind.value(), ErrorActionKind::Case::openSystemSettings);
}

} // namespace
} // namespace ostrel

#include "foundation/RecordingStateSource.h"

#include <thread>

namespace ostrel {
namespace {

class SharedManagerTest : public test::RecordingFixture {};

TEST_F(SharedManagerTest, DiagnosticsReadTheSharedManagersState) {
    EXPECT_FALSE(RecordingStateSource::shared().isRecording());
    RecordingStateManager& shared = RecordingStateManager::shared();
    EXPECT_EQ(&shared, &RecordingStateManager::shared());
    shared.recordingMode.set(RecordingMode::qa);
    shared.isRecording.set(true);
    EXPECT_TRUE(RecordingStateSource::shared().isRecording());
    EXPECT_EQ(RecordingStateSource::shared().recordingMode(), RecordingMode::qa);
    EXPECT_FALSE(RecordingStateSource::shared().isProcessing());
}

TEST_F(SharedManagerTest, EventsFromAnotherThreadApplyLaterOnTheGuiThread) {
    DictalineActivitySession::handle(Activity::RecordingStarted{"A"});
    EXPECT_EQ(DictalineActivitySession::shared().snapshot.get().sessionID, "A"); // at once on this thread
    std::thread([] { DictalineActivitySession::handle(Activity::Cancelled{"A"}); }).join();
    EXPECT_EQ(DictalineActivitySession::shared().snapshot.get().phase, Activity::Phase::recording);
    test::drainMain();
    EXPECT_EQ(DictalineActivitySession::shared().snapshot.get().phase, Activity::Phase::cancelled);
}

TEST_F(SharedManagerTest, AContextSnapshotIsKeptOnlyForTheRunningCollection) {
    DictalineContext context;
    const QUuid running = QUuid::createUuid();
    manager->applyContextSnapshot(context, running); // no collection running
    EXPECT_FALSE(manager->materialSession.dictalineContextSnapshot);
    manager->dictalineContextSessionID = running;
    manager->applyContextSnapshot(context, QUuid::createUuid());
    EXPECT_FALSE(manager->materialSession.dictalineContextSnapshot);
    manager->materialSession.inFlightDictalineRequestContext = context; // a request already took the context
    manager->applyContextSnapshot(context, running);
    EXPECT_FALSE(manager->materialSession.dictalineContextSnapshot);
    manager->materialSession.inFlightDictalineRequestContext.reset();
    manager->applyContextSnapshot(context, running);
    EXPECT_TRUE(manager->materialSession.dictalineContextSnapshot);
}

} // namespace
} // namespace ostrel
