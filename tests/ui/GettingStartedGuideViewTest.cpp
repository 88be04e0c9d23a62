// The interactive guide: its step machine driven by hotkey presses, the switches it sets while it
// is shown, practice results landing in the step's field and Clear, the practice delivery field
// itself, and an offscreen render of each step.

#include "UiTestSupport.h"
#include "support/runtime/TestSupport.h"

#include "foundation/Loc.h"
#include "hotkeys/HotkeyLabels.h"
#include "runtime/ServiceRegistry.h"
#include "ui/guide/DeliverTextController.h"
#include "ui/guide/GettingStartedGuideView.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/guide/GuidePracticeRecording.h"
#include "ui/guide/GuideTutorial.h"
#include "ui/onboarding/GuideTiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using Status = PracticeTranscriptStatus;
using Step = GettingStartedGuideStep;

class GettingStartedGuideViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        // The defaults of a fresh install: right Ctrl and right Alt.
        hotkeys().transcriptHotkey.set(HotkeyManager::defaultTranscriptHotkey);
        hotkeys().screenshotHotkey.set(HotkeyManager::defaultScreenshotHotkey);
        hotkeys().qaHotkey.set(HotkeyManager::defaultQAHotkey);
        recording().hooks.setPracticeTranscriptEnabled = [this](bool on) { practiceSwitch << on; };
        recording().hooks.resetAllSessionState = [this] {
            ++resets;
            recording().practiceTranscriptStatus.set(Status::idle);
            recording().practiceTranscriptResult.set(std::nullopt);
            recording().dictalineMaterials.set({});
        };
    }
    static GuideHotkeys& hotkeys() { return GuideHotkeys::shared(); }
    static GuidePracticeRecording& recording() { return GuidePracticeRecording::shared(); }
    static void press(const QString& hotkey) {
        hotkeys().lastDetectedHotkey.set(hotkey);
        hotkeys().lastDetectedHotkeyPulse.set(hotkeys().lastDetectedHotkeyPulse.get() + 1);
    }
    static void succeed(const QString& composed, QList<DLMaterial> materials = {}) {
        recording().practiceTranscriptStatus.set(Status::processing);
        recording().practiceTranscriptResult.set(PracticeTranscriptResult{composed, composed, 1.5, materials});
        recording().practiceTranscriptErrorMessage.set(std::nullopt);
        recording().practiceTranscriptStatus.set(Status::success);
    }
    static QString text(const DeliverTextController& c) { return c.textView()->toPlainText(); }
    template <class T>
    static T* find(QWidget* view, const QString& name) {
        QApplication::processEvents(); // slots rebuilt on a change let go of the old widgets
        return view->findChild<T*>(name);
    }
    // A window of its own, shown and active, as the guide window is when the user speaks.
    static void showActive(QWidget& view) {
        view.resize(1200, 860);
        view.show();
        view.activateWindow();
        QApplication::setActiveWindow(&view);
        QApplication::processEvents();
    }
    QList<bool> practiceSwitch;
    int resets = 0;
};

TEST_F(GettingStartedGuideViewTest, HotkeyPressesConfirmTheStepAndSetTheMessage) {
    press(u"R\u2303"_s); // before the guide opened: not counted
    GettingStartedGuideView guide(Step::hotkeys, [] {});
    EXPECT_FALSE(guide.transcriptHotkeyConfirmed());
    EXPECT_TRUE(hotkeys().hotkeyPreviewOnly()) << "presses only report themselves on the first step";

    press(u"\u2325 1"_s); // the Quick Answer hotkey
    EXPECT_EQ(guide.lastHandledHotkeyPulse(), 2);
    EXPECT_FALSE(guide.transcriptHotkeyConfirmed() || guide.screenshotHotkeyConfirmed());
    EXPECT_EQ(guide.hotkeyMessage(), std::nullopt);

    guide.continueFromCurrentStep();
    EXPECT_EQ(guide.currentStep(), Step::hotkeys) << "Continue waits for both hotkeys";
    press(u"R\u2303"_s);
    EXPECT_EQ(guide.hotkeyMessage(), u"Right Ctrl detected. Now press the screenshot hotkey once."_s);
    auto* notice = find<GuideInlineNotice>(&guide, u"guide.hotkeyNotice"_s);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->color(), QColor(0x2D5BFF));
    press(u"R\u2325"_s);
    const QString done = Loc::shared().t(u"gettingStarted.hotkeyStepDone"_s);
    EXPECT_EQ(guide.hotkeyMessage(), done);
    press(u"R\u2303"_s);
    EXPECT_EQ(guide.hotkeyMessage(), done);
    EXPECT_EQ(find<GuideInlineNotice>(&guide, u"guide.hotkeyNotice"_s)->color(), QColor(0x10B981));
    EXPECT_FALSE(hotkeys().hotkeyPreviewOnly()) << "once both are seen the hotkeys act normally";
    EXPECT_TRUE(guide.canContinue());

    hotkeys().lastDetectedHotkey.set(std::nullopt);
    hotkeys().lastDetectedHotkeyPulse.set(hotkeys().lastDetectedHotkeyPulse.get() + 1);
    EXPECT_EQ(guide.lastHandledHotkeyPulse(), 5) << "a pulse without a string is not handled";
}

TEST_F(GettingStartedGuideViewTest, EqualHotkeyStringsAreConfirmedByOnePress) {
    hotkeys().screenshotHotkey.set(u"R\u2303"_s);
    GettingStartedGuideView guide(Step::hotkeys, [] {});
    press(u"R\u2303"_s);
    EXPECT_TRUE(guide.transcriptHotkeyConfirmed() && guide.screenshotHotkeyConfirmed());
    EXPECT_EQ(guide.hotkeyMessage(), Loc::shared().t(u"gettingStarted.hotkeyStepDone"_s));
}

TEST_F(GettingStartedGuideViewTest, StepMachineAndThePracticeSwitch) {
    int closes = 0;
    GettingStartedGuideView guide(Step::hotkeys, [&] { ++closes; });
    guide.goBack();
    EXPECT_EQ(guide.currentStep(), Step::hotkeys);
    guide.skipCurrentStep();
    EXPECT_EQ(guide.currentStep(), Step::voicePractice);
    EXPECT_FALSE(recording().practiceTranscriptEnabled()) << "practice waits for both hotkeys, on any step";
    EXPECT_FALSE(hotkeys().hotkeyPreviewOnly());
    press(u"R\u2303"_s);
    press(u"R\u2325"_s);
    EXPECT_TRUE(recording().practiceTranscriptEnabled());
    guide.continueFromCurrentStep();
    EXPECT_EQ(guide.currentStep(), Step::voicePractice) << "no practice result yet";
    succeed(u"hello"_s);
    guide.continueFromCurrentStep();
    EXPECT_EQ(guide.currentStep(), Step::advancedContext);
    EXPECT_EQ(resets, 1) << "arriving at the last step resets the practice";
    EXPECT_FALSE(recording().practiceTranscriptEnabled());
    guide.continueFromCurrentStep();
    EXPECT_EQ(closes, 0) << "Finish waits for a delivery";
    guide.goBack();
    EXPECT_EQ(guide.currentStep(), Step::voicePractice);
    EXPECT_EQ(resets, 1) << "going back resets nothing";
    guide.skipCurrentStep();
    guide.skipCurrentStep();
    EXPECT_EQ(closes, 1) << "Skip on the last step closes the guide";
    EXPECT_EQ(resets, 2);
}

TEST_F(GettingStartedGuideViewTest, OpeningAtTheLastStepDoesNotReset) {
    GettingStartedGuideView guide(Step::advancedContext, [] {});
    EXPECT_EQ(resets, 0);
    EXPECT_FALSE(guide.practiceWorkspaceImage().isNull());
}

TEST_F(GettingStartedGuideViewTest, LeavingClearsThePracticeOnlyWhenNothingRuns) {
    for (const bool busy : {false, true}) {
        {
            GettingStartedGuideView guide(Step::voicePractice, [] {});
            succeed(u"kept?"_s);
            recording().isProcessing.set(busy);
        }
        EXPECT_FALSE(hotkeys().hotkeyPreviewOnly());
        EXPECT_FALSE(recording().practiceTranscriptEnabled());
        EXPECT_EQ(recording().practiceTranscriptResult.get().has_value(), busy) << busy;
        recording().isProcessing.set(false);
    }
}

TEST_F(GettingStartedGuideViewTest, AGuideDeletedAfterItsServicesAreGoneStillSwitchesThePracticeOff) {
    auto* guide = new GettingStartedGuideView(Step::voicePractice, [] {});
    practiceSwitch.clear();
    guide->deleteLater();
    // The services go first (as at shut-down), then the deferred delete runs the destructor.
    ServiceRegistry::instance().remove<GuideHotkeys>();
    ServiceRegistry::instance().remove<GuidePracticeRecording>();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(practiceSwitch, QList<bool>{false});
}

TEST_F(GettingStartedGuideViewTest, AVoicePracticeResultLandsInTheArmedBoxAndClearEmptiesIt) {
    GettingStartedGuideView guide(Step::voicePractice, [] {});
    showActive(guide);
    DeliverTextController& box = guide.voicePracticeDeliverController();
    ASSERT_NE(box.textView(), nullptr);
    EXPECT_EQ(find<QLabel>(&guide, u"guide.voiceStatus"_s)->text(), u"Ready to practice"_s);
    EXPECT_EQ(find<QAbstractButton>(&guide, u"guide.clearPractice"_s), nullptr);

    succeed(u"unarmed"_s); // a success while the box is not armed inserts nothing
    EXPECT_EQ(text(box), QString());
    EXPECT_TRUE(guide.canContinue()) << "a result counts even when it did not go in";
    EXPECT_EQ(guide.activityMessage(), Loc::shared().t(u"gettingStarted.voiceCompletedNotice"_s));
    EXPECT_NE(find<GuideInlineNotice>(&guide, u"guide.voiceNotice"_s), nullptr);

    box.armDeliveryTarget();
    succeed(u"  The weather is improving.\n"_s);
    EXPECT_EQ(text(box), u"The weather is improving."_s);
    EXPECT_EQ(find<QLabel>(&guide, u"guide.voiceStatus"_s)->text(), u"Transcript ready"_s);
    auto* clearButton = find<QAbstractButton>(&guide, u"guide.clearPractice"_s);
    ASSERT_NE(clearButton, nullptr);
    clearButton->click();
    EXPECT_EQ(text(box), QString());
    EXPECT_FALSE(box.isTargetArmed.get());
    EXPECT_EQ(guide.activityMessage(), std::nullopt);
    EXPECT_EQ(recording().practiceTranscriptStatus.get(), Status::idle);
    EXPECT_EQ(find<QLabel>(&guide, u"guide.voiceStatus"_s)->text(), u"Ready to practice"_s);
    EXPECT_EQ(find<GuideInlineNotice>(&guide, u"guide.voiceNotice"_s), nullptr);

    recording().practiceTranscriptErrorMessage.set(u"Backend not configured"_s);
    recording().practiceTranscriptStatus.set(Status::failed);
    auto* failed = find<GuideInlineNotice>(&guide, u"guide.voiceNotice"_s);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->textLabel()->text(), u"Backend not configured"_s);
    EXPECT_EQ(failed->color(), QColor(0xF59E0B));
}

TEST_F(GettingStartedGuideViewTest, OnTheLastStepAResultBringsItsImagesAndReportsTheOutcome) {
    QTemporaryDir dir;
    const QString shot = dir.filePath(u"shot.png"_s);
    QImage(1000, 500, QImage::Format_RGB32).save(shot);
    GettingStartedGuideView guide(Step::advancedContext, [] {});
    showActive(guide);
    const QList<DLMaterial> materials{
        {QUuid::createUuid(), 0.5, std::nullopt, DLMaterialType::selectedText(u"copy"_s)},
        {QUuid::createUuid(), 0.8, std::nullopt, DLMaterialType::screenshot(shot)},
        {QUuid::createUuid(), 0.9, std::nullopt, DLMaterialType::fileReference(dir.filePath(u"a.txt"_s))},
    };
    succeed(u"with context"_s, materials);
    EXPECT_EQ(guide.activityMessage(), u"Before you finish recording, click the deliver field so Ostrel knows where "
                                       u"to place the result."_s);
    EXPECT_NE(find<QWidget>(&guide, u"guide.selectionChip"_s), nullptr);
    EXPECT_EQ(find<QLabel>(&guide, u"guide.captureBadge"_s)->text(), u"1 captured"_s);

    DeliverTextController& field = guide.deliverTextController();
    field.armDeliveryTarget();
    Loc::shared().language = Loc::kChinese;
    succeed(u"with context again"_s, materials);
    EXPECT_EQ(guide.activityMessage(), u"这一轮已经完成。语音和上下文组合后的结果已经写入右侧输入框。"_s);
    EXPECT_EQ(text(field), u"with context again\n\n\uFFFC"_s) << "the text, a blank line, one thumbnail";
    EXPECT_TRUE(guide.canContinue());
    EXPECT_EQ(find<GuideInlineNotice>(&guide, u"guide.activityNotice"_s)->color(), QColor(0x10B981));

    find<QAbstractButton>(&guide, u"guide.resetSession"_s)->click();
    EXPECT_EQ(text(field), QString());
    EXPECT_FALSE(field.isTargetArmed.get());
    EXPECT_EQ(guide.activityMessage(), std::nullopt);
    EXPECT_EQ(find<QWidget>(&guide, u"guide.selectionChip"_s), nullptr);
}

TEST_F(GettingStartedGuideViewTest, MaterialCountsFollowTheResultOverTheLiveTurn) {
    GettingStartedGuideView guide(Step::advancedContext, [] {});
    const auto m = [](DLMaterialType type) { return DLMaterial{QUuid::createUuid(), 0, std::nullopt, type}; };
    recording().dictalineMaterials.set(
        {m(DLMaterialType::screenshot(u"/a.png"_s)), m(DLMaterialType::screenshot(u"/b.png"_s)),
         m(DLMaterialType::imageFile(u"/c.png"_s)), m(DLMaterialType::ocrText(u"t"_s, u"id"_s))});
    EXPECT_EQ(guide.practiceScreenshotCount() + guide.practiceImageFileCount(), 3);
    EXPECT_FALSE(guide.practiceHasSelectedText());
    recording().practiceTranscriptResult.set(
        PracticeTranscriptResult{u"t"_s, u"t"_s, std::nullopt, {m(DLMaterialType::selectedText(u"s"_s))}});
    EXPECT_EQ(guide.practiceScreenshotCount() + guide.practiceImageFileCount(), 0);
    EXPECT_TRUE(guide.practiceHasSelectedText());
    EXPECT_EQ(guide.screenshotHintText(), u"Use Right Alt while recording to capture this image."_s);
}

TEST_F(GettingStartedGuideViewTest, EachStepRendersOffscreen) {
    for (const Step step : {Step::hotkeys, Step::voicePractice, Step::advancedContext}) {
        GettingStartedGuideView guide(step, [] {});
        guide.resize(1200, 860);
        const QImage image = guide.grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixelColor(5, image.height() / 2), QColor(0xF9FAFB)) << int(step);
        EXPECT_EQ(guide.stepCard() != nullptr, step != Step::advancedContext);
    }
}

TEST_F(GettingStartedGuideViewTest, EveryStepNamesTheHotkeysByTheKeyboardsNames) {
    for (const QString& language : {Loc::kEnglish, Loc::kChinese}) {
        Loc::shared().language = language;
        for (const Step step : {Step::hotkeys, Step::voicePractice, Step::advancedContext}) {
            GettingStartedGuideView guide(step, [] {});
            guide.resize(1200, 860);
            const QStringList texts = test::shownTexts(&guide);
            EXPECT_EQ(test::textWithKeyGlyph(texts).toStdString(), "")
                << language.toStdString() << " step " << int(step);
            if (step != Step::advancedContext) continue;
            const QString hint = guide.screenshotHintText();
            EXPECT_TRUE(texts.contains(hint) && hint.contains(hotkeyLabel(HotkeyManager::defaultScreenshotHotkey)))
                << hint.toStdString();
        }
    }
}

// ---- The practice delivery field ----

class DeliverTextControllerTest : public GettingStartedGuideViewTest {
protected:
    void SetUp() override {
        GettingStartedGuideViewTest::SetUp();
        wrapper = std::make_unique<GuideDeliverRichTextView>(&controller);
        showActive(*wrapper);
    }
    QString image(int w, int h) {
        const QString path = dir.filePath(QString::number(w) + u"x"_s + QString::number(h) + u".png"_s);
        QImage(w, h, QImage::Format_RGB32).save(path);
        return path;
    }
    QTemporaryDir dir;
    DeliverTextController controller;
    std::unique_ptr<GuideDeliverRichTextView> wrapper;
};

TEST_F(DeliverTextControllerTest, ThumbnailsFitTheBoxAndAreNeverEnlarged) {
    const struct {
        QSizeF in;
        QSize out;
    } cases[] = {{{1000, 500}, {220, 110}},
                 {{100, 400}, {35, 140}},
                 {{50, 50}, {50, 50}},
                 {{0, 0}, {1, 1}},
                 // 300 × 220/300 is a hair below 220, and 275 × 140/275 below 140: rounded, not cut.
                 {{300, 100}, {220, 73}},
                 {{100, 275}, {51, 140}},
                 {{333, 1000}, {47, 140}}};
    for (const auto& c : cases) EXPECT_EQ(DeliverTextController::thumbnailSize(c.in), c.out) << c.in.width();
}

TEST_F(DeliverTextControllerTest, AnUnarmedFieldTakesNothing) {
    const auto result = controller.deliver(u"text"_s, {QUrl::fromLocalFile(image(10, 10))});
    EXPECT_EQ(result, (DeliverTextController::DeliveryResult{false, 1, 0}));
    EXPECT_EQ(text(controller), QString());
    EXPECT_FALSE(controller.hasDeliveredResult.get());
    EXPECT_FALSE(controller.takesDelivery());
}

TEST_F(DeliverTextControllerTest, TextAndImagesGoInAtTheCaretInOrder) {
    controller.armDeliveryTarget();
    EXPECT_EQ(DeliverTextController::activeController(), &controller);
    EXPECT_TRUE(controller.takesDelivery());
    EXPECT_EQ(controller.deliver(u"   \n"_s, {}), (DeliverTextController::DeliveryResult{false, 0, 0}));
    EXPECT_FALSE(controller.hasDeliveredResult.get());

    const QList<QUrl> urls{QUrl::fromLocalFile(image(1000, 500)), QUrl::fromLocalFile(dir.filePath(u"gone.png"_s)),
                           QUrl::fromLocalFile(image(100, 400))};
    EXPECT_EQ(controller.deliver(u"  spoken\n"_s, urls), (DeliverTextController::DeliveryResult{true, 3, 2}));
    EXPECT_EQ(text(controller), u"spoken\n\n\uFFFC\n\n\uFFFC"_s);
    EXPECT_TRUE(controller.hasDeliveredResult.get());

    controller.reset();
    controller.armDeliveryTarget();
    EXPECT_EQ(controller.deliver(QString(), {urls[0], urls[2]}), (DeliverTextController::DeliveryResult{false, 2, 2}));
    EXPECT_EQ(text(controller), u"\uFFFC\n\n\uFFFC"_s) << "no leading blank line";

    controller.reset();
    controller.armDeliveryTarget();
    controller.textView()->setPlainText(u"keep THIS end"_s);
    QTextCursor cursor = controller.textView()->textCursor();
    cursor.setPosition(5);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    controller.textView()->setTextCursor(cursor);
    controller.deliver(u"that"_s, {});
    EXPECT_EQ(text(controller), u"keep that end"_s);
    EXPECT_EQ(controller.textView()->textCursor().position(), 9) << "the caret ends after the inserted text";
}

TEST_F(DeliverTextControllerTest, EditingAndResetAndTheActiveController) {
    DeliverTextController other;
    GuideDeliverRichTextView otherWrapper(&other);
    other.armDeliveryTarget();
    EXPECT_EQ(DeliverTextController::activeController(), &other);

    controller.textView()->clearFocus(); // typing into the focused field would arm it
    controller.textView()->setPlainText(u"typed"_s);
    EXPECT_TRUE(controller.hasDeliveredResult.get());
    EXPECT_EQ(DeliverTextController::activeController(), &controller) << "editing alone makes it the active one";
    EXPECT_FALSE(controller.isDeliveryTargetArmed) << "editing alone does not arm";
    controller.textView()->clear();
    EXPECT_FALSE(controller.hasDeliveredResult.get());

    controller.armDeliveryTarget();
    EXPECT_TRUE(other.isDeliveryTargetArmed) << "the other stays armed but is no longer consulted";
    controller.deliver(u"x"_s, {});
    controller.reset();
    EXPECT_EQ(text(controller), QString());
    EXPECT_FALSE(controller.isDeliveryTargetArmed || controller.isTargetArmed.get());
    EXPECT_FALSE(controller.textView()->hasFocus());
    EXPECT_EQ(DeliverTextController::activeController(), &controller);
    EXPECT_FALSE(controller.takesDelivery());
}

TEST_F(DeliverTextControllerTest, AFieldWhoseWindowIsNotActiveTakesNoTurn) {
    controller.armDeliveryTarget();
    QWidget front;
    showActive(front);
    ASSERT_FALSE(wrapper->isActiveWindow());
    EXPECT_FALSE(controller.takesDelivery());
    showActive(*wrapper);
    EXPECT_TRUE(controller.takesDelivery());
}

// ---- The tutorial stage ----

TEST_F(GettingStartedGuideViewTest, TheStageWithoutItsClipShowsThePlaceholderAndStillScrubs) {
    GuideTutorialVideoStage stage(u"Tutorial Video"_s, u"t"_s, u"s"_s, {u"a"_s}, u"dictaline-guide.mp4"_s,
                                  240.0 / 277.0);
    stage.resize(400, 500);
    EXPECT_EQ(stage.eyebrowText(), u"TUTORIAL VIDEO"_s);
    EXPECT_TRUE(stage.showsPlaceholder()) << "no clips are shipped";
    EXPECT_EQ(stage.findChild<QWidget*>(u"guide.playVeil"_s), nullptr);
    const QRectF bar = stage.barRect();
    QTest::mouseClick(&stage, Qt::LeftButton, {}, bar.center().toPoint());
    EXPECT_NEAR(stage.state().progress.get(), 0.5, 0.01);
    EXPECT_NEAR(*stage.state().seekProgress.get(), 0.5, 0.01) << "no player clears the request";
    const QRectF video = stage.videoRect();
    EXPECT_NEAR(video.width() / video.height(), 240.0 / 277.0, 0.01);
    QTest::mouseClick(&stage, Qt::LeftButton, {}, video.center().toPoint());
    EXPECT_TRUE(stage.state().isPlaying.get());
    if (video.top() > 30) { // outside the fitted area: nothing
        QTest::mouseClick(&stage, Qt::LeftButton, {}, QPoint(int(video.center().x()), int(video.top()) - 5));
        EXPECT_TRUE(stage.state().isPlaying.get());
    }
    const struct { double x, w, f; } fractions[] = {{-10, 200, 0}, {100, 200, 0.5}, {260, 200, 1}, {5, 0, 0}};
    for (const auto& c : fractions) EXPECT_DOUBLE_EQ(GuideTutorialVideoStage::seekFraction(c.x, c.w), c.f) << c.x;
    EXPECT_EQ(GuideVideoPlayer::progressFor(6000, 12000), 0.5);
    EXPECT_EQ(GuideVideoPlayer::progressFor(12040, 12000), 1.0) << "a tick past the end stays within the clip";
    EXPECT_EQ(GuideVideoPlayer::progressFor(100, 0), std::nullopt) << "no length known yet";
}

} // namespace
} // namespace ostrel

namespace ostrel {
namespace {

TEST(GuideVideoPlayerTest, ASeekRequestIsClearedThroughTheMainQueueEvenWhenTheClipCannotPlay) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"broken.mp4"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a video");
    file.close();
    GuideVideoState state;
    GuideVideoPlayer player(QUrl::fromLocalFile(path), &state);
    state.seekProgress.set(0.5);
    EXPECT_EQ(state.seekProgress.get(), 0.5) << "cleared later, not inside the pass";
    ASSERT_TRUE(test::waitUntil([&] { return !state.seekProgress.get().has_value(); }));
    state.isPlaying.set(true);
    test::advanceSeconds(0.5);
    EXPECT_EQ(state.progress.get(), 0.0) << "a clip that cannot play never moves the bar";
}

} // namespace
} // namespace ostrel
