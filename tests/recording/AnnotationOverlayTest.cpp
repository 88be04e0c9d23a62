#include "recording/RecordingTestSupport.h"

#include "capture/SelectionCaptureCoordinator.h"
#include "runtime/Text.h"

#include <cmath>
#include <limits>

namespace ostrel {
namespace {

using Event = DictalineAnnotationEvent;
using Reason = DictalineAnnotationGeometryInvalidationReason;

class NullRenderer : public DictalineAnnotationOverlayRendering {
public:
    void render(const DictalineAnnotationOverlayLayout& layout, std::function<void(const QUuid&)> onDelete) override {
        last = layout;
        lastOnDelete = std::move(onDelete);
        ++renders;
    }
    void hideAll() override { ++hides; }
    DictalineAnnotationOverlayLayout last;
    std::function<void(const QUuid&)> lastOnDelete;
    int renders = 0, hides = 0;
};

// A recording spatial dictation in Notes, whose window is on the main screen, with one
// screenshot material placed on it.
class AnnotationOverlayTest : public test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        notes = desktop().launch("com.apple.Notes", "Notes");
        window = desktop().addWindow(notes, CGRect(100, 50, 600, 400), "Draft");
        manager->dictalineAnnotationOverlayController_ =
            std::make_unique<DictalineAnnotationOverlayController>(renderer);
        manager->recordingMode.set(RecordingMode::transcript);
        manager->isRecording.set(true);
        manager->recordingStartTime = clock->now();
        manager->activeTranscriptSessionID = QStringLiteral("S1");
        manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = true;
        manager->spatialAnnotations.dictalineAnnotationWaveWidgetVisibilitySink = [this](bool v) { waveShown << v; };
        coordinator().setAnnotationTurn(turn);
        first = commit(QRectF(150, 500, 200, 100));
    }
    DictalineSessionCoordinator& coordinator() { return manager->materialSession.dictalineSessionCoordinator; }
    DictalineAnnotationOverlayController& overlay() { return *manager->dictalineAnnotationOverlayController_; }
    // A screenshot material committed as an annotation, with a geometry in window space.
    QUuid commit(std::optional<QRectF> rect) {
        DLMaterial m;
        m.id = QUuid::createUuid();
        m.type.kind = DLMaterialType::Kind::screenshot;
        m.type.filePath = QStringLiteral("/nonexistent/shot.png");
        std::optional<DictalineCaptureGeometry> g;
        if (rect) {
            g.emplace();
            g->globalRect = *rect;
            g->screenFrame = QRectF(0, 0, 1440, 900);
            g->token = DictalineCaptureGeometry::Token::make();
        }
        coordinator().commitMaterial(m, std::nullopt, std::nullopt, g);
        const SelectionGestureToken token{QUuid::createUuid()};
        turn->apply(Event::selectionBegan(token));
        turn->apply(Event::materialCommitted(token, m.id));
        return m.id;
    }
    DictalineCaptureGeometry::Token tokenOf(const QUuid& id) {
        return coordinator().captureGeometryByMaterialID().value(uuidUpper(id)).token;
    }
    const DictalineAnnotationOverlayItem* shown(const QUuid& id) {
        for (const auto& i : overlay().currentState()->items)
            if (i.materialID == id) return &i;
        return nullptr;
    }

    std::shared_ptr<NullRenderer> renderer = std::make_shared<NullRenderer>();
    std::shared_ptr<DictalineAnnotationTurn> turn = std::make_shared<DictalineAnnotationTurn>();
    qint64 notes = 0;
    quint32 window = 0;
    QUuid first;
    QList<bool> waveShown;
};

TEST_F(AnnotationOverlayTest, TicksRecordCleanedLevelsForTheActiveMaterialOrThePendingSelection) {
    manager->startDictalineAnnotationOverlayTracking();
    ASSERT_TRUE(overlay().currentState());
    ASSERT_TRUE(shown(first));
    EXPECT_EQ(shown(first)->waveformLevels, QList<double>(13, 0.0)) << "no levels recorded yet";
    EXPECT_EQ(shown(first)->speechDuration, 0) << "no accepted audio";
    EXPECT_EQ(renderer->last.placements.size(), 1);

    for (const float level : {1.7f, -0.2f, std::numeric_limits<float>::quiet_NaN(), 0.4f})
        manager->updateDictalineAnnotationOverlay(QList<float>{0.9f, level});
    EXPECT_EQ(manager->spatialAnnotations.dictalineAnnotationWaveformLevelsByMaterialID.value(first),
              (QList<float>{1, 0, 0, 0.4f}));
    EXPECT_EQ(shown(first)->waveformLevels.size(), 4);

    // While a selection is pending its levels wait under its token.
    const SelectionGestureToken pending{QUuid::createUuid()};
    turn->apply(Event::selectionBegan(pending));
    manager->updateDictalineAnnotationOverlay(QList<float>{0.5f});
    EXPECT_EQ(manager->spatialAnnotations.dictalineAnnotationPendingWaveformLevelsByToken.value(pending.rawValue),
              QList<float>{0.5f});
    EXPECT_EQ(manager->spatialAnnotations.dictalineAnnotationWaveformLevelsByMaterialID.value(first).size(), 4);
    EXPECT_TRUE(overlay().currentState()->isSelectionInProgress);

    // The timer of the recording feeds it from the level monitor.
    levels.levels.set(QList<float>(13, 0.25f));
    manager->startRecordingTimer(RecordingMode::transcript);
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(manager->spatialAnnotations.dictalineAnnotationPendingWaveformLevelsByToken.value(pending.rawValue),
              (QList<float>{0.5f, 0.25f}));
    manager->stopRecordingTimer();
}

TEST_F(AnnotationOverlayTest, TheWaveWidgetAndPreferredScreenComeFromTheTrackedWindow) {
    manager->startDictalineAnnotationOverlayTracking();
    EXPECT_TRUE(waveShown.isEmpty()) << "the start has shown it already";
    EXPECT_EQ(manager->spatialAnnotations.dictalineAnnotationTrackedWindowBounds, QRectF(100, 50, 600, 400));
    // The window list's top-left bounds, turned into the layout's y-up space.
    EXPECT_EQ(overlay().currentState()->preferredScreenFrame, QRectF(100, 900 - 450, 600, 400));
    EXPECT_EQ(overlay().visibleScreenFrames(),
              (QList<QRectF>{QRectF(0, 0, 1440, 900), QRectF(1440, -180, 1920, 1080)}));

    manager->stopDictalineAnnotationOverlayTracking();
    EXPECT_FALSE(overlay().featureEnabled());
    EXPECT_FALSE(overlay().onDeleteRequested);
    manager->updateDictalineAnnotationOverlay(QList<float>{0.5f});
    EXPECT_FALSE(overlay().currentState()) << "nothing while tracking is off";
    EXPECT_TRUE(manager->spatialAnnotations.dictalineAnnotationWaveformLevelsByMaterialID.isEmpty());
}

TEST_F(AnnotationOverlayTest, AMovingResizedOrClosedWindowWithdrawsPlacedDecorations) {
    manager->startDictalineAnnotationOverlayTracking();
    const struct {
        const char* name;
        std::function<void()> change;
        std::optional<Reason> reason;
    } cases[] = {
        {"unchanged", [] {}, std::nullopt},
        {"moved", [&] { desktop().moveWindow(window, CGRect(300, 80, 600, 400)); }, Reason::windowMoved},
        {"resized", [&] { desktop().moveWindow(window, CGRect(300, 80, 700, 400)); }, Reason::windowResized},
        {"closed", [&] { desktop().closeWindow(window); }, Reason::windowChanged},
    };
    for (const auto& c : cases) {
        manager->spatialAnnotations.dictalineAnnotationInvalidatedGeometryTokens.clear();
        c.change();
        manager->refreshDictalineAnnotationTrackedWindowBounds();
        EXPECT_EQ(overlay().lastInvalidationReason(), c.reason) << c.name;
        EXPECT_EQ(manager->spatialAnnotations.dictalineAnnotationInvalidatedGeometryTokens.contains(tokenOf(first)),
                  c.reason.has_value())
            << c.name;
    }
    EXPECT_FALSE(manager->spatialAnnotations.dictalineAnnotationTrackedWindowBounds);
    EXPECT_TRUE(renderer->last.placements.isEmpty()) << "the withdrawn geometry stays hidden";

    // A new capture shows again with its new token.
    const QUuid second = commit(QRectF(600, 500, 200, 100));
    manager->updateDictalineAnnotationOverlay();
    ASSERT_EQ(renderer->last.placements.size(), 1);
    EXPECT_EQ(renderer->last.placements.first().materialID, second);
}

TEST_F(AnnotationOverlayTest, ScrollingAndAnotherWorkspaceWithdrawGeometriesWhileTracking) {
    manager->spatialAnnotations.dictalineAnnotationSelectionAnchorPointsByMaterialID.insert(first, QPointF(1, 2));
    manager->startDictalineAnnotationOverlayTracking();
    desktop().userScrolls(CGPoint(200, 200));
    desktop().userScrolls(CGPoint(200, 210));
    test::drainMain();
    EXPECT_EQ(overlay().lastInvalidationReason(), Reason::scroll);
    EXPECT_EQ(manager->spatialAnnotations.dictalineAnnotationInvalidatedGeometryTokens,
              QSet<DictalineCaptureGeometry::Token>{tokenOf(first)});
    EXPECT_TRUE(renderer->last.placements.isEmpty());

    desktop().switchSpace();
    EXPECT_EQ(overlay().lastInvalidationReason(), Reason::viewportChanged);

    manager->stopDictalineAnnotationOverlayTracking();
    desktop().userScrolls(CGPoint(200, 200));
    desktop().switchSpace();
    test::drainMain();
    EXPECT_FALSE(overlay().lastInvalidationReason()) << "the monitor and observer are gone";
}

TEST_F(AnnotationOverlayTest, CapturesHideTheOverlayAndNeverOutliveTheTurn) {
    SelectionCaptureCoordinator& selection = SelectionCaptureCoordinator::shared();
    manager->startDictalineAnnotationOverlayTracking();
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    manager->beginScreenshotCaptureOperation(a, false);
    manager->beginScreenshotCaptureOperation(b, false);
    EXPECT_TRUE(overlay().isSuspendedForCapture());
    EXPECT_TRUE(selection.eventDrivenCaptureSuspended());
    manager->updateDictalineAnnotationOverlay();
    EXPECT_TRUE(renderer->last.placements.size() == 1 && overlay().isSuspendedForCapture())
        << "updates are kept while hidden";

    manager->takeScreenshotCaptureOperation(a, false, true);
    EXPECT_TRUE(overlay().isSuspendedForCapture()) << "the other capture still hides it";
    const int renders = renderer->renders;
    manager->takeScreenshotCaptureOperation(b, false, true);
    EXPECT_FALSE(overlay().isSuspendedForCapture());
    EXPECT_GT(renderer->renders, renders);
    EXPECT_FALSE(selection.eventDrivenCaptureSuspended());

    // Captures still running when the turn is cancelled release their hold with it.
    manager->beginScreenshotCaptureOperation(a, false);
    manager->beginScreenshotCaptureOperation(b, false);
    manager->cancelRecording();
    EXPECT_TRUE(manager->screenshots.pendingScreenshotCaptureOperations.isEmpty());
    EXPECT_FALSE(selection.eventDrivenCaptureSuspended());
    EXPECT_FALSE(overlay().isSuspendedForCapture());
    EXPECT_FALSE(overlay().featureEnabled());
    EXPECT_FALSE(manager->spatialAnnotations.dictalineAnnotationOverlayIsActive);
}

TEST_F(AnnotationOverlayTest, CapturesEndedInBulkReleaseEachHoldOnceAndRestoreNothing) {
    SelectionCaptureCoordinator& selection = SelectionCaptureCoordinator::shared();
    manager->startDictalineAnnotationOverlayTracking();
    QSet<QUuid> ids;
    for (int i = 0; i < 3; ++i) {
        const QUuid id = QUuid::createUuid();
        ids.insert(id);
        manager->beginScreenshotCaptureOperation(id, false);
    }
    ASSERT_EQ(selection.eventDrivenCaptureSuspensionOwnerIDs().size(), 3);
    ids.insert(QUuid::createUuid()); // not pending: skipped
    manager->finishScreenshotCaptureOperation(ids);
    EXPECT_TRUE(manager->screenshots.pendingScreenshotCaptureOperations.isEmpty());
    EXPECT_TRUE(selection.eventDrivenCaptureSuspensionOwnerIDs().isEmpty());
    EXPECT_FALSE(selection.eventDrivenCaptureSuspended());
    EXPECT_TRUE(overlay().isSuspendedForCapture()) << "not restored here";

    // The annotation reset of the turn brings the overlay back to nothing.
    manager->resetDictalineAnnotationState();
    EXPECT_FALSE(overlay().isSuspendedForCapture());
    EXPECT_FALSE(manager->spatialAnnotations.dictalineAnnotationOverlayIsActive);
}

TEST_F(AnnotationOverlayTest, DeletePressesGoToTheSinkOrDeleteTheMaterial) {
    manager->startDictalineAnnotationOverlayTracking();
    ASSERT_TRUE(renderer->lastOnDelete);
    QList<QUuid> intents;
    manager->spatialAnnotations.dictalineAnnotationDeleteIntentSink = [&](const QUuid& id) { intents << id; };
    renderer->lastOnDelete(first);
    EXPECT_EQ(intents, QList<QUuid>{first});
    EXPECT_TRUE(coordinator().containsMaterial(uuidUpper(first))) << "only the sink heard it";

    manager->spatialAnnotations.dictalineAnnotationDeleteIntentSink = nullptr;
    manager->isRecording.set(false);
    renderer->lastOnDelete(first);
    EXPECT_TRUE(coordinator().containsMaterial(uuidUpper(first))) << "ignored outside a recording";

    manager->isRecording.set(true);
    renderer->lastOnDelete(first);
    EXPECT_FALSE(coordinator().containsMaterial(uuidUpper(first)));
    EXPECT_TRUE(manager->spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs.contains(first))
        << "placed on the audio time line by the speech adapter, which this turn has not";
    EXPECT_FALSE(manager->deleteDictalineAnnotationMaterial(first)) << "already gone";
}

} // namespace
} // namespace ostrel
