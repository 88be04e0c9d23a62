// The prompt-builder walkthrough: its steps and texts in both languages with the hotkeys
// inserted, the way between steps, the hotkey panel's reading of a hotkey text and the caps it
// lights, and the grids of applications and file types.

#include "UiTestSupport.h"

#include "foundation/Loc.h"
#include "platform/sim/SimDesktop.h"
#include "ui/guide/GuideHotkeys.h"
#include "ui/guide/GuideVideo.h"
#include "ui/guide/PromptBuilderWalkthroughCards.h"
#include "ui/guide/PromptBuilderWalkthroughView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using namespace ostrel::test;
using Step = PromptBuilderWalkthroughStep;

class PromptBuilderWalkthroughTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loc::shared().language = Loc::kEnglish;
        GuideHotkeys::shared().promptHotkey.set(u"\u2325 2"_s);
        GuideHotkeys::shared().screenshotHotkey.set(u"R\u2325"_s);
    }
    static void settle() { QApplication::processEvents(); }
};

TEST_F(PromptBuilderWalkthroughTest, StepsHaveTheirOrderCountersAndClips) {
    const QList<Step>& steps = allPromptBuilderWalkthroughSteps();
    ASSERT_EQ(steps.size(), 6);
    const QStringList clips = {u"promptbuilder-start.mp4"_s,      u"promptbuilder-select-text.mp4"_s,
                               u"promptbuilder-screenshot.mp4"_s, u"promptbuilder-files-folders.mp4"_s,
                               u"promptbuilder-build-send.mp4"_s, u"promptbuilder-full-demo.mp4"_s};
    PromptBuilderWalkthroughView view({});
    for (int raw = 0; raw < 6; ++raw) {
        ASSERT_EQ(promptBuilderWalkthroughStep(raw), steps[raw]);
        view.setCurrentStep(steps[raw]);
        EXPECT_EQ(view.counterText(), u"%1 / 6"_s.arg(raw + 1));
        EXPECT_EQ(view.stage()->videoName(), clips[raw]);
        EXPECT_DOUBLE_EQ(view.stage()->aspectRatio(), 1280.0 / 846.0);
    }
    EXPECT_EQ(view.stage()->eyebrowText(), u"TUTORIAL VIDEO"_s);
    EXPECT_TRUE(view.stage()->showsPlaceholder()) << "no clip is shipped";
    EXPECT_EQ(promptBuilderWalkthroughStep(6), std::nullopt);
    EXPECT_EQ(promptBuilderWalkthroughStep(-1), std::nullopt);
    // The last step is the clip alone.
    EXPECT_EQ(view.infoCard(), nullptr);
    EXPECT_TRUE(view.cardTitle().isEmpty());
    EXPECT_TRUE(view.cardDetail().isEmpty());
    EXPECT_EQ(view.makeCardContent(), nullptr);
}

TEST_F(PromptBuilderWalkthroughTest, TextsQuoteTheCurrentHotkeysInEitherLanguage) {
    PromptBuilderWalkthroughView view({});
    EXPECT_EQ(view.cardDetail(), u"Press Alt+2 once to start. Before you finish, you can keep adding text, "
                                 u"screenshots, and files."_s);
    // A hotkey changed in the settings shows on the open walkthrough.
    GuideHotkeys::shared().promptHotkey.set(u"\u2318 K"_s);
    EXPECT_TRUE(view.infoCard()->detail().startsWith(u"Press Super+K once"_s));

    Loc::shared().language = u"简体中文"_s;
    view.setCurrentStep(Step::screenshot);
    EXPECT_EQ(view.stage()->eyebrowText(), u"演示视频"_s);
    EXPECT_EQ(view.stepTitle(), u"截取屏幕区域"_s);
    EXPECT_EQ(view.cardDetail(), u"按 右 Alt 并拖拽选区，把你关心的屏幕区域加入这次提示词。"_s);
    std::unique_ptr<QWidget> content(view.makeCardContent());
    auto* list = qobject_cast<PromptBuilderActionList*>(content.get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->rows().size(), 2);
    EXPECT_EQ(list->rows()[0].body, u"采集过程中按 右 Alt 开始框选。"_s);
    EXPECT_NE(list->rows()[0].id, list->rows()[1].id);

    // Any language but Chinese reads English; an empty hotkey keeps both blanks around it.
    Loc::shared().language = u"Deutsch"_s;
    GuideHotkeys::shared().screenshotHotkey.set(QString());
    EXPECT_EQ(view.stepTitle(), u"Screenshot a Region"_s);
    EXPECT_TRUE(view.cardDetail().startsWith(u"Press  and drag"_s));
}

TEST_F(PromptBuilderWalkthroughTest, TheFooterAndPillsMoveBetweenStepsAndFinishCloses) {
    int closes = 0;
    auto* owned = new PromptBuilderWalkthroughView([&closes] { ++closes; });
    HostedView host(owned, QSize(1160, 820));
    PromptBuilderWalkthroughView& view = *owned;
    EXPECT_EQ(view.currentStep(), Step::startCapture);
    EXPECT_FALSE(view.backButton()->isEnabled());
    EXPECT_FALSE(view.backButton()->isVisible());
    EXPECT_EQ(view.forwardButton()->text(), u"Continue"_s);

    for (int i = 0; i < 5; ++i) view.forwardButton()->click();
    EXPECT_EQ(view.currentStep(), Step::fullDemo);
    EXPECT_EQ(view.forwardButton()->text(), u"Finish Guide"_s);
    EXPECT_EQ(closes, 0);
    view.forwardButton()->click();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(view.currentStep(), Step::fullDemo);

    view.backButton()->click();
    EXPECT_EQ(view.currentStep(), Step::buildAndSend);

    // Exactly one wide pill; a tap jumps straight to its step.
    settle();
    const QList<QAbstractButton*> pills = view.stepPills();
    ASSERT_EQ(pills.size(), 6);
    int wide = 0;
    for (QAbstractButton* pill : pills) wide += pill->width() == 26 ? 1 : 0;
    EXPECT_EQ(wide, 1);
    EXPECT_EQ(pills[4]->width(), 26);
    pills[1]->click();
    EXPECT_EQ(view.currentStep(), Step::selectText);
    view.backButton()->click();
    EXPECT_EQ(view.currentStep(), Step::startCapture);
    EXPECT_FALSE(view.backButton()->isEnabled());

    Loc::shared().language = u"简体中文"_s;
    EXPECT_EQ(view.forwardButton()->text(), u"继续"_s);
    EXPECT_EQ(view.backButton()->text(), u"返回"_s);
}

TEST_F(PromptBuilderWalkthroughTest, EachStepDrawsItsCardBesideTheClipOrTheClipAlone) {
    auto* owned = new PromptBuilderWalkthroughView({});
    HostedView host(owned, QSize(1160, 820));
    PromptBuilderWalkthroughView& view = *owned;
    for (const Step step : allPromptBuilderWalkthroughSteps()) {
        view.setCurrentStep(step);
        settle();
        const QImage shot = view.grab().toImage();
        EXPECT_FALSE(shot.isNull());
        if (step == Step::fullDemo) {
            EXPECT_GT(view.stage()->width(), 1000) << "the clip takes the full width";
        } else {
            ASSERT_NE(view.infoCard(), nullptr);
            EXPECT_EQ(view.infoCard()->width(), 380);
            EXPECT_GE(view.infoCard()->height(), view.infoCard()->heightForWidth(380)) << "never squeezed";
        }
    }
}

TEST_F(PromptBuilderWalkthroughTest, TheHotkeyPanelReadsGlyphsAndTheMainKey) {
    struct Case {
        QString hotkey;
        QSet<QString> glyphs;
        QString key;
    };
    const QList<Case> cases = {
        {u"\u2325 2"_s, {u"\u2325"_s}, u"2"_s},
        {u"R\u2325"_s, {u"\u2325"_s}, u"2"_s},
        {u"Fn"_s, {}, u"FN"_s},
        {u"\u2318\u21E7 K"_s, {u"\u2318"_s, u"\u21E7"_s}, u"K"_s},
        {u"\u2303\u2325 Space"_s, {u"\u2303"_s, u"\u2325"_s}, u"SPACE"_s},
        {u"\u2325 a"_s, {u"\u2325"_s}, u"A"_s},
        {QString(), {}, u"2"_s},
        // A side mark counts only before a glyph: the key name keeps its own letters.
        {u"\u2325 Return"_s, {u"\u2325"_s}, u"ENTER"_s},
        {u"L\u2318R\u2325 L"_s, {u"\u2318"_s, u"\u2325"_s}, u"L"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PromptBuilderHotkeyPanel::modifierGlyphs(c.hotkey), c.glyphs) << c.hotkey.toStdString();
        EXPECT_EQ(PromptBuilderHotkeyPanel::keyName(c.hotkey), c.key) << c.hotkey.toStdString();
    }

    PromptBuilderHotkeyPanel english(u"\u2303\u2325 Space"_s, u"start"_s, u"finish"_s);
    EXPECT_EQ(english.sentence(), (QStringList{u"Press"_s, u"Ctrl"_s, u"Alt"_s, u"+"_s, u"SPACE"_s, u" to start"_s}));
    PromptBuilderHotkeyPanel fn(u"Fn"_s, u"start"_s, u"finish"_s);
    EXPECT_EQ(fn.sentence(), (QStringList{u"Press"_s, u"FN"_s, u" to start"_s}));
    Loc::shared().language = u"简体中文"_s;
    PromptBuilderHotkeyPanel chinese(u"\u2325 2"_s, u"start"_s, u"finish"_s);
    EXPECT_EQ(chinese.sentence(), (QStringList{u"按"_s, u"Alt"_s, u"+"_s, u"2"_s, u" 开始"_s}));
}

TEST_F(PromptBuilderWalkthroughTest, TheDiagramLightsOnlyTheDigitsAndTheBottomModifiers) {
    struct Case {
        QSet<QString> modifiers;
        QString key;
        QStringList lit;
    };
    const QList<Case> cases = {
        {{u"\u2325"_s}, u"2"_s, {u"2"_s, u"Alt"_s}},
        {{}, u"K"_s, {}},
        {{}, u"SPACE"_s, {}},
        {{u"\u21E7"_s}, u"5"_s, {}},
        {{u"\u2303"_s, u"\u2325"_s, u"\u2318"_s}, u"0"_s, {u"Ctrl"_s, u"Super"_s, u"Alt"_s}},
        {{}, u"2 "_s, {}},
        {{}, u"02"_s, {}},
    };
    for (const Case& c : cases) {
        PromptBuilderKeyboardDiagram diagram(c.modifiers, c.key);
        EXPECT_EQ(diagram.keys().size(), 21);
        EXPECT_EQ(diagram.activeLabels(), c.lit) << c.key.toStdString();
    }
}

TEST_F(PromptBuilderWalkthroughTest, AppTilesShowAnInstalledIconElseTheirSymbolAndTheGridsFollowTheLanguage) {
    QPixmap red(64, 64);
    red.fill(Qt::red);
    simDesktop().addInstalledApplication({u"com.google.Chrome"_s, u"Chrome"_s, u"/usr/share/applications/chrome"_s},
                                         QIcon(red));
    PromptBuilderSupportedAppsGrid grid(PromptBuilderAppSpec::supportedApps());
    ASSERT_EQ(grid.tiles().size(), 11);
    EXPECT_TRUE(grid.tiles()[0]->showsInstalledIcon());
    EXPECT_EQ(grid.tiles()[5]->spec().name, u"Word"_s);
    EXPECT_FALSE(grid.tiles()[5]->showsInstalledIcon());
    EXPECT_EQ(grid.moreLabel(), u"& more"_s);
    PromptBuilderSupportedAppsGrid empty({});
    EXPECT_TRUE(empty.tiles().isEmpty());

    Loc::shared().language = u"简体中文"_s;
    EXPECT_EQ(PromptBuilderSupportedAppsGrid({}).moreLabel(), u"更多"_s);
    PromptBuilderFileTypeGrid files;
    ASSERT_EQ(files.tiles().size(), 6);
    EXPECT_EQ(files.tiles()[1]->title(), u"文档"_s);
    EXPECT_EQ(files.tiles()[1]->subtitle(), u"文档、笔记"_s);
    EXPECT_EQ(files.tiles()[3]->label(), u"</>"_s);
    EXPECT_EQ(files.tiles()[0]->title(), u"PDF"_s);
}

} // namespace
} // namespace ostrel
