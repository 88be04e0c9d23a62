#include "recording/RecordingTestSupport.h"

#include <thread>

namespace ostrel {
namespace {

using Event = DictalineAnnotationEvent;

class AnnotationBoundaryTest : public test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        manager->recordingMode.set(RecordingMode::transcript);
        manager->recordingStartTime = clock->now();
        manager->selectionTracking.transcriptSelectionTrackerActive = true;
        manager->selectionTracking.transcriptSelectionBaselineTracker.emplace(SelectionCapturePolicy::dictation(),
                                                                              clock->now());
        manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = true;
        manager->materialSession.dictalineSessionCoordinator.setAnnotationTurn(turn);
    }
    qint64 intentEpoch(const QString& window) const {
        const auto state = manager->selectionTracking.transcriptSelectionBaselineTracker->state(window);
        return state ? state->latestIntentEpoch : 0;
    }
    quint64 generation() const { return turn->projection().generation; }

    std::shared_ptr<DictalineAnnotationTurn> turn = std::make_shared<DictalineAnnotationTurn>();
    const SelectionGestureToken gesture{QUuid::createUuid()};
};

TEST_F(AnnotationBoundaryTest, SelectionIntentsFeedTheTrackerAndTieTheGestureToItsWindow) {
    struct Case {
        const char* name;
        std::optional<RecordingMode> mode;
        bool recording, tracking, spatial, pendingGesture;
        bool trackerTold, windowTied;
    };
    const Case cases[] = {
        {"dictation with a gesture", RecordingMode::transcript, true, true, true, true, true, true},
        {"no recording", RecordingMode::transcript, false, true, true, true, false, false},
        {"prompt mode", RecordingMode::prompt, true, true, true, true, false, false},
        {"no mode", std::nullopt, true, true, true, true, false, false},
        {"tracker inactive", RecordingMode::transcript, true, false, true, true, false, false},
        {"Quick Answer", RecordingMode::qa, true, true, true, true, true, false},
        {"not spatial", RecordingMode::transcript, true, true, false, true, true, false},
        {"no pending gesture", RecordingMode::transcript, true, true, true, false, true, false},
    };
    for (const Case& c : cases) {
        manager->recordingMode.set(c.mode);
        manager->recordingStartTime = c.recording ? std::optional(clock->now()) : std::nullopt;
        manager->selectionTracking.transcriptSelectionTrackerActive = c.tracking;
        manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = c.spatial;
        manager->spatialAnnotations.pendingDictalineSelectionGestureToken =
            c.pendingGesture ? std::optional(gesture) : std::nullopt;
        manager->spatialAnnotations.dictalineSelectionIntentWindowKeys.clear();
        const qint64 before = intentEpoch("Notes — Draft");

        manager->handleSelectionIntent("Notes — Draft", clock->now());
        EXPECT_EQ(intentEpoch("Notes — Draft") > before, c.trackerTold) << c.name;
        EXPECT_EQ(manager->spatialAnnotations.dictalineSelectionIntentWindowKeys.contains(gesture), c.windowTied)
            << c.name;
    }
}

TEST_F(AnnotationBoundaryTest, TheLastWindowOfAGestureWins) {
    manager->spatialAnnotations.pendingDictalineSelectionGestureToken = gesture;
    manager->handleSelectionIntent("Notes — Draft", clock->now());
    manager->handleSelectionIntent("Safari — Docs", clock->now());
    EXPECT_EQ(manager->spatialAnnotations.dictalineSelectionIntentWindowKeys,
              (QHash<SelectionGestureToken, QString>{{gesture, QStringLiteral("Safari — Docs")}}));
}

TEST_F(AnnotationBoundaryTest, AnIntentFromAnotherThreadIsHandledOnTheGUIThreadWhileTheManagerLives) {
    manager->spatialAnnotations.pendingDictalineSelectionGestureToken = gesture;
    QPointer<RecordingStateManager> weak(manager.get());
    std::thread([weak, at = clock->now()] {
        RecordingStateManager::deliverSelectionIntent(weak, QStringLiteral("Notes — Draft"), at);
    }).join();
    EXPECT_FALSE(manager->spatialAnnotations.dictalineSelectionIntentWindowKeys.contains(gesture))
        << "not on the observer's thread";
    test::drainMain();
    EXPECT_EQ(manager->spatialAnnotations.dictalineSelectionIntentWindowKeys.value(gesture),
              QStringLiteral("Notes — Draft"));

    std::thread([weak, at = clock->now()] {
        RecordingStateManager::deliverSelectionIntent(weak, QStringLiteral("Late"), at);
    }).join();
    manager.reset();
    test::drainMain(); // the manager is gone: the call is dropped
}

TEST_F(AnnotationBoundaryTest, BoundaryActionsApplyOnlyToTheProjectionTheyWereCapturedAgainst) {
    const QUuid material = QUuid::createUuid();
    std::vector<bool> completions;
    int successes = 0;
    auto perform = [&](quint64 g, Event e, std::function<bool()> precondition = nullptr) {
        manager->performAnnotationBoundaryAction(
            g, [e] { return e; }, std::move(precondition), [&](bool applied) { completions.push_back(applied); },
            [&] { ++successes; });
    };

    perform(generation(), Event::selectionBegan(gesture));
    perform(generation(), Event::materialCommitted(gesture, material));
    ASSERT_EQ(turn->projection().annotations.size(), 1);
    EXPECT_EQ(turn->projection().annotations[0].materialID, material);
    EXPECT_EQ(turn->projection().annotations[0].ordinal, 1);

    const quint64 stale = generation() - 1;
    perform(stale, Event::materialDeleted(material));
    perform(generation(), Event::materialDeleted(material), [] { return false; });
    EXPECT_TRUE(turn->projection().contains(material)) << "a stale boundary and a failed precondition change nothing";
    perform(generation(), Event::selectionCancelled(gesture)); // no longer pending: not applied
    perform(generation(), Event::materialDeleted(material));
    EXPECT_FALSE(turn->projection().contains(material));
    EXPECT_EQ(completions, (std::vector<bool>{true, true, false, false, true}));
    EXPECT_EQ(successes, 3);

    manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = false;
    perform(generation(), Event::selectionBegan(gesture));
    EXPECT_EQ(completions.size(), 5u) << "nothing happens outside a spatial turn";
}

TEST_F(AnnotationBoundaryTest, ANewTurnStartsWithoutThePreviousTurnsGesturesAndAnnotations) {
    const QUuid material = QUuid::createUuid();
    manager->spatialAnnotations.pendingDictalineSelectionGestureToken = gesture;
    manager->spatialAnnotations.dictalineSelectionIntentWindowKeys.insert(gesture, "Notes — Draft");
    manager->spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs.insert(material);
    manager->spatialAnnotations.dictalineAnnotationSelectionAnchorPointsByMaterialID.insert(material, QPointF(3, 4));

    manager->resetAllSessionState();
    EXPECT_FALSE(manager->spatialAnnotations.pendingDictalineSelectionGestureToken);
    EXPECT_TRUE(manager->spatialAnnotations.dictalineSelectionIntentWindowKeys.isEmpty());
    EXPECT_TRUE(manager->spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs.isEmpty());
    EXPECT_TRUE(manager->spatialAnnotations.dictalineAnnotationSelectionAnchorPointsByMaterialID.isEmpty());
    EXPECT_FALSE(manager->materialSession.dictalineSessionCoordinator.annotationTurn());
}

} // namespace
} // namespace ostrel
