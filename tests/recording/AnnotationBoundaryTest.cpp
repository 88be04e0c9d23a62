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

TEST_F(AnnotationBoundaryTest, BoundariesApplyOnlyToTheTurnGenerationTheyWereScheduledFor) {
    using Action = RecordingStateManager::DictalineAnnotationBoundaryAction;
    const QUuid material = QUuid::createUuid();
    std::vector<bool> completions;
    int hooks = 0;
    auto run = [&](quint64 audioGeneration, Action action, std::function<bool(DictalineAudioPoint)> admission = {}) {
        RecordingStateManager::DictalineScheduledAnnotationBoundary b;
        b.manager = manager.get();
        b.audioGeneration = audioGeneration;
        b.admission = std::move(admission);
        b.action = [action](DictalineAudioPoint) { return action; };
        b.completion = [&](bool applied) { completions.push_back(applied); };
        b.afterApply = [&] { ++hooks; };
        manager->handleDictalineAnnotationBoundary(turn->projection().currentAudioOffset, b);
    };
    const quint64 g = turn->projection().audioGeneration;
    const DLMaterial m{material, 0, std::nullopt, DLMaterialType::screenshot("/tmp/shot.png")};
    manager->materialSession.dictalineSessionCoordinator.beginSession(QStringLiteral("S"));
    manager->materialSession.dictalineSessionCoordinator.setAnnotationTurn(turn);
    manager->materialSession.dictalineSessionCoordinator.commitMaterial(m, QStringLiteral("S"));

    run(g, Action::selectionBegan(gesture.rawValue));
    run(g, Action::materialCommitted(gesture.rawValue, material));
    ASSERT_TRUE(turn->projection().contains(material));
    run(g + 1, Action::selectionCancelled(gesture.rawValue)); // another generation: nothing at all
    run(g, Action::selectionBegan(gesture.rawValue), [](DictalineAudioPoint) { return false; });
    EXPECT_FALSE(turn->projection().pendingSelectionToken) << "a refused admission builds no action";
    run(g, Action::materialDeleted(material)); // still registered: refused
    EXPECT_TRUE(manager->spatialAnnotations.dictalineSpatialAudioMustFailClosed);
    EXPECT_TRUE(turn->projection().contains(material));
    manager->materialSession.dictalineSessionCoordinator.removeMaterial(material);
    run(g, Action::materialDeleted(material));
    EXPECT_FALSE(turn->projection().contains(material));
    EXPECT_EQ(completions, (std::vector<bool>{true, true, false, false, true}));
    EXPECT_EQ(hooks, 3) << "the after-apply hook runs only for applied actions";

    manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = false;
    run(g, Action::selectionBegan(gesture.rawValue));
    EXPECT_EQ(completions.size(), 5u) << "nothing happens outside a spatial turn";
}

TEST_F(AnnotationBoundaryTest, PendingWaveformLevelsFollowTheSelectionToItsMaterial) {
    const QUuid other = QUuid::createUuid(), material = QUuid::createUuid();
    auto& pending = manager->spatialAnnotations.dictalineAnnotationPendingWaveformLevelsByToken;
    pending.insert(other, {0.5f});
    pending.insert(gesture.rawValue, {0.1f, 0.2f});
    manager->beginDictalinePendingWaveform(gesture.rawValue);
    EXPECT_EQ(pending, (QHash<QUuid, QList<float>>{{gesture.rawValue, {0.1f, 0.2f}}})) << "one selection collects";
    manager->spatialAnnotations.dictalineAnnotationWaveformLevelsByMaterialID.insert(material, {0.9f});
    manager->transferDictalinePendingWaveform(gesture.rawValue, material);
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_EQ(manager->spatialAnnotations.dictalineAnnotationWaveformLevelsByMaterialID.value(material),
              (QList<float>{0.9f, 0.1f, 0.2f}));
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
