#include "UiTestSupport.h"

#include "ui/widgets/WaveWidgetView.h"
#include "ui/widgets/WidgetModels.h"
#include "ui/widgets/WidgetStyle.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Layout = WaveWidgetView::Layout;

class WaveWidgetViewTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }

    std::unique_ptr<test::HostedView> show(WaveWidgetView* view) {
        const bool activity = view->layout() == Layout::activity;
        return std::make_unique<test::HostedView>(
            view, widgetPanelSpec(WidgetPanelKind::recordingWidget, {}, activity).contentSize);
    }
    void publish(WidgetActivitySnapshot s) { activity().snapshot = std::move(s); }
    WidgetRecordingModel& recording() { return WidgetRecordingModel::shared(); }
    WidgetActivityModel& activity() { return WidgetActivityModel::shared(); }
};

TEST_F(WaveWidgetViewTest, LayoutAndTintFollowTheModeAndTheProgressSetting) {
    struct Case {
        RecordingMode mode;
        std::optional<bool> progressUI;
        Layout layout;
        unsigned color;
    };
    for (const Case& c : {Case{RecordingMode::transcript, std::nullopt, Layout::activity, WidgetColor::accent},
                          {RecordingMode::transcript, false, Layout::classic, WidgetColor::accent},
                          {RecordingMode::qa, std::nullopt, Layout::classic, WidgetColor::amber},
                          {RecordingMode::prompt, true, Layout::classic, WidgetColor::violet}}) {
        test::setFlag(test::progressUIKey, c.progressUI);
        WaveWidgetView view(c.mode);
        EXPECT_EQ(view.layout(), c.layout) << int(c.mode);
        EXPECT_EQ(view.bars()->color(), WidgetColor::rgb(c.layout == Layout::activity ? WidgetColor::accent : c.color));
        EXPECT_EQ(view.escapeHint()->text(), QStringLiteral("Esc ✕"));
    }
}

TEST_F(WaveWidgetViewTest, ActivityLayoutShowsCountdownBadgeOrHint) {
    struct Case {
        const char* name;
        WidgetActivitySnapshot snapshot;
        bool bars;
        std::optional<QString> countdown;
        std::optional<int> badge;
        bool hint;
    };
    auto snap = [](int attachments, std::optional<int> remaining, std::optional<QString> hint = std::nullopt) {
        WidgetActivitySnapshot s;
        s.phase = WidgetActivityPhase::recording;
        s.attachmentCount = attachments;
        s.remainingRecordingSeconds = remaining;
        s.validationHint = std::move(hint);
        return s;
    };
    const Case cases[] = {
        {"nothing captured", snap(0, std::nullopt), true, std::nullopt, std::nullopt, false},
        {"three captured", snap(3, std::nullopt), true, std::nullopt, 3, false},
        {"30 s left replaces the badge", snap(2, 30), true, QStringLiteral("\u22120:30"), std::nullopt, false},
        {"last second", snap(0, 1), true, QStringLiteral("\u22120:01"), std::nullopt, false},
        {"at the limit", snap(0, 0), true, QStringLiteral("\u22120:00"), std::nullopt, false},
        {"hint stands alone", snap(2, 7, QString("Image over 20 MB")), false, std::nullopt, std::nullopt, true},
    };
    test::setFlag(test::progressUIKey, std::nullopt);
    auto* view = new WaveWidgetView(RecordingMode::transcript);
    auto hosted = show(view);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.snapshot);
        test::advanceSeconds(1); // past the fades
        EXPECT_EQ(test::shown(view->bars(), view), c.bars);
        EXPECT_EQ(test::shown(view->countdown(), view), c.countdown.has_value());
        if (c.countdown) {
            EXPECT_EQ(view->countdown()->text(), *c.countdown);
        }
        EXPECT_EQ(test::shown(view->badge(), view), c.badge.has_value());
        if (c.badge) {
            EXPECT_EQ(view->badge()->count(), *c.badge);
        }
        EXPECT_EQ(test::shown(view->validationHint(), view), c.hint);
        EXPECT_TRUE(test::shown(view->escapeHint(), view));
        EXPECT_EQ(view->pill()->height(), 28);
    }
}

TEST_F(WaveWidgetViewTest, ActivityHintIsCutAtTheTailWithTheWholeHintAsTooltipAndFadesOut) {
    test::setFlag(test::progressUIKey, true);
    auto* view = new WaveWidgetView(RecordingMode::transcript);
    auto hosted = show(view);
    WidgetActivitySnapshot s;
    s.validationHint = QString("This image is far too large to attach to the dictation");
    publish(s);
    QApplication::processEvents();
    EXPECT_TRUE(view->validationHint()->shownText().endsWith(QStringLiteral("…")))
        << view->validationHint()->shownText().toStdString();
    EXPECT_EQ(view->validationHint()->toolTip(), *s.validationHint);
    EXPECT_LE(view->pill()->width(), 172);

    s.validationHint.reset();
    publish(s);
    EXPECT_TRUE(test::shown(view->bars(), view)) << "the bars come back at once";
    test::advanceSeconds(0.1);
    EXPECT_TRUE(test::shown(view->validationHint(), view)) << "the hint fades out over 0.2 s";
    test::advanceSeconds(0.15);
    EXPECT_FALSE(test::shown(view->validationHint(), view));
}

TEST_F(WaveWidgetViewTest, ClassicLayoutShowsCaptureFeedbackOnlyWhereItsSwitchAllows) {
    struct Case {
        RecordingMode mode;
        QString key;
        std::optional<bool> setting;
        bool feedback;
    };
    test::setFlag(test::progressUIKey, false);
    for (const Case& c : {Case{RecordingMode::transcript, test::enhancedVoiceKey, std::nullopt, true},
                          {RecordingMode::transcript, test::enhancedVoiceKey, false, false},
                          {RecordingMode::qa, test::qaBadgeKey, std::nullopt, true},
                          {RecordingMode::qa, test::qaBadgeKey, false, false},
                          {RecordingMode::prompt, test::qaBadgeKey, true, false}}) {
        SCOPED_TRACE(int(c.mode));
        test::setFlag(c.key, c.setting);
        recording().attachmentCount = 0;
        recording().imageValidationHint = std::nullopt;
        WaveWidgetView view(c.mode);
        EXPECT_FALSE(test::shown(view.badge(), &view)) << "no badge before a capture";
        recording().attachmentCount = 1; // a screenshot; its OCR text is not counted
        recording().imageValidationHint = QString("Image over 20 MB");
        EXPECT_EQ(test::shown(view.badge(), &view), c.feedback);
        EXPECT_EQ(view.captureCount(), c.feedback ? 1 : 0);
        EXPECT_EQ(test::shown(view.validationHint(), &view), c.feedback);

        recording().dictalineCapturePulse = recording().dictalineCapturePulse.get() + 1;
        EXPECT_EQ(view.isCaptureHighlighted(), c.feedback) << "a pulse highlights only where feedback shows";
        test::setFlag(c.key, std::nullopt);
    }
}

TEST_F(WaveWidgetViewTest, CapturePulseLastsFromTheFirstPulseAndSwellsTheBadge) {
    test::setFlag(test::progressUIKey, std::nullopt);
    WidgetActivitySnapshot s;
    s.attachmentCount = 1;
    publish(s);
    auto* view = new WaveWidgetView(RecordingMode::transcript);
    auto hosted = show(view);
    EXPECT_FALSE(view->isCaptureHighlighted()) << "the first value shown is no pulse";

    recording().dictalineCapturePulse = 5;
    EXPECT_TRUE(view->isCaptureHighlighted());
    EXPECT_DOUBLE_EQ(view->badge()->look().scale, 1.08) << "the activity layout jumps to the highlight";
    EXPECT_NEAR(view->badge()->look().fill.alphaF(), 0.18, 0.01);
    test::advanceSeconds(0.2);
    recording().dictalineCapturePulse = 6;
    test::advanceSeconds(0.079);
    EXPECT_TRUE(view->isCaptureHighlighted());
    test::advanceSeconds(0.002);
    EXPECT_FALSE(view->isCaptureHighlighted()) << "0.28 s after the first pulse, not the second";
    EXPECT_DOUBLE_EQ(view->badge()->look().scale, 1.0);
    EXPECT_NEAR(view->badge()->look().fill.alphaF(), 0.08, 0.01);
}

TEST_F(WaveWidgetViewTest, BarsStandAtTheirLevelsAndIgnoreExtras) {
    WaveBarsView bars(Qt::black);
    EXPECT_DOUBLE_EQ(bars.naturalWidth(), 56.5);
    bars.setLevels({1.0f, 0.5f, 0.0f});
    EXPECT_DOUBLE_EQ(bars.barHeight(0), 2.0) << "the height eases over 0.08 s";
    test::advanceSeconds(0.04);
    EXPECT_GT(bars.barHeight(0), 9.0);
    EXPECT_LT(bars.barHeight(0), 16.0);
    test::advanceSeconds(0.05);
    const double expected[] = {16, 9, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    for (int i = 0; i < 13; ++i) EXPECT_DOUBLE_EQ(bars.barHeight(i), expected[i]) << i;

    QList<float> many(20, 1.0f);
    bars.setLevels(many);
    test::advanceSeconds(0.1);
    EXPECT_DOUBLE_EQ(bars.barHeight(12), 16);
    EXPECT_DOUBLE_EQ(bars.barHeight(13), 0) << "levels beyond the bars are not drawn";
}

TEST_F(WaveWidgetViewTest, BarPixelsMatchTheLevels) {
    WaveBarsView bars(QColor(0, 0, 255));
    bars.setLevels({1.0f, 0.0f});
    test::advanceSeconds(0.1);
    QImage image(bars.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        bars.paintBars(p);
    }
    auto paintedRows = [&](int x) {
        int rows = 0;
        for (int y = 0; y < image.height(); ++y) rows += image.pixelColor(x, y).alpha() > 100;
        return rows;
    };
    EXPECT_EQ(image.height(), 16);
    EXPECT_GE(paintedRows(1), 15) << "a full bar spans the row's height";
    EXPECT_LE(paintedRows(1 + 4 + 1), 3) << "a silent bar stands 2 pt high";
    EXPECT_EQ(paintedRows(3), 0) << "bars are 2 pt apart";
    EXPECT_NEAR(image.pixelColor(1, 8).alphaF(), 0.7, 0.05);
}

TEST_F(WaveWidgetViewTest, PromptPillHoldsOnlyTheDotBarsAndEscape) {
    test::setFlag(test::progressUIKey, true);
    recording().attachmentCount = 4;
    recording().imageValidationHint = QString("refused");
    auto* view = new WaveWidgetView(RecordingMode::prompt);
    auto hosted = show(view);
    EXPECT_FALSE(test::shown(view->badge(), view));
    EXPECT_FALSE(test::shown(view->validationHint(), view));
    EXPECT_LT(view->pill()->width(), 320) << "the classic pill takes its natural width";
    const QImage image = hosted->panel->grab().toImage();
    EXPECT_EQ(image.pixelColor(0, image.height() / 2).alpha(), 0) << "transparent around the pill";
    const QRect pill = view->pill()->geometry();
    EXPECT_EQ(image.pixelColor(pill.left(), pill.top()).alpha(), 0) << "capsule corners";
    EXPECT_EQ(image.pixelColor(pill.center().x(), pill.top() + 2), QColor(Qt::white));
}

} // namespace
} // namespace ostrel
