#include "recording/RecordingTestSupport.h"

#include "backend/DictalineMaterialEventQueue.h"
#include "runtime/Text.h"

#include <QFile>

namespace ostrel {
namespace {

// Counts the material events that reach the backend.
class CountingSender final : public DictalineMaterialEventSending {
public:
    QCoro::Task<std::optional<DictalineMaterialEventResponse>>
    sendMaterialEvent(DictalineMaterialEventRequest e) override {
        sent << e.materialID;
        co_return std::nullopt;
    }
    QStringList sent;
};

class MaterialRemovalTest : public test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        installMaterialEventQueue(sender);
        manager->beginTranscriptSession(false);
        session = *manager->activeTranscriptSessionID;
        manager->recordingMode.set(RecordingMode::transcript);
        manager->recordingStartTime = clock->now();
        manager->isRecording.set(true);
        manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = true;
        manager->selectionTracking.transcriptSelectionBaselineTracker.emplace(SelectionCapturePolicy::dictation(),
                                                                              clock->now());
    }
    DLMaterial commit(DLMaterialType type) {
        DLMaterial m{QUuid::createUuid(),
                     double(manager->materialSession.dictalineSessionCoordinator.materials().size()),
                     {},
                     std::move(type)};
        manager->materialSession.dictalineSessionCoordinator.commitMaterial(m, session);
        manager->spatialAnnotations.dictalineAnnotationSelectionAnchorPointsByMaterialID.insert(m.id, QPointF(1, 2));
        manager->spatialAnnotations.dictalineAnnotationWaveformLevelsByMaterialID.insert(m.id, {0.5f});
        DictalineMaterialEventRequest event;
        event.materialID = uuidUpper(m.id);
        manager->materialSession.dictalineMaterialReplayEvents.insert(event.materialID, event);
        return m;
    }
    QString file(const QString& name) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return path;
    }
    RecordingStateManager::DictalineOCRTaskState ocrJob() {
        return {QUuid::createUuid(), session, spawn([]() -> QCoro::Task<void> { co_return; })};
    }
    // The overlay's delete button on the annotation turn that annotated `m`.
    void annotate(const DLMaterial& m) {
        auto& turn = manager->materialSession.dictalineSessionCoordinator.annotationTurn();
        if (!turn)
            manager->materialSession.dictalineSessionCoordinator.setAnnotationTurn(
                std::make_shared<DictalineAnnotationTurn>());
        const SelectionGestureToken token{QUuid::createUuid()};
        turn->apply(DictalineAnnotationEvent::selectionBegan(token));
        turn->apply(DictalineAnnotationEvent::materialCommitted(token, m.id));
    }
    bool knows(const DLMaterial& m) const {
        return manager->spatialAnnotations.dictalineAnnotationSelectionAnchorPointsByMaterialID.contains(m.id) ||
               manager->spatialAnnotations.dictalineAnnotationWaveformLevelsByMaterialID.contains(m.id) ||
               manager->materialSession.dictalineMaterialReplayEvents.contains(uuidUpper(m.id));
    }

    QString session;
    std::shared_ptr<CountingSender> sender = std::make_shared<CountingSender>();
};

TEST_F(MaterialRemovalTest, AScreenshotGoesWithItsRecognisedTextItsOCRJobAndItsFile) {
    const QString shot = file("shot.png");
    const DLMaterial screenshot = commit(DLMaterialType::screenshot(shot));
    const DLMaterial text = commit(DLMaterialType::ocrText("read", uuidUpper(screenshot.id)));
    const DLMaterial other = commit(DLMaterialType::selectedText("kept", "Notes"));
    const auto job = ocrJob();
    manager->materialSession.dictalineOCRTasks.insert(uuidUpper(screenshot.id), job);
    annotate(screenshot);
    const int pulse = manager->dictalineCapturePulse.get();

    ASSERT_TRUE(manager->handleAnnotationDeleteRequest(screenshot.id));
    EXPECT_EQ(manager->dictalineMaterials.get(), QList<DLMaterial>({other}));
    EXPECT_FALSE(knows(screenshot));
    EXPECT_FALSE(knows(text));
    EXPECT_TRUE(knows(other));
    EXPECT_TRUE(job.task->isCancelled());
    EXPECT_FALSE(manager->materialSession.dictalineOCRTasks.contains(uuidUpper(screenshot.id)));
    EXPECT_FALSE(QFile::exists(shot));
    // The deletion waits for its place on the audio time line; with no speech adapter here it
    // cannot get one, so it stays pending and the turn's annotation timing is not trusted.
    EXPECT_EQ(manager->spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs, QSet<QUuid>({screenshot.id}));
    EXPECT_TRUE(manager->spatialAnnotations.dictalineSpatialAudioMustFailClosed);
    EXPECT_TRUE(manager->transcriptReturnToTargetHintVisible.get());
    EXPECT_EQ(manager->dictalineCapturePulse.get(), pulse + 1);
}

TEST_F(MaterialRemovalTest, UserFilesStayOnDiskAndLeaveTheFinderList) {
    const QString image = file("photo.png"), document = file("notes.txt");
    const DLMaterial imageFile = commit(DLMaterialType::imageFile(image));
    const DLMaterial reference = commit(DLMaterialType::fileReference(document));
    manager->materialSession.capturedFinderImagePaths = {image, document};
    const auto job = ocrJob();
    manager->materialSession.dictalineOCRTasks.insert(uuidUpper(imageFile.id), job);

    EXPECT_TRUE(manager->handleAnnotationDeleteRequest(imageFile.id));
    EXPECT_TRUE(job.task->isCancelled());
    EXPECT_EQ(manager->materialSession.capturedFinderImagePaths, QList<QString>({document}));
    EXPECT_TRUE(manager->transcriptReturnToTargetHintVisible.get());

    EXPECT_TRUE(manager->handleAnnotationDeleteRequest(reference.id));
    EXPECT_TRUE(manager->materialSession.capturedFinderImagePaths.isEmpty());
    EXPECT_TRUE(QFile::exists(image));
    EXPECT_TRUE(QFile::exists(document));
    EXPECT_FALSE(manager->transcriptReturnToTargetHintVisible.get()) << "the last user material went";
}

TEST_F(MaterialRemovalTest, ARemovedSelectionBecomesItsSourcesBaseline) {
    const DLMaterial selection = commit(DLMaterialType::selectedText("  chosen words ", "Notes — Draft"));
    EXPECT_TRUE(manager->handleAnnotationDeleteRequest(selection.id));
    const auto baseline = manager->selectionTracking.transcriptSelectionBaselineTracker->state("Notes — Draft");
    ASSERT_TRUE(baseline);
    EXPECT_EQ(baseline->text, QStringLiteral("chosen words"));
    EXPECT_EQ(baseline->status, SelectionBaselineState::Status::settled);
}

TEST_F(MaterialRemovalTest, RecognisedTextAloneStopsAfterTheMaps) {
    const DLMaterial selection = commit(DLMaterialType::selectedText("kept", "Notes"));
    const DLMaterial text = commit(DLMaterialType::ocrText("read", "elsewhere"));
    annotate(selection);
    manager->transcriptReturnToTargetHintVisible.set(false);
    const int pulse = manager->dictalineCapturePulse.get();

    const DictalineMaterialRemoval removal{text, {}};
    manager->materialSession.dictalineSessionCoordinator.removeMaterial(
        manager->materialSession.dictalineSessionCoordinator.materials().indexOf(text));
    EXPECT_FALSE(manager->applyMaterialRemoval(removal, true));
    EXPECT_EQ(manager->dictalineMaterials.get(), QList<DLMaterial>({selection}));
    EXPECT_FALSE(manager->spatialAnnotations.dictalineAnnotationWaveformLevelsByMaterialID.contains(text.id));
    EXPECT_TRUE(manager->materialSession.dictalineMaterialReplayEvents.contains(uuidUpper(text.id)))
        << "no later step ran";
    EXPECT_EQ(manager->dictalineCapturePulse.get(), pulse);
    EXPECT_FALSE(manager->transcriptReturnToTargetHintVisible.get());
}

TEST_F(MaterialRemovalTest, TheAnnotationTurnHearsOnlyWhenAskedAndWhenItKnowsTheMaterial) {
    const DLMaterial annotated = commit(DLMaterialType::selectedText("one", "Notes"));
    const DLMaterial plain = commit(DLMaterialType::selectedText("two", "Notes"));
    const DLMaterial third = commit(DLMaterialType::selectedText("three", "Notes"));
    annotate(annotated);
    annotate(third);
    const auto generation =
        manager->materialSession.dictalineSessionCoordinator.annotationTurn()->projection().generation;

    auto removalOf = [&](const DLMaterial& m) {
        auto removal = manager->materialSession.dictalineSessionCoordinator.removeMaterial(m.id);
        EXPECT_TRUE(removal);
        return *removal;
    };
    EXPECT_TRUE(manager->applyMaterialRemoval(removalOf(annotated), false));
    EXPECT_TRUE(manager->spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs.isEmpty());
    EXPECT_EQ(manager->materialSession.dictalineSessionCoordinator.annotationTurn()->projection().generation,
              generation);

    EXPECT_TRUE(manager->applyMaterialRemoval(removalOf(plain), true));
    EXPECT_TRUE(manager->spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs.isEmpty()) << "not annotated";

    EXPECT_TRUE(manager->applyMaterialRemoval(removalOf(third), true));
    EXPECT_EQ(manager->spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs, QSet<QUuid>({third.id}));
}

TEST_F(MaterialRemovalTest, TheDeleteButtonActsOnlyWhileRecordingASpatialDictation) {
    const DLMaterial m = commit(DLMaterialType::selectedText("one", "Notes"));
    EXPECT_FALSE(manager->handleAnnotationDeleteRequest(QUuid::createUuid())) << "no such material";
    manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = false;
    EXPECT_FALSE(manager->handleAnnotationDeleteRequest(m.id));
    manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = true;
    manager->recordingMode.set(RecordingMode::qa);
    EXPECT_FALSE(manager->handleAnnotationDeleteRequest(m.id));
    manager->recordingMode.set(RecordingMode::transcript);
    manager->isRecording.set(false);
    EXPECT_FALSE(manager->handleAnnotationDeleteRequest(m.id));
    EXPECT_EQ(manager->materialSession.dictalineSessionCoordinator.materials(), QList<DLMaterial>({m}));
}

TEST_F(MaterialRemovalTest, ARemovedSelectionsPendingEventIsNeverUploaded) {
    const DLMaterial removed = commit(DLMaterialType::selectedText("gone", "Notes"));
    const DLMaterial kept = commit(DLMaterialType::selectedText("kept", "Safari"));
    DictalineMaterialEventQueue& queue = DictalineMaterialEventQueue::shared();
    queue.activateSession(session);
    for (const DLMaterial& m : {removed, kept}) {
        DictalineMaterialEventRequest e;
        e.sessionID = session;
        e.materialID = uuidUpper(m.id);
        e.selectedText =
            DictalineSelectedTextPayload{m.type.text, DictalineSelectedTextPayloadMetadata::statistics(m.type.text)};
        queue.enqueue(e, DictalineMaterialEventCoalescing::stableMaterial(1));
    }
    ASSERT_TRUE(manager->handleAnnotationDeleteRequest(removed.id));
    advance(1);
    EXPECT_EQ(sender->sent, QStringList({uuidUpper(kept.id)}));
}

TEST_F(MaterialRemovalTest, AQuickAnswerMaterialsEventsAreWithdrawnFromTheConversationThatQueuedThem) {
    const DLMaterial removed = commit(DLMaterialType::screenshot(file("shot.png")));
    const QString id = uuidUpper(removed.id);
    manager->materialSession.dictalineMaterialEventSessionOwnerByMaterialID.insert(id, QStringLiteral("C1"));
    DictalineMaterialEventQueue& queue = DictalineMaterialEventQueue::shared();
    queue.activateSession(QStringLiteral("C1"));
    DictalineMaterialEventRequest e;
    e.sessionID = QStringLiteral("C1");
    e.materialID = id;
    e.type = DictalineMaterialEventType::ocrText;
    queue.enqueue(e, DictalineMaterialEventCoalescing::stableMaterial(1));

    manager->retractMaterialEvents({id});
    advance(1);
    EXPECT_TRUE(sender->sent.isEmpty()) << "withdrawn from C1, not from the dictation's session";
    EXPECT_FALSE(manager->materialSession.dictalineMaterialReplayEvents.contains(id));
}

} // namespace
} // namespace ostrel
