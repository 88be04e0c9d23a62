#include "RecordingTestSupport.h"

#include "account/NamespaceHistory.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "platform/Pasteboard.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {
namespace {

using Kind = DLMaterialType::Kind;

class StubHistory : public NamespaceHistory {
public:
    void loadIndex() override {}
};

class ReleaseMaterialsTest : public test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        manager->testHistoryStoreOverride = std::make_shared<StubHistory>();
        manager->testContextGenerationOverride = 7;
        desktop().launch("com.apple.Notes", "Notes");
    }
    // A dictation recording with enhanced input (on by default).
    void startDictation() {
        manager->beginTranscriptSession(false);
        manager->recordingMode.set(RecordingMode::transcript);
        manager->recordingStartTime = clock->now();
        manager->isRecording.set(true);
        manager->materialSession.dictalineClipboardCaptureAdapter->resetBaseline();
        manager->materialSession.capturedFinderImagePaths.clear();
    }
    // Image files are copied off the GUI thread before they become materials.
    void settleImageCopies(int count) {
        test::waitUntil([&] {
            test::drainMain();
            return materials().size() >= count;
        });
    }
    void clipboardPoll() { manager->captureClipboardMaterials(*desktop().frontmost(), false); }
    QList<DLMaterial> materials() const { return manager->materialSession.dictalineSessionCoordinator.materials(); }
    static PasteboardItem item(const QString& type, const QByteArray& data) {
        PasteboardItem i;
        i.setData(type, data);
        return i;
    }
};

TEST_F(ReleaseMaterialsTest, ClipboardItemsOfTheTurnBecomeMaterialsOnce) {
    startDictation();
    desktop().userCopies(QStringLiteral("copied words"));
    clipboardPoll();
    manager->captureReleaseMaterials(); // the same copy seen again at release
    ASSERT_EQ(materials().size(), 1);
    EXPECT_EQ(materials()[0].type, DLMaterialType::selectedText("copied words", manager->frontmostWindowDescription()));
    EXPECT_EQ(manager->dictalineMaterials.get(), materials());

    // The same item copied once more under a new change count is still the same item.
    desktop().userCopies(QStringLiteral("copied words"));
    clipboardPoll();
    EXPECT_EQ(materials().size(), 1);

    // A copied web address without a selection intent in its window is only that window's baseline.
    desktop().userCopies(QStringLiteral("https://example.com/page"));
    clipboardPoll();
    EXPECT_EQ(materials().size(), 1);
    manager->recordTranscriptSelectionBaseline(SelectionCapturePolicy::dictation());
    manager->selectionTracking.transcriptSelectionBaselineTracker->recordIntent(*manager->frontmostWindowDescription(),
                                                                                clock->now());
    desktop().userCopies(QStringLiteral("https://example.com/other"));
    clipboardPoll();
    ASSERT_EQ(materials().size(), 2);
    EXPECT_EQ(materials()[1].type.text, QStringLiteral("https://example.com/other"));

    // What the application pasted itself is never a material.
    desktop().userCopies(QStringLiteral("our own paste"));
    manager->materialSession.dictalineClipboardCaptureAdapter->noteInternalChange(
        manager->materialSession.dictalineClipboardCaptureAdapter->currentChangeCount());
    clipboardPoll();
    EXPECT_EQ(materials().size(), 2);
}

TEST_F(ReleaseMaterialsTest, ClipboardIsReadOnlyForMaterialAwareDictations) {
    struct Case {
        const char* name;
        RecordingMode mode;
        bool enhancedInput;
        bool practice;
        bool captured;
    };
    const Case cases[] = {
        {"quick answer", RecordingMode::qa, true, false, false},
        {"prompt", RecordingMode::prompt, true, false, false},
        {"plain dictation", RecordingMode::transcript, false, false, false},
        {"practice", RecordingMode::transcript, false, true, true},
    };
    for (const Case& c : cases) {
        startDictation();
        manager->recordingMode.set(c.mode);
        defaults->setBool(QStringLiteral("settings.beta.enhancedVoiceInput"), c.enhancedInput);
        manager->activePracticeTranscriptSession = c.practice;
        desktop().userCopies(QStringLiteral("text of ") + c.name);
        clipboardPoll();
        EXPECT_EQ(materials().size(), c.captured ? 1 : 0) << c.name;
    }
}

TEST_F(ReleaseMaterialsTest, CopiesBeforeTheRecordingOrOutsideItAreBaselineOnly) {
    startDictation();
    manager->isRecording.set(false);
    desktop().userCopies(QStringLiteral("between turns"));
    clipboardPoll();
    EXPECT_TRUE(materials().isEmpty());
    manager->isRecording.set(true);
    clipboardPoll(); // the copy made while not recording is the baseline now
    EXPECT_TRUE(materials().isEmpty());
}

// The temporary folder taken by a cleaner since the start: the copy's write makes it again, off the
// GUI thread, which only names it.
TEST_F(ReleaseMaterialsTest, CopiedImageIsTakenDuringTheTurnButNotAtRelease) {
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a") + "first";
    ASSERT_TRUE(QDir(AppPaths::shared().temporary()).removeRecursively());
    startDictation();
    desktop().userCopies({item(PasteboardType::png, png)});
    clipboardPoll();
    settleImageCopies(1);
    ASSERT_EQ(materials().size(), 1);
    ASSERT_EQ(materials()[0].type.kind, Kind::imageFile);
    QFile written(materials()[0].type.filePath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), png);

    desktop().userCopies({item(PasteboardType::png, png + "second")});
    manager->captureReleaseMaterials();
    test::drainMain();
    EXPECT_EQ(materials().size(), 1);
}

TEST_F(ReleaseMaterialsTest, ReleaseOverFinderAddsItsSelectedFiles) {
    startDictation();
    const QString a = dir.filePath("a.png"), b = dir.filePath("b.JPG"), c = dir.filePath("c.pdf");
    for (const QString& path : {a, b, c}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes of " + path.toUtf8());
    }
    desktop().launch("com.apple.finder", "Finder");
    desktop().setScriptAnswer(AutomationPurpose::finderSelection,
                              AutomationResult{AutomationResult::Status::succeeded, a + u'\n' + b + u'\n' + c, {}});
    manager->captureReleaseMaterials();
    settleImageCopies(3);
    ASSERT_EQ(materials().size(), 3);
    // The reference comes at once; each image once its copy in the materials folder is made.
    EXPECT_EQ(materials()[0].type, DLMaterialType::fileReference(c));
    for (int i : {1, 2}) {
        const QString copy = materials()[i].type.filePath;
        EXPECT_EQ(materials()[i].type.kind, Kind::imageFile);
        EXPECT_TRUE(copy.startsWith(RecordingStateManager::materialsFolder() + "/live_image_")) << copy.toStdString();
    }
    QStringList suffixes{QFileInfo(materials()[1].type.filePath).suffix(),
                         QFileInfo(materials()[2].type.filePath).suffix()};
    suffixes.sort();
    EXPECT_EQ(suffixes, (QStringList{"jpg", "png"}));

    // Elsewhere, Finder is asked only when the turn visited it.
    startDictation();
    desktop().launch("com.apple.Notes", "Notes");
    manager->captureReleaseMaterials();
    EXPECT_TRUE(materials().isEmpty());
    manager->materialSession.finderVisitedDuringSession = true;
    manager->captureReleaseMaterials();
    settleImageCopies(3);
    EXPECT_EQ(materials().size(), 3);
}

TEST_F(ReleaseMaterialsTest, StoppingTheTrackingMovesTheClipboardBaseline) {
    startDictation();
    desktop().userCopies(QStringLiteral("left on the clipboard"));
    manager->stopTranscriptSelectionTracking(true);
    manager->captureReleaseMaterials();
    EXPECT_TRUE(materials().isEmpty());
    EXPECT_FALSE(manager->materialSession.dictalineClipboardCaptureAdapter->lastAcceptedFingerprint());
}

TEST_F(ReleaseMaterialsTest, FinalStopTakesTheSelectionStillOnScreenAndEndsTracking) {
    SelectionCaptureCoordinator& selection = SelectionCaptureCoordinator::shared();
    for (bool finalCapture : {false, true}) {
        startDictation();
        selection.startTracking();
        manager->selectionTracking.transcriptSelectionWindowKey = QStringLiteral("Notes (1)");
        manager->selectionTracking.transcriptSelectionTrackedPid = 1;
        // The user selected in that window during the turn.
        manager->recordTranscriptSelectionBaseline(SelectionCapturePolicy::dictation());
        manager->selectionTracking.transcriptSelectionBaselineTracker->recordIntent("Notes (1)", clock->now());
        selection.recordSnapshot(QStringLiteral("chosen lines"), QStringLiteral("Notes (1)"), SelectionSource::ax);
        selection.recordSnapshot(QStringLiteral("another window"), QStringLiteral("Notes (2)"), SelectionSource::ax);
        manager->stopTranscriptSelectionTracking(finalCapture);
        ASSERT_EQ(materials().size(), finalCapture ? 1 : 0);
        if (finalCapture) {
            EXPECT_EQ(materials()[0].type, DLMaterialType::selectedText("chosen lines", QStringLiteral("Notes (1)")));
        }
        EXPECT_FALSE(selection.isTracking());
        EXPECT_FALSE(manager->selectionTracking.transcriptSelectionWindowKey);
        EXPECT_EQ(manager->selectionTracking.transcriptSelectionTrackedPid, 0);
    }
}

TEST_F(ReleaseMaterialsTest, RequestContextWithoutSessionCreatesOneAndDrainsTheFrames) {
    manager->recordingStartTime = clock->now().addSecs(-3);
    manager->lastAudioWAV = QByteArray("RIFF");
    frames.startTurn();
    frames.append(DictalineFrame{});
    const auto events = [] {
        QList<DictalineMaterialEventRequest> list;
        for (auto [id, captured, available] :
             std::initializer_list<std::tuple<const char*, std::optional<double>, std::optional<double>>>{
                 {"d", std::nullopt, std::nullopt},
                 {"c", 2.0, std::nullopt},
                 {"b", std::nullopt, 1.0},
                 {"a", 2.0, std::nullopt}}) {
            DictalineMaterialEventRequest e;
            e.materialID = id;
            e.capturedAtOffsetSec = captured;
            e.availableAtOffsetSec = available;
            list << e;
        }
        return list;
    }();
    for (const auto& e : events) manager->materialSession.dictalineMaterialReplayEvents.insert(e.materialID, e);

    const TranscriptRequestContext context = manager->makeTranscriptRequestContext();
    ASSERT_TRUE(manager->activeTranscriptSessionID);
    EXPECT_EQ(context.sessionID, *manager->activeTranscriptSessionID);
    EXPECT_EQ(manager->activeTranscriptSessionStartedAt, manager->recordingStartTime);
    EXPECT_FALSE(manager->activeTranscriptSessionIsRetry);
    QStringList order;
    for (const auto& e : context.materialEvents) order << e.materialID;
    EXPECT_EQ(order, QStringList({"b", "a", "c", "d"}));
    EXPECT_EQ(context.dictalineFrames.size(), 1);
    EXPECT_EQ(context.audioWAV, QByteArray("RIFF"));
    ASSERT_TRUE(context.resultAttribution);
    EXPECT_EQ(context.resultAttribution->contextGeneration, 7u);
    EXPECT_EQ(context.resultAttribution->audioWAV, QByteArray("RIFF"));
    ASSERT_TRUE(manager->activeTranscriptTurn);
    EXPECT_EQ(context.turnGeneration, manager->activeTranscriptTurn->generation);

    // The same turn again: no frames left, the same delivery turn.
    const auto turn = manager->activeTranscriptTurn;
    const TranscriptRequestContext again = manager->makeTranscriptRequestContext();
    EXPECT_TRUE(again.dictalineFrames.isEmpty());
    EXPECT_FALSE(frames.active());
    EXPECT_EQ(manager->activeTranscriptTurn, turn);
}

TEST_F(ReleaseMaterialsTest, RequestContextListsActiveMaterialsAndTheMaterialAwareFlag) {
    startDictation();
    desktop().userCopies(QStringLiteral("a selection"));
    clipboardPoll();
    const QString id = *manager->activeTranscriptSessionID;
    manager->materialSession.dictalineSessionCoordinator.commitMaterial(
        DLMaterial{QUuid::createUuid(), 1, std::nullopt, DLMaterialType::ocrText("read", "x")}, id);
    TranscriptRequestContext context = manager->makeTranscriptRequestContext();
    EXPECT_EQ(context.sessionID, id);
    EXPECT_EQ(context.activeMaterialIDs, QList<QString>({uuidUpper(materials()[0].id)}));
    EXPECT_EQ(context.frozenUsesMaterialAwareDictaline, true);

    defaults->setBool(QStringLiteral("settings.beta.enhancedVoiceInput"), false);
    EXPECT_EQ(manager->makeTranscriptRequestContext().frozenUsesMaterialAwareDictaline, false);
}

TEST_F(ReleaseMaterialsTest, AnnotationSealWithoutAnAnnotationTimeLineFailsClosed) {
    manager->spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn = true;
    manager->spatialAnnotations.lastDictalineAnnotationSeal = DictalineAnnotationSeal{1.0};
    manager->spatialAnnotations.ownsDictalineAnnotationClosingBoundary = true;
    manager->audioTapLock->withLock([](RecordingStateManager::AudioTapState& s) {
        s.dictalineAnnotationClosingBoundary =
            RecordingStateManager::AudioTapState::DictalineAnnotationClosingBoundary{};
    });
    const auto seal = test::await(manager->sealDictalineAnnotationTurn(QStringLiteral("S")));
    EXPECT_FALSE(seal);
    EXPECT_TRUE(manager->spatialAnnotations.dictalineSpatialAudioMustFailClosed);
    EXPECT_FALSE(manager->spatialAnnotations.lastDictalineAnnotationSeal);
    EXPECT_FALSE(manager->spatialAnnotations.ownsDictalineAnnotationClosingBoundary);
    EXPECT_FALSE(tap().dictalineAnnotationClosingBoundary);
}

} // namespace
} // namespace ostrel
