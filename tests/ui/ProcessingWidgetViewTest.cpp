#include "UiTestSupport.h"

#include "ui/widgets/ProcessingWidgetView.h"
#include "ui/widgets/WidgetStyle.h"

#include <cmath>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Layout = ProcessingWidgetView::Layout;
using Phase = WidgetActivityPhase;

WidgetActivityTarget target() { return {"Visual Studio Code", "VS Code", QIcon()}; }

WidgetActivitySnapshot snapshot(Phase phase, std::optional<WidgetActivityTarget> t = std::nullopt, double progress = 0,
                                bool overEstimate = false) {
    WidgetActivitySnapshot s;
    s.phase = phase;
    s.target = std::move(t);
    s.progress = progress;
    s.isOverEstimate = overEstimate;
    return s;
}

class ProcessingWidgetViewTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }

    std::unique_ptr<test::HostedView> show(ProcessingWidgetView* view) {
        const bool activity = view->layout() == Layout::activity;
        const QSizeF fit = WidgetPanel::fittingSize(view);
        return std::make_unique<test::HostedView>(
            view, widgetPanelSpec(WidgetPanelKind::processingWidget, fit, activity).contentSize);
    }
    WidgetRecordingModel& recording() { return WidgetRecordingModel::shared(); }
    WidgetActivityModel& activity() { return WidgetActivityModel::shared(); }
};

TEST_F(ProcessingWidgetViewTest, LayoutFollowsTheModeAndTheProgressSetting) {
    struct Case {
        RecordingMode mode;
        std::optional<bool> progressUI;
        Layout layout;
    };
    for (const Case& c : {Case{RecordingMode::transcript, std::nullopt, Layout::activity},
                          {RecordingMode::transcript, false, Layout::classic},
                          {RecordingMode::qa, true, Layout::classic},
                          {RecordingMode::prompt, std::nullopt, Layout::classic}}) {
        test::setFlag(test::progressUIKey, c.progressUI);
        ProcessingWidgetView view(c.mode);
        EXPECT_EQ(view.layout(), c.layout) << int(c.mode);
    }
}

TEST_F(ProcessingWidgetViewTest, ActivityHeaderTextsByPhase) {
    struct Case {
        const char* name;
        WidgetActivitySnapshot snapshot;
        bool processingHeader;
        QString title;
        QString accessibility;
        QString symbol;
        unsigned titleColor;
    };
    const Case cases[] = {
        {"processing, no target", snapshot(Phase::processing), true, "Processing…", "Processing…", {}, 0},
        {"processing, target", snapshot(Phase::processing, target()), true, "VS Code", "Visual Studio Code", {}, 0},
        {"recording", snapshot(Phase::recording), false, "Dictaline", "Dictaline", "waveform", WidgetColor::text},
        {"delivered, no target", snapshot(Phase::delivered, std::nullopt, 1), false, "Delivered to Dictaline",
         "Delivered to Dictaline", "checkmark.circle.fill", WidgetColor::success},
        {"delivered, target", snapshot(Phase::delivered, target(), 1), false, "Delivered to VS Code",
         "Delivered to Visual Studio Code", "checkmark.circle.fill", WidgetColor::success},
        {"result ready", snapshot(Phase::resultReady, target(), 1), false, "Result ready", "Result ready",
         "doc.badge.checkmark", WidgetColor::text},
        {"cancelled", snapshot(Phase::cancelled), false, "Canceled", "Canceled", "xmark.circle", WidgetColor::muted},
    };
    test::setFlag(test::progressUIKey, std::nullopt);
    auto* view = new ProcessingWidgetView(RecordingMode::transcript);
    auto hosted = show(view);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        activity().snapshot = c.snapshot;
        EXPECT_EQ(view->statusTitle(), c.title);
        EXPECT_EQ(view->accessibilityText(), c.accessibility);
        EXPECT_EQ(test::shown(view->processingHeader(), view), c.processingHeader);
        EXPECT_EQ(test::shown(view->statusHeader(), view), !c.processingHeader);
        if (c.processingHeader) {
            EXPECT_EQ(view->targetName()->text(), c.title);
            EXPECT_EQ(view->processingHeader()->accessibleName(), c.accessibility);
        } else {
            EXPECT_EQ(view->statusTitleText()->text(), c.title);
            EXPECT_EQ(view->statusTitleText()->accessibleName(), c.accessibility);
            EXPECT_EQ(view->statusIcon()->symbolName(), c.symbol);
            EXPECT_EQ(view->statusTitleText()->color(), WidgetColor::rgb(c.titleColor));
        }
        EXPECT_EQ(test::shown(view->progressBar(), view), c.snapshot.phase != Phase::cancelled);
        EXPECT_EQ(view->pill()->height(), 28);
    }
}

TEST_F(ProcessingWidgetViewTest, ProgressFillsItsShareOfTheTrack) {
    test::setFlag(test::progressUIKey, std::nullopt);
    auto* view = new ProcessingWidgetView(RecordingMode::transcript);
    auto hosted = show(view);
    ASSERT_EQ(view->progressBar()->width(), 154);
    struct Case {
        double progress;
        double fill;
    };
    for (const Case& c : {Case{-0.5, 0}, {0, 0}, {0.02, 3.08}, {0.5, 77}, {1, 154}, {std::nan(""), 0}}) {
        activity().snapshot = snapshot(Phase::processing, std::nullopt, c.progress);
        test::advanceSeconds(0.3);
        EXPECT_NEAR(view->progressBar()->fillWidth(), c.fill, 1e-6) << c.progress;
    }
    activity().snapshot = snapshot(Phase::delivered, std::nullopt, 1);
    test::advanceSeconds(0.3);
    EXPECT_EQ(view->progressBar()->fillColor(), WidgetColor::rgb(WidgetColor::success));
}

TEST_F(ProcessingWidgetViewTest, RunningOverTheEstimateBreathesAndGlintsFromRest) {
    test::setFlag(test::progressUIKey, std::nullopt);
    activity().snapshot = snapshot(Phase::processing, std::nullopt, 0.8);
    auto* view = new ProcessingWidgetView(RecordingMode::transcript);
    auto hosted = show(view);
    EXPECT_TRUE(view->isAnimating());
    ProcessingProgressBar* bar = view->progressBar();
    EXPECT_FALSE(bar->glintOffset());

    activity().snapshot = snapshot(Phase::processing, std::nullopt, 0.8, true);
    EXPECT_FALSE(view->isOverEstimatePulsing()) << "the animations start on a later main-queue turn";
    EXPECT_EQ(bar->glintOffset(), -ProcessingProgressBar::glintWidth);
    test::advanceSeconds(0); // drains the main queue
    EXPECT_TRUE(view->isOverEstimatePulsing());
    EXPECT_TRUE(view->isOverEstimateGlinting());
    test::advanceSeconds(0.9);
    EXPECT_NEAR(bar->fillOpacity(), 0.58, 0.01) << "full to 58 % over 0.9 s";
    test::advanceSeconds(0.8);
    EXPECT_NEAR(*bar->glintOffset(), bar->fillWidth() - 28, 1.0) << "the glint reaches the fill's end after 1.7 s";

    activity().snapshot = snapshot(Phase::delivered, std::nullopt, 1, false);
    test::advanceSeconds(0);
    EXPECT_FALSE(view->isOverEstimatePulsing());
    EXPECT_FALSE(view->isOverEstimateGlinting());
    EXPECT_DOUBLE_EQ(bar->fillOpacity(), 1);
    EXPECT_FALSE(bar->glintOffset());
}

TEST_F(ProcessingWidgetViewTest, HighlightPulsesLastFromTheFirstPulseInDictationOnly) {
    test::setFlag(test::progressUIKey, false);
    recording().transcriptReleaseTargetName = QString("Visual Studio Code");
    recording().transcriptReleaseTargetShortName = QString("VS Code");
    ProcessingWidgetView dictation(RecordingMode::transcript);
    ProcessingWidgetView qa(RecordingMode::qa);
    EXPECT_FALSE(dictation.isTargetHighlighted()) << "the first value shown is no pulse";

    recording().transcriptReleaseTargetPulse = 1;
    EXPECT_TRUE(dictation.isTargetHighlighted());
    EXPECT_FALSE(qa.isTargetHighlighted());
    test::advanceSeconds(0.2);
    recording().transcriptReleaseTargetPulse = 2;
    test::advanceSeconds(0.149);
    EXPECT_TRUE(dictation.isTargetHighlighted());
    test::advanceSeconds(0.002);
    EXPECT_FALSE(dictation.isTargetHighlighted()) << "0.35 s after the first pulse";

    recording().transcriptDeliveryFeedbackPulse = 1;
    EXPECT_TRUE(dictation.isDeliveryHighlighted());
    EXPECT_FALSE(qa.isDeliveryHighlighted());
    test::advanceSeconds(0.36);
    EXPECT_FALSE(dictation.isDeliveryHighlighted());
}

TEST_F(ProcessingWidgetViewTest, ClassicRowShowsTitleAndChipsAsTheTurnGoesOn) {
    using Style = WidgetDeliveryFeedback::Style;
    struct Case {
        const char* name;
        RecordingMode mode;
        std::optional<bool> enhanced;
        std::optional<QString> targetName;
        std::optional<QString> shortName;
        bool drifted;
        std::optional<WidgetDeliveryFeedback> feedback;
        QString title;
        const char* chip; // "", "target", "feedback"
    };
    const WidgetDeliveryFeedback pasted{"Pasted", "checkmark.circle.fill", Style::success};
    const WidgetDeliveryFeedback copied{"Copied", "doc.on.clipboard", Style::neutral};
    const Case cases[] = {
        {"before the target", RecordingMode::transcript, {}, {}, {}, false, {}, "Dictaline…", ""},
        {"target known",
         RecordingMode::transcript,
         {},
         QString("Visual Studio Code"),
         QString("VS Code"),
         false,
         {},
         "Dictaline…",
         "target"},
        {"target without short name",
         RecordingMode::transcript,
         {},
         QString("Code"),
         {},
         false,
         {},
         "Dictaline…",
         "target"},
        {"focus moved", RecordingMode::transcript, {}, QString("Code"), QString("Code"), true, {}, "Focus moved", ""},
        {"delivered",
         RecordingMode::transcript,
         {},
         QString("Code"),
         QString("Code"),
         false,
         pasted,
         "Dictaline…",
         "feedback"},
        {"delivered after the focus moved",
         RecordingMode::transcript,
         {},
         QString("Code"),
         {},
         true,
         copied,
         "Focus moved",
         "feedback"},
        {"enhanced voice input off",
         RecordingMode::transcript,
         false,
         QString("Code"),
         {},
         false,
         pasted,
         "Dictaline…",
         ""},
        {"quick answer", RecordingMode::qa, {}, QString("Code"), {}, false, pasted, "Thinking…", ""},
        {"prompt", RecordingMode::prompt, {}, QString("Code"), {}, false, pasted, "Building prompt…", ""},
    };
    test::setFlag(test::progressUIKey, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::setFlag(test::enhancedVoiceKey, c.enhanced);
        recording().transcriptReleaseTargetName = c.targetName;
        recording().transcriptReleaseTargetShortName = c.shortName;
        recording().transcriptTargetDrifted = c.drifted;
        recording().transcriptDeliveryFeedback = c.feedback;
        ProcessingWidgetView view(c.mode);
        EXPECT_EQ(view.classicTitleText()->text(), c.title);
        EXPECT_EQ(view.classicEscape()->text(), QStringLiteral("Esc \u00D7"));
        const QString chip = c.chip;
        EXPECT_EQ(test::shown(view.divider(), &view), !chip.isEmpty());
        EXPECT_EQ(test::shown(view.targetChip(), &view), chip == "target");
        EXPECT_EQ(test::shown(view.deliveryFeedbackChip(), &view), chip == "feedback");
        if (chip == "target") {
            EXPECT_EQ(view.targetChip()->text(), c.shortName.value_or(QString()));
        }
        if (chip == "feedback") {
            EXPECT_EQ(view.deliveryFeedbackChip()->text(), c.feedback->label);
            const unsigned tone =
                c.feedback->style == Style::success ? WidgetColor::deliveryGreen : WidgetColor::deliveryAmber;
            EXPECT_EQ(view.deliveryFeedbackChip()->look().fill, WidgetColor::rgb(tone, 0.09));
        }
    }
    test::setFlag(test::enhancedVoiceKey, std::nullopt);
}

TEST_F(ProcessingWidgetViewTest, LongTargetNameIsCutInsideTheChipWhileTitleAndHintKeepTheirWidth) {
    test::setFlag(test::progressUIKey, false);
    recording().transcriptReleaseTargetName = QString("An Application");
    recording().transcriptReleaseTargetShortName = QString("An Application With A Remarkably Long Name Indeed");
    auto* view = new ProcessingWidgetView(RecordingMode::transcript);
    auto hosted = show(view);
    QApplication::processEvents();
    EXPECT_EQ(hosted->panel->width(), 340);
    EXPECT_TRUE(view->targetChip()->shownText().endsWith(QStringLiteral("…")))
        << view->targetChip()->shownText().toStdString();
    EXPECT_GE(view->classicTitleText()->width(), view->classicTitleText()->sizeHint().width());
    EXPECT_GE(view->classicEscape()->width(), view->classicEscape()->sizeHint().width());
}

TEST_F(ProcessingWidgetViewTest, SpinnerTurnsOnceEvery0_8Seconds) {
    test::setFlag(test::progressUIKey, false);
    auto* view = new ProcessingWidgetView(RecordingMode::qa);
    EXPECT_FALSE(view->isAnimating());
    auto hosted = show(view);
    EXPECT_TRUE(view->isAnimating());
    EXPECT_DOUBLE_EQ(view->spinner()->angle(), 0);
    test::advanceSeconds(0.2);
    EXPECT_NEAR(view->spinner()->angle(), 90, 0.5);
    test::advanceSeconds(0.6);
    EXPECT_NEAR(std::fmod(view->spinner()->angle(), 360), 0, 0.5);
}

TEST_F(ProcessingWidgetViewTest, TitlesFollowTheInterfaceLanguage) {
    test::setFlag(test::progressUIKey, false);
    ProcessingWidgetView view(RecordingMode::qa);
    EXPECT_EQ(view.classicTitleText()->text(), "Thinking…");
    Loc::shared().language = Loc::kChinese;
    EXPECT_EQ(view.classicTitleText()->text(), Loc::shared().t("widget.thinking"));
    EXPECT_NE(view.classicTitleText()->text(), "Thinking…");
    EXPECT_EQ(view.classicEscape()->text(), QStringLiteral("Esc \u00D7"));
}

TEST_F(ProcessingWidgetViewTest, ActivityPillIsACapsule) {
    test::setFlag(test::progressUIKey, std::nullopt);
    activity().snapshot = snapshot(Phase::processing, target(), 0.5);
    auto* view = new ProcessingWidgetView(RecordingMode::transcript);
    auto hosted = show(view);
    test::advanceSeconds(0.3);
    const QImage image = hosted->panel->grab().toImage();
    ASSERT_EQ(image.size(), QSize(172, 28));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(171, 27).alpha(), 0);
    EXPECT_GT(image.pixelColor(86, 2).alpha(), 200);
    // The bar row: accent fill on the left half, track on the right.
    const QColor filled = image.pixelColor(9 + 20, 24);
    const QColor track = image.pixelColor(9 + 140, 24);
    EXPECT_GT(filled.blue(), filled.red() + 80);
    EXPECT_LT(std::abs(track.blue() - track.red()), 40);
}

} // namespace
} // namespace ostrel
