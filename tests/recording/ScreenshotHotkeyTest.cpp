// Screenshot presses during a recording, with the stand-in region tool.

#include "RecordingTestSupport.h"

#include "capture/ScreenCaptureManager.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "platform/Platform.h"
#include "promptbuilder/T4ContextTracker.h"
#include "support/capture/RegionToolStandIn.h"

#include "runtime/AppPaths.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFile>

namespace ostrel {
namespace {

using test::drainMain;
using test::waitUntil;

// Every picture reads as the same text.
class FixedTextRecognizer final : public TextRecognizer {
public:
    QCoro::Task<QString> recognizeText(QString) override { co_return QStringLiteral("  read text \n"); }
    QCoro::Task<QString> recognizeImageData(QByteArray) override { co_return QStringLiteral("  read text \n"); }
};

class ScreenshotHotkeyTest : public test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        ServiceRegistry::instance().install<T4ContextTracker>(tracker);
        Platform::shared().devices().setTextRecognizer(std::make_shared<FixedTextRecognizer>());
        const qint64 pid = desktop().launch("com.apple.Notes", "Notes");
        desktop().addWindow(pid, CGRect{100, 100, 400, 300}, "Note");
        desktop().setScreenRecordingAllowed(true);
        tool.waiting();
    }
    void TearDown() override {
        // Every tool still waiting is aborted, and its end handled before the next test.
        while (tool.finishOldest(false)) {
        }
        waitUntil([] { return ScreenCaptureManager::shared().activeROISelectionCount() == 0; });
        desktop().setScreenRecordingAllowed(true);
        RecordingFixture::TearDown();
    }
    // A recording in `mode` as its start leaves it.
    void recordIn(RecordingMode mode) {
        manager->isRecording.set(true);
        manager->recordingMode.set(mode);
        manager->recordingStartTime = clock->now();
        // A dictation has a session; a Quick Answer's materials belong to its conversation.
        manager->activeTranscriptSessionID.reset();
        manager->materialSession.dictalineSessionCoordinator.endSession(std::nullopt);
        manager->dictalineMaterials.set({});
        if (mode == RecordingMode::transcript) {
            manager->activeTranscriptSessionID = QStringLiteral("S1");
            manager->materialSession.dictalineSessionCoordinator.beginSession(QStringLiteral("S1"));
        }
        attention.setQAConversationID(QStringLiteral("C1"));
        if (mode == RecordingMode::qa) manager->screenshots.acceptsQAScreenshotPaths = true;
    }
    // The user drags out a region (or aborts) in the oldest waiting tool.
    void finishRegion(bool write = true) {
        ASSERT_TRUE(tool.waitForWaitingTools());
        ASSERT_TRUE(tool.finishOldest(write));
    }
    int regionChoices() const { return ScreenCaptureManager::shared().activeROISelectionCount(); }
    QList<DLMaterial> materials(DLMaterialType::Kind kind) const {
        QList<DLMaterial> out;
        for (const auto& m : manager->dictalineMaterials.get())
            if (m.type.kind == kind) out << m;
        return out;
    }
    std::shared_ptr<T4ContextTracker> tracker = std::make_shared<T4ContextTracker>();
    test::RegionToolStandIn tool;
};

TEST_F(ScreenshotHotkeyTest, APressWhileNotRecordingDoesNothing) {
    manager->recordingMode.set(RecordingMode::qa);
    manager->handleScreenshotHotkey(false);
    manager->handleScreenshotHotkey(true);
    drainMain();
    EXPECT_EQ(manager->screenshots.pendingQAScreenshotCaptureCount, 0);
    EXPECT_EQ(regionChoices(), 0);
    EXPECT_FALSE(manager->screenshotCaptureAvailable());
}

TEST_F(ScreenshotHotkeyTest, QuickAnswerPressesBecomeScreenshotsWithTheirRecognisedText) {
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window);
        recordIn(RecordingMode::qa);
        manager->screenshots.pendingScreenshotPaths.clear();
        manager->dictalineCapturePulse.set(0);
        manager->handleScreenshotHotkey(window);
        EXPECT_EQ(manager->screenshots.pendingQAScreenshotCaptureCount, 1);
        if (!window) finishRegion();
        ASSERT_TRUE(waitUntil([&] { return !materials(DLMaterialType::Kind::ocrText).isEmpty(); }));
        EXPECT_EQ(manager->screenshots.pendingQAScreenshotCaptureCount, 0);
        ASSERT_EQ(manager->screenshots.pendingScreenshotPaths.size(), 1);
        EXPECT_TRUE(QFile::exists(manager->screenshots.pendingScreenshotPaths[0]));
        const auto shots = materials(DLMaterialType::Kind::screenshot);
        ASSERT_EQ(shots.size(), 1);
        EXPECT_EQ(shots[0].type.filePath, manager->screenshots.pendingScreenshotPaths[0]);
        const auto text = materials(DLMaterialType::Kind::ocrText)[0];
        EXPECT_EQ(text.type.text, "read text");
        EXPECT_EQ(text.type.source, window ? "window_screenshot" : "screenshot");
        EXPECT_EQ(text.type.sourceImageMaterialID, uuidUpper(shots[0].id));
        EXPECT_EQ(manager->dictalineCapturePulse.get(), 1); // the recognised text does not pulse
        EXPECT_TRUE(manager->transcriptReturnToTargetHintVisible.get());
        EXPECT_FALSE(SelectionCaptureCoordinator::shared().eventDrivenCaptureSuspended());
    }
}

TEST_F(ScreenshotHotkeyTest, AnAbortedRegionLowersTheCountWhichNeverGoesNegative) {
    recordIn(RecordingMode::qa);
    manager->handleScreenshotHotkey(false);
    manager->handleScreenshotHotkey(false);
    EXPECT_EQ(manager->screenshots.pendingQAScreenshotCaptureCount, 2);
    finishRegion(false);
    ASSERT_TRUE(waitUntil([&] { return manager->screenshots.pendingQAScreenshotCaptureCount == 1; }));
    finishRegion();
    ASSERT_TRUE(waitUntil([&] { return manager->screenshots.pendingQAScreenshotCaptureCount == 0; }));
    EXPECT_EQ(manager->screenshots.pendingScreenshotPaths.size(), 1);
    manager->completeQAScreenshotCapture(std::nullopt, manager->screenshots.qaScreenshotCaptureGeneration, false);
    EXPECT_EQ(manager->screenshots.pendingQAScreenshotCaptureCount, 0);
}

TEST_F(ScreenshotHotkeyTest, AQuickAnswerScreenshotOfAnEndedTurnIsDeleted) {
    recordIn(RecordingMode::qa);
    manager->handleScreenshotHotkey(false);
    ++manager->screenshots.qaScreenshotCaptureGeneration; // the turn was stopped meanwhile
    const QStringList before = QDir(AppPaths::shared().temporary()).entryList(QDir::Files);
    finishRegion();
    ASSERT_TRUE(waitUntil([&] { return !SelectionCaptureCoordinator::shared().eventDrivenCaptureSuspended(); }));
    drainMain();
    EXPECT_TRUE(manager->screenshots.pendingScreenshotPaths.isEmpty());
    EXPECT_EQ(manager->screenshots.pendingQAScreenshotCaptureCount, 1); // an older turn's count is not touched
    EXPECT_EQ(QDir(AppPaths::shared().temporary()).entryList(QDir::Files), before);
}

TEST_F(ScreenshotHotkeyTest, APlainDictationCapturesNothingAndEndsTheSuspensionAtOnce) {
    defaults->setBool(QStringLiteral("settings.beta.enhancedVoiceInput"), false);
    recordIn(RecordingMode::transcript);
    EXPECT_FALSE(manager->screenshotCaptureAvailable());
    manager->handleScreenshotHotkey(false);
    drainMain();
    EXPECT_EQ(regionChoices(), 0);
    EXPECT_FALSE(SelectionCaptureCoordinator::shared().eventDrivenCaptureSuspended());
}

TEST_F(ScreenshotHotkeyTest, ADictationWithEnhancedInputCommitsTheScreenshotToItsSession) {
    recordIn(RecordingMode::transcript);
    ASSERT_TRUE(manager->screenshotCaptureAvailable()); // enhanced voice input counts as on when absent
    manager->handleScreenshotHotkey(true);
    ASSERT_TRUE(waitUntil([&] { return !materials(DLMaterialType::Kind::ocrText).isEmpty(); }));
    EXPECT_EQ(materials(DLMaterialType::Kind::screenshot).size(), 1);
    EXPECT_TRUE(manager->screenshots.pendingScreenshotPaths.isEmpty());
}

TEST_F(ScreenshotHotkeyTest, WithoutAMaterialSessionNoRecognitionStarts) {
    recordIn(RecordingMode::qa);
    attention.setQAConversationID(QString());
    manager->handleScreenshotHotkey(true);
    ASSERT_TRUE(waitUntil([&] { return manager->dictalineCapturePulse.get() == 1; }));
    drainMain();
    EXPECT_TRUE(manager->materialSession.dictalineOCRTasks.isEmpty());
    EXPECT_TRUE(materials(DLMaterialType::Kind::ocrText).isEmpty());
}

TEST_F(ScreenshotHotkeyTest, APromptRegionGoesToThePromptContext) {
    tracker->start();
    recordIn(RecordingMode::prompt);
    manager->handleScreenshotHotkey(false);
    finishRegion();
    ASSERT_TRUE(waitUntil([&] { return tracker->roiCaptures().size() == 1; }));
    EXPECT_TRUE(manager->dictalineMaterials.get().isEmpty());
}

TEST_F(ScreenshotHotkeyTest, WithoutScreenRecordingTheHintOffersTheSettings) {
    desktop().setScreenRecordingAllowed(false);
    recordIn(RecordingMode::qa);
    manager->handleScreenshotHotkey(false);
    drainMain();
    EXPECT_EQ(manager->screenshots.pendingQAScreenshotCaptureCount, 0);
    EXPECT_EQ(regionChoices(), 0);
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->surface, ErrorSurface::screenshotCapture);
    EXPECT_TRUE(widgets.errorHint()->primaryAction);
}

} // namespace
} // namespace ostrel
