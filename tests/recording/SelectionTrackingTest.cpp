#include "RecordingTestSupport.h"

#include "capture/SelectionCaptureCoordinator.h"

#include <QFile>

namespace ostrel::test {
namespace {

class SelectionTrackingTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        desktop().setMouseButtonDown(MouseButton::left, false);
        notes = desktop().launch(QStringLiteral("com.apple.Notes"), QStringLiteral("Notes"));
        desktop().addWindow(notes, CGRect(0, 0, 800, 600), QStringLiteral("Draft"));
    }
    void TearDown() override {
        desktop().setMouseButtonDown(MouseButton::left, false);
        RecordingFixture::TearDown();
    }
    void startTurn(RecordingMode mode) {
        // These follow the commit delay, the dragging gate and the window; the baseline filter
        // that judges each selection has tests of its own.
        manager->selectionTracking.transcriptSelectionTrackerActive = false;
        manager->beginTranscriptSession(false);
        manager->recordingMode.set(mode);
        manager->recordingStartTime = clock->now();
        manager->isRecording.set(true);
        manager->startTranscriptSelectionTracking();
    }
    SelectionSnapshot selected(const QString& text) const {
        return SelectionSnapshot{text,
                                 notes,
                                 QStringLiteral("com.apple.Notes"),
                                 *manager->selectionTracking.transcriptSelectionWindowKey,
                                 clock->now(),
                                 SelectionSource::ax};
    }
    // The coordinator reports a selection it read in the tracked window.
    void report(const QString& text) {
        coordinator().recordSnapshot(text, *manager->selectionTracking.transcriptSelectionWindowKey,
                                     SelectionSource::ax);
        drainMain();
    }
    QStringList materialTexts() const {
        QStringList texts;
        for (const DLMaterial& m : manager->materialSession.dictalineSessionCoordinator.materials())
            if (m.type.kind == DLMaterialType::Kind::selectedText) texts << m.type.text;
        return texts;
    }
    static SelectionCaptureCoordinator& coordinator() { return SelectionCaptureCoordinator::shared(); }
    // The window is named off the GUI thread, then applied on it.
    static void settleWindowIdentity() {
        RecordingStateManager::transcriptWindowIdentityQueue().sync([] {});
        drainMain();
    }
    qint64 notes = 0;
};

TEST_F(SelectionTrackingTest, FollowsTheFrontmostWindowAndLetsGoCleanly) {
    startTurn(RecordingMode::transcript);
    EXPECT_TRUE(coordinator().isTracking());
    EXPECT_EQ(manager->selectionTracking.transcriptSelectionTrackedPid, notes);
    ASSERT_TRUE(manager->selectionTracking.transcriptSelectionWindowKey);
    EXPECT_EQ(coordinator().currentWindowKey(), manager->selectionTracking.transcriptSelectionWindowKey);
    EXPECT_EQ(coordinator().verifyWindowKey(), manager->selectionTracking.transcriptSelectionWindowKey);

    const QString first = *manager->selectionTracking.transcriptSelectionWindowKey;
    const qint64 mail = desktop().launch(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"));
    settleWindowIdentity();
    EXPECT_EQ(manager->selectionTracking.transcriptSelectionTrackedPid, mail);
    EXPECT_NE(manager->selectionTracking.transcriptSelectionWindowKey, first);
    EXPECT_EQ(coordinator().currentWindowKey(), manager->selectionTracking.transcriptSelectionWindowKey);
    EXPECT_EQ(coordinator().currentPid(), mail);

    // A callback kept from the stopped session changes nothing.
    auto stale = coordinator().onSnapshotUpdated;
    manager->stopTranscriptSelectionTracking(false);
    EXPECT_FALSE(coordinator().isTracking());
    EXPECT_FALSE(coordinator().onSnapshotUpdated);
    EXPECT_FALSE(coordinator().verifyWindowKey);
    stale(SelectionSnapshot{QStringLiteral("late"), mail, {}, first, clock->now(), SelectionSource::ax});
    EXPECT_FALSE(manager->selectionTracking.pendingTranscriptSelectionSnapshot);
    desktop().activate(notes);
    advance(1.0);
    EXPECT_EQ(manager->selectionTracking.transcriptSelectionTrackedPid, 0);
}

TEST_F(SelectionTrackingTest, ADictationKeepsAFrameOfEachWindowItPassesThrough) {
    frames.startTurn();
    startTurn(RecordingMode::transcript);
    const qint64 mail = desktop().launch(QStringLiteral("com.apple.mail"), QStringLiteral("Mail"), false);
    desktop().addWindow(mail, CGRect(0, 0, 600, 400), QStringLiteral("Inbox"));
    desktop().activate(mail);
    settleWindowIdentity();
    desktop().activate(notes); // back in the first window: no second frame of it
    settleWindowIdentity();
    advance(1.0);
    settleWindowIdentity();
    QList<DictalineFrame::Reason> reasons;
    for (const DictalineFrame& f : frames.frames()) reasons << f.reason;
    EXPECT_EQ(reasons,
              (QList<DictalineFrame::Reason>{DictalineFrame::Reason::start, DictalineFrame::Reason::windowChange}));
    manager->stopTranscriptSelectionTracking(false);
}

TEST_F(SelectionTrackingTest, AWindowSwitchInsideTheApplicationTakesTheOldWindowsSelectionFirst) {
    frames.startTurn();
    startTurn(RecordingMode::transcript);
    const QString first = *manager->selectionTracking.transcriptSelectionWindowKey;
    advance(0.3);
    report(QStringLiteral("left in the first window"));
    desktop().addWindow(notes, CGRect(40, 40, 500, 300), QStringLiteral("Second"));
    advance(0.2); // the tick sees the other window before the selection's own commit is due
    ASSERT_TRUE(manager->selectionTracking.transcriptSelectionWindowKey);
    EXPECT_NE(*manager->selectionTracking.transcriptSelectionWindowKey, first);
    EXPECT_EQ(coordinator().currentWindowKey(), manager->selectionTracking.transcriptSelectionWindowKey);
    EXPECT_EQ(materialTexts(), QStringList{QStringLiteral("left in the first window")});
    QList<DictalineFrame::Reason> reasons;
    for (const DictalineFrame& f : frames.frames()) reasons << f.reason;
    EXPECT_EQ(reasons,
              (QList<DictalineFrame::Reason>{DictalineFrame::Reason::start, DictalineFrame::Reason::windowChange}));
    manager->stopTranscriptSelectionTracking(false);
}

TEST_F(SelectionTrackingTest, LeavingFinderReadsItsSelectionAMomentLaterOffTheGUIThread) {
    const QString photo = dir.filePath("left.png");
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png bytes");
    file.close();
    desktop().setScriptAnswer(AutomationPurpose::finderSelection,
                              AutomationResult{AutomationResult::Status::succeeded, photo, {}});
    const qint64 finder = desktop().launch(QStringLiteral("com.apple.finder"), QStringLiteral("Finder"));
    desktop().addWindow(finder, CGRect(0, 0, 600, 400), QStringLiteral("Pictures"));
    startTurn(RecordingMode::transcript);
    desktop().activate(notes);
    settleWindowIdentity();
    EXPECT_TRUE(manager->materialSession.finderVisitedDuringSession);
    EXPECT_FALSE(manager->selectionTracking.isQueryingFinderImages) << "not yet";
    advance(0.1);
    ASSERT_TRUE(waitUntil([&] {
        drainMain();
        return !manager->materialSession.dictalineSessionCoordinator.materials().isEmpty();
    }));
    EXPECT_EQ(manager->materialSession.dictalineSessionCoordinator.materials()[0].type.kind,
              DLMaterialType::Kind::imageFile);
    manager->stopTranscriptSelectionTracking(false);
}

TEST_F(SelectionTrackingTest, ASelectionCommitsOnceTheUserHasStoppedSelecting) {
    startTurn(RecordingMode::transcript);
    report(QStringLiteral("first try"));
    advance(0.2);
    report(QStringLiteral("second try"));
    advance(0.3);
    EXPECT_TRUE(materialTexts().isEmpty());
    advance(0.1);
    EXPECT_EQ(materialTexts(), QStringList{QStringLiteral("second try")});

    // Still dragging: nothing until the button is up and the delay has passed again.
    desktop().setMouseButtonDown(MouseButton::left, true);
    report(QStringLiteral("dragged words"));
    EXPECT_TRUE(manager->selectionTracking.draggingGateStartTime);
    advance(2.0);
    EXPECT_EQ(materialTexts().size(), 1);
    desktop().setMouseButtonDown(MouseButton::left, false);
    advance(0.15);
    EXPECT_FALSE(manager->selectionTracking.draggingGateStartTime);
    EXPECT_EQ(materialTexts().size(), 1);
    advance(0.35);
    EXPECT_EQ(materialTexts().last(), QStringLiteral("dragged words"));
}

TEST_F(SelectionTrackingTest, StrayMarksAndPromptTurnsLeaveNoPendingSelection) {
    startTurn(RecordingMode::transcript);
    report(QStringLiteral(" . "));
    EXPECT_FALSE(manager->selectionTracking.pendingTranscriptSelectionSnapshot);
    report(QStringLiteral("x"));
    EXPECT_TRUE(manager->selectionTracking.pendingTranscriptSelectionSnapshot);

    manager->cancelPendingTranscriptSelection();
    manager->recordingMode.set(RecordingMode::prompt);
    report(QStringLiteral("prompt words"));
    EXPECT_FALSE(manager->selectionTracking.pendingTranscriptSelectionSnapshot);
    manager->refreshFinderImageMaterials(QStringLiteral("com.apple.finder"));
    EXPECT_FALSE(manager->selectionTracking.isQueryingFinderImages);
}

TEST_F(SelectionTrackingTest, FinderIsAskedOnceWhileItsQueryRuns) {
    defaults->setBool(QStringLiteral("settings.beta.enhancedVoiceInput"), true);
    startTurn(RecordingMode::transcript);
    const QString photo = dir.filePath("a.png");
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png bytes");
    file.close();
    desktop().setScriptAnswer(AutomationPurpose::finderSelection,
                              AutomationResult{AutomationResult::Status::succeeded, photo, {}});
    manager->refreshFinderImageMaterials(QStringLiteral("com.apple.Finder"));
    EXPECT_TRUE(manager->selectionTracking.isQueryingFinderImages);
    manager->refreshFinderImageMaterials(QStringLiteral("com.apple.finder"));
    waitUntil([&] {
        drainMain();
        return !manager->selectionTracking.isQueryingFinderImages &&
               !manager->materialSession.dictalineSessionCoordinator.materials().isEmpty();
    });
    // One image (its recognised text, if any, comes beside it).
    int images = 0;
    for (const DLMaterial& m : manager->materialSession.dictalineSessionCoordinator.materials())
        images += m.type.kind == DLMaterialType::Kind::imageFile ? 1 : 0;
    EXPECT_EQ(images, 1);
}

TEST_F(SelectionTrackingTest, TheClipboardProbeMovesTheBaselineForward) {
    startTurn(RecordingMode::qa);
    DictalineClipboardCaptureAdapter& adapter = *manager->materialSession.dictalineClipboardCaptureAdapter;
    adapter.setLastAcceptedFingerprint(QStringLiteral("old"));
    const qint64 before = adapter.lastChangeCount();
    coordinator().onClipboardProbeCompleted(before + 3);
    EXPECT_EQ(adapter.lastChangeCount(), before + 3);
    EXPECT_FALSE(adapter.lastAcceptedFingerprint());
    coordinator().onClipboardProbeCompleted(before);
    EXPECT_EQ(adapter.lastChangeCount(), before + 3);
}

} // namespace
} // namespace ostrel::test
