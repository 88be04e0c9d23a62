#include "RecordingTestSupport.h"

#include "promptbuilder/T4ContextTracker.h"

using namespace Qt::StringLiterals;

namespace ostrel {
namespace {

class StartRecordingTest : public test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        ServiceRegistry::instance().install<T4ContextTracker>(tracker);
        desktop().setMicrophoneAuthorization(AuthorizationStatus::authorized);
        desktop().launch("com.apple.Notes", "Notes");
    }
    void TearDown() override {
        desktop().setMicrophoneAuthorization(AuthorizationStatus::authorized); // the desktop outlives the test
        RecordingFixture::TearDown();
    }
    std::shared_ptr<T4ContextTracker> tracker = std::make_shared<T4ContextTracker>();
};

TEST_F(StartRecordingTest, EachModeSetsUpItsOwnTurn) {
    struct Case {
        RecordingMode mode;
        bool hasSession;
        bool framesActive;
        bool hasFocus;
        bool hasContextSession;
        bool acceptsQAScreenshots;
        bool promptCapture;
    };
    const Case cases[] = {
        {RecordingMode::transcript, true, true, true, true, false, false},
        {RecordingMode::qa, false, false, false, true, true, false},
        {RecordingMode::prompt, false, false, false, false, false, true},
    };
    defaults->setBool(QStringLiteral("dictaline.spatialAnnotations"), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        manager->lastAudioDiagnosticsSnapshot = AudioDiagnosticsSnapshot{};
        const int screenshotGeneration = manager->screenshots.qaScreenshotCaptureGeneration;
        const quint64 tapGeneration = tap().generation;
        manager->startRecording(c.mode);
        EXPECT_TRUE(manager->isRecording.get());
        EXPECT_EQ(manager->recordingMode.get(), c.mode);
        EXPECT_EQ(manager->recordingStartTime, clock->now());
        EXPECT_EQ(tap().generation, tapGeneration + 2);
        EXPECT_FALSE(manager->lastAudioDiagnosticsSnapshot);
        EXPECT_EQ(manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn,
                  c.mode == RecordingMode::transcript);
        // A spatial turn's annotation timeline starts on the tap's final generation.
        const auto& turn = manager->materialSession.dictalineSessionCoordinator.annotationTurn();
        EXPECT_EQ(turn != nullptr, c.mode == RecordingMode::transcript);
        if (turn) {
            EXPECT_EQ(turn->audioGeneration(), tap().generation);
        }
        EXPECT_EQ(manager->activeTranscriptSessionID.has_value(), c.hasSession);
        EXPECT_EQ(frames.active(), c.framesActive);
        EXPECT_EQ(manager->focusSnapshot.has_value(), c.hasFocus);
        EXPECT_EQ(manager->dictalineContextSessionID.has_value(), c.hasContextSession);
        EXPECT_EQ(manager->screenshots.acceptsQAScreenshotPaths, c.acceptsQAScreenshots);
        EXPECT_EQ(manager->screenshots.qaScreenshotCaptureGeneration,
                  screenshotGeneration + (c.acceptsQAScreenshots ? 2 : 1));
        EXPECT_EQ(tracker->isCapturing(), c.promptCapture);
        EXPECT_TRUE(manager->hasElapsedTimer);
        advance(0.3);
        EXPECT_EQ(manager->elapsedMs.get(), 300);
        manager->cancelRecording();
        manager->recordingMode.set(std::nullopt);
    }
}

TEST_F(StartRecordingTest, EachStartRecordsTheSelectionBaselineOfItsMode) {
    // A fresh manager already holds a dictation baseline and tracks selection intents.
    ASSERT_TRUE(manager->selectionTracking.transcriptSelectionBaselineTracker);
    EXPECT_EQ(manager->selectionTracking.transcriptSelectionBaselineTracker->policy(),
              SelectionCapturePolicy::dictation());
    EXPECT_TRUE(manager->selectionTracking.transcriptSelectionTrackerActive);

    struct Case {
        RecordingMode mode;
        SelectionCapturePolicy policy;
        bool windowKey;
    };
    const Case cases[] = {
        {RecordingMode::qa, SelectionCapturePolicy::quickAnswer(), true},
        {RecordingMode::transcript, SelectionCapturePolicy::dictation(), false},
        {RecordingMode::qa, SelectionCapturePolicy::quickAnswer(), true},
        {RecordingMode::prompt, SelectionCapturePolicy::dictation(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        advance(1.0); // each turn's baseline is its own, not the previous turn's
        manager->startRecording(c.mode);
        const auto& tracker = manager->selectionTracking.transcriptSelectionBaselineTracker;
        ASSERT_TRUE(tracker);
        EXPECT_EQ(tracker->policy(), c.policy);
        EXPECT_EQ(tracker->triggerAt(), manager->recordingStartTime);
        EXPECT_EQ(tracker->preselectionPhase().has_value(), c.windowKey);
        if (c.windowKey) {
            EXPECT_EQ(tracker->preselectionPhase()->windowKey, manager->frontmostWindowDescription());
        }
        manager->cancelRecording();
        manager->recordingMode.set(std::nullopt);
    }
}

TEST_F(StartRecordingTest, AQuickAnswersSelectionBaselineIsTheWindowInFrontNotItsProgram) {
    const qint64 editor = desktop().launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
    const quint32 first = desktop().addWindow(editor, CGRect(0, 0, 400, 300), QStringLiteral("Draft"));
    const quint32 second = desktop().addWindow(editor, CGRect(400, 0, 400, 300), QStringLiteral("Report"));
    desktop().focus(desktop().addTextField(desktop().windowElement(second), CGRect(410, 10, 200, 20)));
    const QString front = u"Editor — Report #"_s + QString::number(second);
    ASSERT_EQ(manager->frontmostWindowDescription(), front);

    manager->startRecording(RecordingMode::qa);
    auto& tracker = manager->selectionTracking.transcriptSelectionBaselineTracker;
    ASSERT_TRUE(tracker && tracker->preselectionPhase());
    EXPECT_EQ(tracker->preselectionPhase()->windowKey, u"Editor #"_s + QString::number(second));
    // Text already selected in the program's other window is that window's baseline; the window
    // in front takes its pre-trigger selection, under whatever title it has by then.
    const auto seen = [&](const QString& key, const QString& text) {
        return tracker->observe({key, text, SelectionObservationSource::ax, clock->now()});
    };
    EXPECT_EQ(seen(u"Editor — Draft #"_s + QString::number(first), u"old notes"_s),
              SelectionBaselineDecision::baseline);
    EXPECT_EQ(seen(u"Editor — Report (edited) #"_s + QString::number(second), u"the question"_s),
              SelectionBaselineDecision::commit);
    manager->cancelRecording();
}

TEST_F(StartRecordingTest, PressWhileATurnRunsChangesNothing) {
    manager->startRecording(RecordingMode::transcript);
    const auto session = manager->activeTranscriptSessionID;
    const auto generation = tap().generation;
    manager->startRecording(RecordingMode::qa);
    EXPECT_EQ(manager->recordingMode.get(), RecordingMode::transcript);
    EXPECT_EQ(manager->activeTranscriptSessionID, session);
    EXPECT_EQ(tap().generation, generation);

    manager->cancelRecording();
    manager->isProcessing.set(true);
    manager->startRecording(RecordingMode::qa);
    EXPECT_FALSE(manager->isRecording.get());
    EXPECT_EQ(manager->recordingMode.get(), std::nullopt);
}

TEST_F(StartRecordingTest, MicrophonePermissionThatIsNotGrantedStartsNothing) {
    desktop().setMicrophoneAuthorization(AuthorizationStatus::notDetermined);
    desktop().setMicrophoneRequestAnswer(true);
    manager->startRecording(RecordingMode::transcript);
    test::drainMain();
    EXPECT_FALSE(manager->isRecording.get()); // the answer does not start it
    EXPECT_FALSE(manager->recordingMode.get());
    EXPECT_FALSE(widgets.errorHint());

    desktop().setMicrophoneAuthorization(AuthorizationStatus::notDetermined);
    desktop().setMicrophoneRequestAnswer(false);
    manager->startRecording(RecordingMode::transcript);
    test::drainMain();
    EXPECT_FALSE(manager->isRecording.get());
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::micPermissionDenied);

    for (auto status : {AuthorizationStatus::denied, AuthorizationStatus::restricted}) {
        widgets.hideErrorHint();
        desktop().setMicrophoneAuthorization(status);
        manager->startRecording(RecordingMode::qa);
        test::drainMain();
        EXPECT_FALSE(manager->isRecording.get());
        ASSERT_TRUE(widgets.errorHint());
        EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::recordingStart);
    }
}

TEST_F(StartRecordingTest, PointingTurnOnlyForANonPracticeDictationWithPointingOn) {
    struct Case {
        const char* name;
        bool grounding;
        bool enhanced;
        bool practice;
        bool captureAvailable;
        bool pointing;
    };
    const Case cases[] = {
        {"on", true, true, false, true, true},
        {"grounding off", false, true, false, true, false},
        {"enhanced input off", true, false, false, true, false},
        {"practice", true, true, true, true, false},
        {"capture refused", true, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->setBool(QStringLiteral("dictaline.deixisGrounding"), c.grounding);
        defaults->setBool(QStringLiteral("settings.beta.enhancedVoiceInput"), c.enhanced);
        manager->practiceTranscriptEnabled = c.practice;
        // A Quick Answer turn still recording keeps the controller from the pointing capture.
        if (!c.captureAvailable) attention.beginQuickAnswerCapture();
        manager->startRecording(RecordingMode::transcript);
        ASSERT_EQ(manager->dictalineDeixisTurn != nullptr, c.pointing);
        if (c.pointing) {
            EXPECT_TRUE(manager->dictalineDeixisTurn->turnID().startsWith("dldx_"));
            EXPECT_EQ(attention.dictalineCaptureTurnID(), manager->dictalineDeixisTurn->turnID());
        }
        EXPECT_EQ(manager->practiceTranscriptStatus.get(),
                  c.practice ? PracticeTranscriptStatus::recording : PracticeTranscriptStatus::idle);
        manager->cancelRecording();
        manager->recordingMode.set(std::nullopt);
        manager->clearPracticeTranscript();
        attention.endQuickAnswerCapture();
    }
}

TEST_F(StartRecordingTest, StartFinishesAPendingScreenshotOfThePreviousTurnAndClosesItsSession) {
    manager->beginTranscriptSession(false);
    const QString old = *manager->activeTranscriptSessionID;
    const QUuid shot = QUuid::createUuid();
    manager->beginScreenshotCaptureOperation(shot, false);
    auto request = std::make_shared<ROIScreenshotCaptureRequest>();
    manager->attachRegionRequest(request, shot);

    manager->startRecording(RecordingMode::transcript);
    EXPECT_TRUE(manager->screenshots.pendingScreenshotCaptureOperations.isEmpty());
    EXPECT_TRUE(request->isCancelled());
    EXPECT_FALSE(SelectionCaptureCoordinator::shared().eventDrivenCaptureSuspended());
    EXPECT_NE(manager->activeTranscriptSessionID, old);
}

TEST_F(StartRecordingTest, ProgressModelHearsOfTheStartOnlyWithItsFlag) {
    for (bool progressUI : {false, true}) {
        defaults->setBool(QStringLiteral("settings.beta.dictalineProgressUI"), progressUI);
        manager->startRecording(RecordingMode::transcript);
        EXPECT_EQ(activity->snapshot.get().sessionID == manager->activeTranscriptSessionID, progressUI);
        manager->cancelRecording();
        manager->recordingMode.set(std::nullopt);
    }
}

} // namespace
} // namespace ostrel
