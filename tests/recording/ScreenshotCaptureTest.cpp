#include "RecordingTestSupport.h"

#include "capture/SelectionCaptureCoordinator.h"

#include <thread>

namespace ostrel {
namespace {

class ScreenshotCaptureTest : public test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        desktop().launch("com.apple.Notes", "Notes");
        manager->activeTranscriptSessionID = QStringLiteral("S1");
        manager->recordingMode.set(RecordingMode::transcript);
        gaze.setOverlayVisible(true);
    }
    SelectionCaptureCoordinator& coordinator() { return SelectionCaptureCoordinator::shared(); }
    QStringList gazeLog() const {
        QStringList events;
        for (const auto& r : gaze.log()) events << r.event;
        return events;
    }
};

TEST_F(ScreenshotCaptureTest, WindowCaptureSuspendsSelectionButHidesNoOverlay) {
    const QUuid id = QUuid::createUuid();
    manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = true;
    manager->spatialAnnotations.dictalineAnnotationOverlayIsActive = true;
    manager->beginScreenshotCaptureOperation(id, true);
    EXPECT_TRUE(coordinator().eventDrivenCaptureSuspended());
    EXPECT_TRUE(gaze.overlayVisible());
    EXPECT_FALSE(manager->spatialAnnotations.dictalineAnnotationOverlayHiddenForCapture);
    EXPECT_TRUE(gazeLog().isEmpty());

    const auto taken = manager->takeScreenshotCaptureOperation(id, false, true);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sessionID, "S1");
    EXPECT_TRUE(taken->preservesSpatialGeometry);
    EXPECT_FALSE(coordinator().eventDrivenCaptureSuspended());
    EXPECT_TRUE(gazeLog().isEmpty());
    EXPECT_FALSE(manager->takeScreenshotCaptureOperation(id, false, true)); // not pending any more
}

TEST_F(ScreenshotCaptureTest, OverlaysReturnOnlyWhenTheLastCaptureOfTheTurnEnds) {
    manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = true;
    manager->spatialAnnotations.dictalineAnnotationOverlayIsActive = true;
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
    manager->beginScreenshotCaptureOperation(first, false);
    manager->beginScreenshotCaptureOperation(second, false);
    EXPECT_FALSE(gaze.overlayVisible());
    EXPECT_TRUE(manager->spatialAnnotations.dictalineAnnotationOverlayHiddenForCapture);
    EXPECT_EQ(gaze.log().size(), 2);
    EXPECT_EQ(gaze.log()[0].event, "overlay_capture_hide");
    EXPECT_EQ(gaze.log()[0].sessionID, "S1");
    EXPECT_EQ(gaze.log()[0].fields.value("ok"), true);

    manager->takeScreenshotCaptureOperation(first, false, true);
    EXPECT_FALSE(gaze.overlayVisible());
    EXPECT_TRUE(manager->spatialAnnotations.dictalineAnnotationOverlayHiddenForCapture);
    EXPECT_TRUE(coordinator().eventDrivenCaptureSuspended());

    manager->takeScreenshotCaptureOperation(second, false, true);
    EXPECT_TRUE(gaze.overlayVisible());
    EXPECT_FALSE(manager->spatialAnnotations.dictalineAnnotationOverlayHiddenForCapture);
    EXPECT_EQ(gazeLog().last(), "overlay_capture_restore");
    EXPECT_FALSE(coordinator().eventDrivenCaptureSuspended());
}

TEST_F(ScreenshotCaptureTest, CaptureOfAnOlderTurnReleasesItsHoldButRestoresNothing) {
    const QUuid id = QUuid::createUuid();
    manager->beginScreenshotCaptureOperation(id, false);
    manager->activeTranscriptSessionID = QStringLiteral("S2");
    manager->takeScreenshotCaptureOperation(id, false, true);
    EXPECT_FALSE(coordinator().eventDrivenCaptureSuspended());
    EXPECT_FALSE(gaze.overlayVisible());
    EXPECT_EQ(gazeLog(), QStringList({"overlay_capture_hide"}));
}

TEST_F(ScreenshotCaptureTest, TokenOfAnEarlierGenerationReleasesNothing) {
    const QUuid id = QUuid::createUuid();
    manager->beginScreenshotCaptureOperation(id, true);
    const auto token = manager->screenshots.pendingScreenshotCaptureOperations[id].selectionSuspensionToken;
    // A stop voids every token; a hold taken after it is not released by the old one.
    coordinator().stopTracking();
    const auto later = coordinator().beginEventDrivenCaptureSuspension();
    manager->endSelectionCaptureSuspension(token, false, QStringLiteral("S1"));
    EXPECT_TRUE(coordinator().eventDrivenCaptureSuspensionOwnerIDs().contains(later.id));
    EXPECT_TRUE(coordinator().eventDrivenCaptureSuspended());
    coordinator().endEventDrivenCaptureSuspension(later);
}

TEST_F(ScreenshotCaptureTest, RegionRequestOfAFinishedOperationIsCancelledAtOnce) {
    int terminated = 0;
    const QUuid id = QUuid::createUuid();
    manager->beginScreenshotCaptureOperation(id, false);
    auto running = std::make_shared<ROIScreenshotCaptureRequest>(nullptr, [&] { ++terminated; });
    manager->attachRegionRequest(running, id);
    EXPECT_FALSE(running->isCancelled());
    manager->takeScreenshotCaptureOperation(id, true, true);
    EXPECT_TRUE(running->isCancelled());

    auto late = std::make_shared<ROIScreenshotCaptureRequest>(nullptr, [&] { ++terminated; });
    manager->attachRegionRequest(late, id);
    EXPECT_TRUE(late->isCancelled());
    late->cancel(); // once
    EXPECT_EQ(terminated, 2);
}

TEST_F(ScreenshotCaptureTest, SystemSurfacesDoNotKeepSpatialGeometry) {
    struct Case {
        std::optional<QString> bundle;
        std::optional<QString> name;
        bool preserves;
    };
    const Case cases[] = {
        {QStringLiteral(" com.apple.Spotlight "), std::nullopt, false},
        {QStringLiteral("com.apple.dock"), QStringLiteral("Dock"), false},
        {std::nullopt, QStringLiteral("LaunchPad"), false},
        {QStringLiteral("com.apple.WindowManager"), std::nullopt, false},
        {QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"), true},
        {std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordingStateManager::preservesSpatialGeometry(c.bundle, c.name), c.preserves)
            << c.bundle.value_or("-").toStdString() << " " << c.name.value_or("-").toStdString();

    desktop().launch("com.apple.Spotlight", "Spotlight");
    const QUuid id = QUuid::createUuid();
    manager->beginScreenshotCaptureOperation(id, true);
    EXPECT_FALSE(manager->screenshots.pendingScreenshotCaptureOperations[id].preservesSpatialGeometry);
}

TEST_F(ScreenshotCaptureTest, ScreenshotsWithoutPermissionShowTheFailure) {
    desktop().setScreenRecordingAllowed(false);
    EXPECT_FALSE(manager->ensureScreenRecordingPermission());
    test::drainMain();
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::screenRecordingPermissionDenied);
    desktop().setScreenRecordingAllowed(true);
    EXPECT_TRUE(manager->ensureScreenRecordingPermission());
}

TEST_F(ScreenshotCaptureTest, CompletionFromAnotherThreadEndsTheHoldFirstOnTheGuiThread) {
    const QUuid id = QUuid::createUuid();
    manager->beginScreenshotCaptureOperation(id, false);
    const auto token = manager->screenshots.pendingScreenshotCaptureOperations[id].selectionSuspensionToken;
    QPointer<RecordingStateManager> self(manager.get());
    std::optional<bool> suspendedAtCompletion;
    std::optional<QString> delivered;
    std::thread capture([&] {
        RecordingStateManager::deliverScreenshotCompletion(
            QStringLiteral("/tmp/shot.png"),
            [&] { manager->endSelectionCaptureSuspension(token, true, QStringLiteral("S1")); }, self,
            [&](RecordingStateManager&, std::optional<QString> path) {
                suspendedAtCompletion = coordinator().eventDrivenCaptureSuspended();
                delivered = path;
            });
    });
    capture.join();
    EXPECT_FALSE(delivered);
    test::drainMain();
    EXPECT_EQ(delivered, "/tmp/shot.png");
    EXPECT_EQ(suspendedAtCompletion, false);
    EXPECT_TRUE(gaze.overlayVisible());

    // A manager gone meanwhile gets nothing.
    bool called = false;
    RecordingStateManager::deliverScreenshotCompletion(
        std::nullopt, nullptr, QPointer<RecordingStateManager>(),
        [&](RecordingStateManager&, std::optional<QString>) { called = true; });
    test::drainMain();
    EXPECT_FALSE(called);
}

} // namespace
} // namespace ostrel
