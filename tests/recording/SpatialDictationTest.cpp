// A spatial dictation end to end on the simulated desktop: synthetic audio pushed into the tap,
// speech told from silence by loudness in place of the speech model, screenshots taken while
// speaking, and the release, drain, rebuild and seal of the turn's annotation time line.

#include "recording/RecordingTestSupport.h"

#include "platform/Platform.h"

#include <QFile>

namespace ostrel {
namespace {

using test::waitUntil;

class QuietRecognizer final : public TextRecognizer {
public:
    QCoro::Task<QString> recognizeText(QString) override { co_return QString(); }
    QCoro::Task<QString> recognizeImageData(QByteArray) override { co_return QString(); }
};

// The tap hands over 1024-frame buffers and the adapter classifies ten of them (just over
// 0.2 s at 48 kHz) at a time: audio pushed in whole batches is classified exactly as pushed.
constexpr qint64 batch = 10240;

class SpatialDictationTest : public test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        desktop().setMicrophoneAuthorization(AuthorizationStatus::authorized);
        desktop().setScreenRecordingAllowed(true);
        const qint64 pid = desktop().launch("com.apple.Notes", "Notes");
        desktop().addWindow(pid, CGRect{100, 100, 400, 300}, "Note");
        Platform::shared().devices().setTextRecognizer(std::make_shared<QuietRecognizer>());
        defaults->setBool(QStringLiteral("dictaline.spatialAnnotations"), true);
        auto deps = dependencies();
        deps.dictalineSpeechBatchClassifier = [](const std::vector<DictalineStreamingSpeechAdapter::Buffer>& buffers) {
            for (const auto& b : buffers)
                for (float sample : b->channels.front())
                    if (sample > 0.05f) return true;
            return false;
        };
        deps.containsSpeech = [](const std::vector<RecordingStateManager::AudioChunk>&, float rms) {
            return rms > 0.01f;
        };
        // The hand-off is the test's: it runs the drain and the seal itself.
        deps.liveTranscriptSubmission = [this](QPointer<RecordingStateManager>, QUuid, QString) -> QCoro::Task<void> {
            ++submissions;
            co_return;
        };
        deps.materialsOnlySubmission = deps.liveTranscriptSubmission;
        manager = std::make_unique<RecordingStateManager>(deps);
    }

    void begin() {
        manager->startRecording(RecordingMode::transcript);
        ASSERT_TRUE(manager->spatialAnnotations.dictalineStreamingSpeechAdapter);
        session = *manager->activeTranscriptSessionID;
    }
    // Audio into the tap without running the GUI thread's queue.
    void push(int batches, float level) { desktop().feedAudio(constant(level, batches * batch)); }
    // Every buffer accepted so far is classified and applied to the turn.
    void settle() {
        const auto adapter = manager->spatialAnnotations.dictalineStreamingSpeechAdapter;
        ASSERT_TRUE(adapter);
        auto done = std::make_shared<bool>(false);
        const qint64 frames = tap().generation == adapter->currentGeneration()
                                  ? tap().acceptedAudioFrameCount
                                  : turn()->projection().currentAudioOffset.frame;
        if (!adapter->flush(adapter->currentGeneration(), frames, [done](DictalineAudioPoint) { *done = true; }))
            return;
        ASSERT_TRUE(waitUntil([&] { return *done; }));
    }
    std::shared_ptr<DictalineAnnotationTurn> turn() const {
        return manager->materialSession.dictalineSessionCoordinator.annotationTurn();
    }
    QString screenshotFile() {
        const QString path = dir.filePath(QStringLiteral("shot-%1.png").arg(++shots));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("png");
        return path;
    }
    std::optional<QUuid> materialAt(qsizetype index) const {
        const auto& materials = manager->materialSession.dictalineSessionCoordinator.materials();
        if (index >= materials.size()) return std::nullopt;
        return materials[index].id;
    }
    bool failedClosed() const { return manager->spatialAnnotations.dictalineSpatialAudioMustFailClosed; }
    const QHash<QUuid, PendingDictalineScreenshotAnnotation>& pending() const {
        return manager->spatialAnnotations.pendingDictalineScreenshotAnnotations;
    }

    QString session;
    int submissions = 0;
    int shots = 0;
};

TEST_F(SpatialDictationTest, TurnsWithoutSpatialAnnotationsGetNoAdapterSinkOrBoundary) {
    defaults->setBool(QStringLiteral("dictaline.spatialAnnotations"), false);
    manager->startRecording(RecordingMode::transcript);
    EXPECT_FALSE(manager->spatialAnnotations.dictalineStreamingSpeechAdapter);
    EXPECT_FALSE(tap().dictalineSpeechSink);
    EXPECT_FALSE(turn());
    push(2, 0.3f);
    manager->stopRecording();
    EXPECT_FALSE(tap().dictalineAnnotationClosingBoundary);
    EXPECT_FALSE(manager->openDictalineScreenshotAnnotation(ScreenshotCaptureMode::region));
}

TEST_F(SpatialDictationTest, AScreenshotCommittedAfterReleaseIsPlacedAtTheReleasePointDrainedAndSealed) {
    begin();
    push(2, 0.3f);
    push(6, 0.0f); // a pause longer than the turn's silence threshold ends the first utterance
    settle();
    EXPECT_EQ(turn()->projection().globalSpeechRanges, (QList<DictalineAudioRange>{{0, 2 * batch}}))
        << "the tap's speech sink feeds the turn";
    const qint64 pressedAt = tap().acceptedAudioFrameCount;

    manager->handleScreenshotHotkey(true);
    ASSERT_EQ(pending().size(), 1);
    const QUuid lease = pending().keys().front();
    EXPECT_TRUE(manager->screenshots.pendingScreenshotCaptureOperations.contains(lease));
    EXPECT_FALSE(manager->openDictalineScreenshotAnnotation(ScreenshotCaptureMode::region))
        << "one screenshot annotation at a time";
    push(2, 0.3f);
    const qint64 releasedAt = tap().acceptedAudioFrameCount;
    manager->stopRecording(); // the capture's completion is still queued

    const auto closing = tap().dictalineAnnotationClosingBoundary;
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->point, DictalineAudioPoint(releasedAt));
    EXPECT_EQ(closing->generation, turn()->projection().audioGeneration);
    EXPECT_TRUE(closing->allowedScreenshotLeaseIDs.contains(lease));
    EXPECT_TRUE(manager->spatialAnnotations.ownsDictalineAnnotationClosingBoundary);
    ASSERT_TRUE(manager->spatialAnnotations.dictalineScreenshotDrain);
    EXPECT_FALSE(tap().dictalineSpeechSink);
    EXPECT_GT(tap().generation, closing->generation);

    ASSERT_TRUE(waitUntil([&] { return pending().isEmpty(); })) << "the late capture closes its selection";
    EXPECT_EQ(submissions, 1);
    const std::optional<QUuid> material = materialAt(0);
    ASSERT_TRUE(material);
    EXPECT_TRUE(manager->spatialAnnotations.dictalineScreenshotLeaseLedger.pendingByID.isEmpty());
    EXPECT_FALSE(manager->screenshots.pendingScreenshotCaptureOperations.contains(lease));

    test::await(manager->awaitDictalineScreenshotDrain(session, Clock::fromSeconds(4)));
    const auto seal = test::await(manager->sealDictalineAnnotationTurn(session));
    ASSERT_TRUE(seal);
    EXPECT_FALSE(failedClosed());
    EXPECT_EQ(seal->finalAudioOffset, DictalineAudioPoint(releasedAt));
    ASSERT_EQ(seal->associations.size(), 1);
    EXPECT_EQ(seal->associations[0].materialID, *material);
    EXPECT_EQ(seal->associations[0].speechRanges, (QList<DictalineAudioRange>{{pressedAt, releasedAt}}))
        << "the speech while the screenshot was being taken belongs to it";
    EXPECT_TRUE(seal->excludedAudioRanges.isEmpty());
    EXPECT_FALSE(tap().dictalineAnnotationClosingBoundary);
}

TEST_F(SpatialDictationTest, SelectionBoundariesAfterReleaseGoToTheClosingPointOnlyForGesturesOpenAtRelease) {
    begin();
    const SelectionGestureToken open{QUuid::createUuid()}, late{QUuid::createUuid()};
    manager->spatialAnnotations.pendingDictalineSelectionGestureToken = open;
    push(1, 0.3f);
    EXPECT_TRUE(manager->scheduleDictalineSelectionBoundary(open, [&](DictalineAudioPoint) {
        return RecordingStateManager::DictalineAnnotationBoundaryAction::selectionBegan(open.rawValue);
    }));
    push(1, 0.3f);
    manager->stopRecording();
    const qint64 releasedAt = tap().dictalineAnnotationClosingBoundary->point.frame;

    DictalineAudioPoint placedAt;
    EXPECT_TRUE(manager->scheduleDictalineSelectionBoundary(open, [&](DictalineAudioPoint p) {
        placedAt = p;
        return RecordingStateManager::DictalineAnnotationBoundaryAction::selectionCancelled(open.rawValue);
    }));
    settle();
    EXPECT_EQ(placedAt, DictalineAudioPoint(releasedAt));
    EXPECT_EQ(manager->spatialAnnotations.pendingDictalineOrdinarySelectionBoundaryCount, 0);
    EXPECT_FALSE(turn()->projection().pendingSelectionToken);
    EXPECT_FALSE(failedClosed());

    EXPECT_FALSE(manager->scheduleDictalineSelectionBoundary(late, [&](DictalineAudioPoint) {
        return RecordingStateManager::DictalineAnnotationBoundaryAction::selectionBegan(late.rawValue);
    })) << "a gesture begun after release has no place on the closed time line";
    EXPECT_TRUE(failedClosed());
}

TEST_F(SpatialDictationTest, AGestureWithoutMaterialIsCancelledOnceAndADebouncedSelectionFlushesPerWindow) {
    begin();
    push(1, 0.3f);
    const SelectionGestureToken token{QUuid::createUuid()};
    manager->spatialAnnotations.pendingDictalineSelectionGestureToken = token;
    manager->endDictalineSelectionGesture(token);
    manager->endDictalineSelectionGesture(token);
    EXPECT_EQ(manager->spatialAnnotations.pendingDictalineOrdinarySelectionBoundaryCount, 1)
        << "one selectionCancelled";
    EXPECT_FALSE(manager->spatialAnnotations.pendingDictalineSelectionGestureToken);
    EXPECT_TRUE(manager->spatialAnnotations.endedDictalineSelectionGestureTokens.contains(token));
    settle();
    EXPECT_EQ(manager->spatialAnnotations.pendingDictalineOrdinarySelectionBoundaryCount, 0);
    EXPECT_FALSE(failedClosed());

    SelectionSnapshot snapshot{QStringLiteral("chosen words")};
    snapshot.windowKey = QStringLiteral("Notes — Draft #7");
    snapshot.timestamp = clock->now();
    manager->selectionTracking.pendingTranscriptSelectionSnapshot = snapshot;
    manager->selectionTracking.transcriptSelectionBaselineTracker->recordIntent(snapshot.windowKey, clock->now());
    manager->flushPendingTranscriptSelection(QStringLiteral("Safari — Docs #9"));
    EXPECT_TRUE(manager->selectionTracking.pendingTranscriptSelectionSnapshot) << "another window's flush";
    manager->flushPendingTranscriptSelection(QStringLiteral("Notes — Renamed #7"));
    EXPECT_FALSE(manager->selectionTracking.pendingTranscriptSelectionSnapshot) << "the same window, renamed";
    ASSERT_EQ(manager->materialSession.dictalineSessionCoordinator.materials().size(), 1);
    EXPECT_EQ(manager->materialSession.dictalineSessionCoordinator.materials()[0].type.text, snapshot.text);
}

TEST_F(SpatialDictationTest, ADeletionWhileRecordingSilencesTheMaterialsSpeech) {
    begin();
    push(2, 0.3f);
    push(6, 0.0f);
    const auto lease = manager->openDictalineScreenshotAnnotation(ScreenshotCaptureMode::activeWindow);
    ASSERT_TRUE(lease);
    push(2, 0.3f);
    manager->completeDictalineScreenshotAnnotation(*lease, screenshotFile(), true);
    settle();
    const std::optional<QUuid> material = materialAt(0);
    ASSERT_TRUE(material);
    ASSERT_TRUE(turn()->projection().contains(*material));
    push(2, 0.3f);
    settle();

    ASSERT_TRUE(manager->handleAnnotationDeleteRequest(*material));
    EXPECT_TRUE(manager->spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs.contains(*material))
        << "until the deletion is applied at its point";
    settle();
    EXPECT_FALSE(turn()->projection().contains(*material));
    EXPECT_TRUE(manager->spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs.isEmpty());
    push(2, 0.0f);
    manager->stopRecording();

    test::await(manager->awaitDictalineScreenshotDrain(session, Clock::fromSeconds(4)));
    const auto seal = test::await(manager->sealDictalineAnnotationTurn(session));
    ASSERT_TRUE(seal);
    EXPECT_TRUE(seal->associations.isEmpty());
    EXPECT_EQ(seal->excludedAudioRanges, (QList<DictalineAudioRange>{{8 * batch, 12 * batch}}));
    // What is left is a steady tone, which the speech check does not take for speech: with the
    // deleted material's speech silenced, no audio goes out.
    manager->lastAudioWAV = QByteArray("RIFF");
    EXPECT_FALSE(manager->prepareDictalineTranscriptionAudio(*seal));
    EXPECT_FALSE(manager->lastAudioWAV);
}

TEST_F(SpatialDictationTest, ADeletionAfterReleaseFailsClosedAndStaysPending) {
    begin();
    push(1, 0.3f);
    const auto lease = manager->openDictalineScreenshotAnnotation(ScreenshotCaptureMode::activeWindow);
    ASSERT_TRUE(lease);
    manager->completeDictalineScreenshotAnnotation(*lease, screenshotFile(), true);
    settle();
    const QUuid material = *materialAt(0);
    manager->stopRecording();
    auto& coordinator = manager->materialSession.dictalineSessionCoordinator;
    const auto removal = coordinator.removeMaterial(material);
    ASSERT_TRUE(removal);
    coordinator.applyRemoval(*removal);
    ASSERT_TRUE(manager->applyMaterialRemoval(*removal, true));
    EXPECT_TRUE(failedClosed());
    EXPECT_TRUE(manager->spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs.contains(material));
}

TEST_F(SpatialDictationTest, ARebuildReanchorsAPendingScreenshotAtTheStartOfTheNewTimeLine) {
    begin();
    push(2, 0.3f);
    const auto lease = manager->openDictalineScreenshotAnnotation(ScreenshotCaptureMode::region);
    ASSERT_TRUE(lease);
    const SelectionGestureToken token = pending().value(*lease).token;
    const quint64 before = tap().generation;

    advance(2.0); // past the rebuild's cool-down
    manager->rebuildAudioEngine();
    EXPECT_GT(tap().generation, before);
    EXPECT_EQ(tap().acceptedAudioFrameCount, 0);
    EXPECT_EQ(turn()->projection().audioGeneration, tap().generation);
    const auto entry = pending().value(*lease);
    EXPECT_EQ(entry.lease.intentPoint, DictalineAudioPoint(0));
    EXPECT_EQ(entry.beginBoundaryPoint, DictalineAudioPoint(0));
    settle();
    EXPECT_EQ(turn()->projection().pendingSelectionToken, token.rawValue) << "selectionBegan placed again at 0";

    push(2, 0.3f);
    manager->completeDictalineScreenshotAnnotation(*lease, screenshotFile(), false);
    settle();
    ASSERT_TRUE(materialAt(0));
    EXPECT_TRUE(turn()->projection().contains(*materialAt(0)));
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_FALSE(failedClosed());
}

TEST_F(SpatialDictationTest, ScreenshotsStillOpenAfterFourSecondsAreExpiredAndTheirSelectionClosed) {
    begin();
    push(1, 0.3f);
    test::await(manager->awaitDictalineScreenshotDrain(session, Clock::fromSeconds(4)));
    EXPECT_TRUE(failedClosed()) << "no drain before release: nothing to wait for";
    manager->cancelRecording();
    begin();
    EXPECT_FALSE(failedClosed()) << "each turn starts trusted";

    push(1, 0.3f);
    const auto lease = manager->openDictalineScreenshotAnnotation(ScreenshotCaptureMode::region);
    ASSERT_TRUE(lease);
    manager->beginScreenshotCaptureOperation(*lease, false);
    push(1, 0.3f);
    manager->stopRecording();
    settle();
    ASSERT_TRUE(turn()->projection().pendingSelectionToken);

    bool done = false;
    spawn([&]() -> QCoro::Task<void> {
        auto drain = manager->awaitDictalineScreenshotDrain(session, Clock::fromSeconds(4));
        co_await std::move(drain);
        done = true;
    });
    test::drainMain();
    advance(3.96);
    EXPECT_FALSE(done);
    EXPECT_EQ(pending().size(), 1);
    advance(0.04);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_TRUE(manager->screenshots.pendingScreenshotCaptureOperations.isEmpty());
    EXPECT_EQ(manager->spatialAnnotations.dictalineScreenshotLeaseLedger.phase,
              DictalineScreenshotLeaseLedger::Phase::settled);
    settle();
    EXPECT_FALSE(turn()->projection().pendingSelectionToken) << "selectionCancelled at the closing point";
    EXPECT_FALSE(failedClosed()) << "nothing was committed for the expired screenshot";
    EXPECT_TRUE(test::await(manager->sealDictalineAnnotationTurn(session)));
}

TEST_F(SpatialDictationTest, ARefusedCommitRetiresTheAnnotationSoASecondScreenshotOpens) {
    begin();
    push(1, 0.3f);
    const auto first = manager->openDictalineScreenshotAnnotation(ScreenshotCaptureMode::activeWindow);
    ASSERT_TRUE(first);
    // The ledger no longer holds the lease when the commit reaches it.
    manager->spatialAnnotations.dictalineScreenshotLeaseLedger.cancel(pending().value(*first).lease);
    manager->completeDictalineScreenshotAnnotation(*first, screenshotFile(), true);
    settle();
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_TRUE(failedClosed());
    ASSERT_TRUE(materialAt(0)) << "the material stays, without an annotation";
    EXPECT_FALSE(turn()->projection().contains(*materialAt(0)));
    EXPECT_FALSE(turn()->projection().pendingSelectionToken);

    const auto second = manager->openDictalineScreenshotAnnotation(ScreenshotCaptureMode::activeWindow);
    ASSERT_TRUE(second);
    manager->completeDictalineScreenshotAnnotation(*second, std::nullopt, true); // the capture failed
    settle();
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_FALSE(turn()->projection().pendingSelectionToken);
}

} // namespace
} // namespace ostrel
