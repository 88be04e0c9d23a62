#include "RecordingTestSupport.h"
#include "support/ui/FakeNotchIslandSources.h"

#include "backend/BackendResult.h"

namespace ostrel {
namespace {

using Activity = DictalineActivitySession;
using Outcome = AudioDiagnosticsPayload::Outcome;

class EndOfTurnTest : public test::RecordingFixture {
protected:
    FocusSnapshot target(const QString& bundle, const QString& hit = QStringLiteral("ax")) {
        return FocusSnapshot{"Target", bundle, true, hit};
    }
    // The dictation of `sessionID` is the one being processed.
    void processDictation(const QString& sessionID) {
        manager->activeTranscriptSessionID = sessionID;
        manager->recordingMode.set(RecordingMode::transcript);
        manager->isProcessing.set(true);
    }
};

TEST_F(EndOfTurnTest, DiagnosticsAreReportedOnceAndOnlyForSilentOrEmptyRecordings) {
    struct Case {
        float rmsMax;
        std::optional<QString> transcript;
        std::optional<Outcome> reported;
    };
    const Case cases[] = {
        {0.0f, QStringLiteral("words"), Outcome::silent},
        {0.1f, QStringLiteral(" \n\t "), Outcome::transcriptionEmpty},
        {0.1f, std::nullopt, Outcome::transcriptionEmpty},
        {0.1f, QStringLiteral("words"), std::nullopt},
    };
    for (const Case& c : cases) {
        reports.clear();
        manager->lastAudioDiagnosticsSnapshot =
            AudioDiagnosticsSnapshot::make(QStringLiteral("Mic"), 48000, 1, 2, c.rmsMax);
        BackendResult result;
        result.transcript = c.transcript;
        manager->reportEmptyTranscriptDiagnostics(result);
        manager->reportEmptyTranscriptDiagnostics(result); // the snapshot is gone after the first
        EXPECT_FALSE(manager->lastAudioDiagnosticsSnapshot);
        ASSERT_EQ(reports.size(), c.reported ? 1u : 0u) << c.rmsMax;
        if (c.reported) {
            EXPECT_EQ(reports[0].outcome, *c.reported);
            EXPECT_EQ(reports[0].inputDevice, "Mic");
        }
    }
}

TEST_F(EndOfTurnTest, DriftMonitorPublishesWhenFocusLeavesTheTarget) {
    processDictation(QStringLiteral("S"));
    desktop().launch("com.target", "Target");
    manager->startTranscriptDriftMonitor(target("com.target"), QStringLiteral("S"));
    advance(0.15);
    EXPECT_FALSE(manager->transcriptTargetDrifted.get());

    desktop().launch("com.other", "Other");
    advance(0.14);
    EXPECT_FALSE(manager->transcriptTargetDrifted.get()); // debounced
    advance(0.01);
    EXPECT_TRUE(manager->transcriptTargetDrifted.get());

    manager->stopTranscriptDriftMonitor();
    EXPECT_FALSE(manager->transcriptTargetDrifted.get());
    desktop().launch("com.third", "Third");
    advance(1.0);
    EXPECT_FALSE(manager->transcriptTargetDrifted.get());
    EXPECT_FALSE(manager->transcriptDelivery.transcriptDriftMonitoredSessionID);
}

TEST_F(EndOfTurnTest, DriftRefreshOnlyMarksTheDictationBeingProcessed) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"processing stopped", [&] { manager->isProcessing.set(false); }},
        {"a Quick Answer recording", [&] { manager->recordingMode.set(RecordingMode::qa); }},
        {"another session", [&] { manager->activeTranscriptSessionID = QStringLiteral("OTHER"); }},
        {"frontmost overridden to the target", [&] { manager->testFrontmostBundleIDOverride = "com.target"; }},
    };
    desktop().launch("com.target", "Target");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        processDictation(QStringLiteral("S"));
        manager->testFrontmostBundleIDOverride.reset();
        manager->startTranscriptDriftMonitor(target("com.target"), QStringLiteral("S"));
        advance(0.15);
        c.change();
        desktop().launch("com.other", "Other");
        advance(0.15);
        EXPECT_FALSE(manager->transcriptTargetDrifted.get());
        manager->stopTranscriptDriftMonitor();
        desktop().launch("com.target", "Target");
    }
    // The override also counts as the frontmost application when it differs.
    processDictation(QStringLiteral("S"));
    manager->testFrontmostBundleIDOverride = "com.elsewhere";
    manager->startTranscriptDriftMonitor(target("com.target"), QStringLiteral("S"));
    advance(0.15);
    EXPECT_TRUE(manager->transcriptTargetDrifted.get());
    manager->stopTranscriptDriftMonitor();
    manager->testFrontmostBundleIDOverride.reset();
}

TEST_F(EndOfTurnTest, DriftMonitorSkipsTargetsItCannotWatch) {
    struct Case {
        std::optional<FocusSnapshot> snapshot;
        std::optional<QString> session;
    };
    FocusSnapshot cannotInject = target("com.target");
    cannotInject.canInject = false;
    const Case cases[] = {
        {target("com.target", "gaze-delivery:window"), QStringLiteral("S")},
        {target("com.target", "surface-runtime:slot"), QStringLiteral("S")},
        {target(""), QStringLiteral("S")},
        {cannotInject, QStringLiteral("S")},
        {target("com.target"), std::nullopt},
        {std::nullopt, QStringLiteral("S")},
    };
    for (const Case& c : cases) {
        manager->startTranscriptDriftMonitor(c.snapshot, c.session);
        EXPECT_FALSE(manager->transcriptDelivery.transcriptDriftMonitoredSessionID);
        desktop().launch("com.elsewhere", "Elsewhere");
        advance(0.2);
        EXPECT_FALSE(manager->transcriptTargetDrifted.get());
    }
}

TEST_F(EndOfTurnTest, TheCurrentSessionCheckFailsAfterACancelOfProcessing) {
    manager->beginTranscriptSession(false);
    const QString id = *manager->activeTranscriptSessionID;
    manager->recordingMode.set(RecordingMode::transcript);
    manager->isProcessing.set(true);
    EXPECT_TRUE(manager->isCurrentTranscriptSession(id));
    EXPECT_FALSE(manager->isCurrentTranscriptSession("OTHER"));
    manager->processingCancelled = true;
    EXPECT_FALSE(manager->isCurrentTranscriptSession(id));
    manager->processingCancelled = false;
    manager->recordingMode.set(RecordingMode::qa);
    EXPECT_FALSE(manager->isCurrentTranscriptSession(id));
}

TEST_F(EndOfTurnTest, AbandoningASilentTurnLeavesTheManagerIdle) {
    for (const bool practice : {false, true}) {
        widgets.hideErrorHint();
        reports.clear();
        manager->beginTranscriptSession(false);
        const QString id = *manager->activeTranscriptSessionID;
        activity->apply(Activity::RecordingStarted{id});
        manager->recordingMode.set(RecordingMode::transcript);
        manager->isProcessing.set(true);
        manager->recordingStartTime = clock->now();
        manager->lastAudioWAV = QByteArray("RIFF");
        manager->screenshots.pendingQAScreenshotCaptureCount = 2;
        manager->activePracticeTranscriptSession = practice;
        manager->audioTapLock->withLock([](RecordingStateManager::AudioTapState& s) {
            s.chunks.push_back(std::make_shared<const AudioBuffer>());
            s.acceptedAudioFrameCount = 1024;
        });
        manager->lastAudioDiagnosticsSnapshot = AudioDiagnosticsSnapshot::make(std::nullopt, 48000, 1, 1, 0.0f);
        widgets.showProcessingWidget(RecordingMode::prompt, id);
        island.setSources(std::make_shared<test::FakeNotchIslandSources>());
        island.present(NotchIslandController::Mode::dictaline, id, std::nullopt);
        ASSERT_TRUE(island.hasPanel());
        frames.startTurn();
        frames.append(DictalineFrame{});
        const quint64 generation = tap().generation;

        manager->resetTurnProgress(id, practice);
        EXPECT_FALSE(manager->isProcessing.get());
        EXPECT_EQ(manager->recordingMode.get(), std::nullopt);
        EXPECT_FALSE(manager->recordingStartTime);
        EXPECT_FALSE(manager->lastAudioWAV);
        EXPECT_EQ(manager->screenshots.pendingQAScreenshotCaptureCount, 0);
        const auto s = tap();
        EXPECT_EQ(s.generation, generation + 1);
        EXPECT_TRUE(s.chunks.empty());
        EXPECT_EQ(s.acceptedAudioFrameCount, 0);
        EXPECT_FALSE(widgets.transientWidgetKind());
        EXPECT_FALSE(island.hasPanel());
        EXPECT_TRUE(frames.frames().isEmpty());
        EXPECT_FALSE(frames.active());
        EXPECT_EQ(endedSessions.last(), id);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].outcome, Outcome::silent);
        EXPECT_EQ(activity->snapshot.get().phase, Activity::Phase::idle);
        if (practice) {
            EXPECT_FALSE(widgets.errorHint());
            EXPECT_EQ(manager->practiceTranscriptStatus.get(), PracticeTranscriptStatus::noSpeech);
            EXPECT_FALSE(manager->activePracticeTranscriptSession);
        } else {
            ASSERT_TRUE(widgets.errorHint());
            EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::noSpeech);
        }
    }
}

} // namespace
} // namespace ostrel

#include "support/runtime/AsyncTestSupport.h"

namespace ostrel {
namespace {

class AnnotatedHandoffTest : public test::RecordingFixture {
protected:
    QString processingDictation() {
        manager->beginTranscriptSession(false);
        manager->recordingMode.set(RecordingMode::transcript);
        manager->isProcessing.set(true);
        return *manager->activeTranscriptSessionID;
    }
    bool runHandoff(const QUuid& id, const QString& session) {
        auto run = test::startTask([&] { return manager->runAnnotatedSubmissionHandoff(id, session, false); });
        EXPECT_TRUE(run->waitFinished());
        run->rethrow();
        return run->value.value_or(false);
    }
};

TEST_F(AnnotatedHandoffTest, GoesOnOnlyForTheCurrentSessionAndFinishesOtherwise) {
    const QString session = processingDictation();
    const QUuid id = QUuid::createUuid();
    manager->transcriptDelivery.transcriptSubmissionHandoffID = id;
    manager->transcriptDelivery.transcriptSubmissionHandoffTask = spawn([]() -> QCoro::Task<void> { co_return; });
    EXPECT_TRUE(runHandoff(id, session));
    EXPECT_EQ(manager->transcriptDelivery.transcriptSubmissionHandoffID, id); // the submission continues with it

    manager->processingCancelled = true;
    EXPECT_FALSE(runHandoff(id, session));
    EXPECT_FALSE(manager->transcriptDelivery.transcriptSubmissionHandoffID);
    EXPECT_FALSE(manager->transcriptDelivery.transcriptSubmissionHandoffTask);
}

TEST_F(AnnotatedHandoffTest, AnotherHandoffsEndLeavesTheCurrentOne) {
    processingDictation();
    const QUuid current = QUuid::createUuid();
    manager->transcriptDelivery.transcriptSubmissionHandoffID = current;
    EXPECT_FALSE(runHandoff(QUuid::createUuid(), "OLD-SESSION"));
    EXPECT_EQ(manager->transcriptDelivery.transcriptSubmissionHandoffID, current);
}

} // namespace
} // namespace ostrel
