#include "UiTestSupport.h"

#include "ui/widgets/WidgetWindowManager.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::simDesktop;
using Kind = WidgetPanelKind;
using Chrome = WidgetPanel::ChromeStyle;

TEST(WidgetPanelSpecTest, KindsHaveTheirChromeSizeAndLevel) {
    struct Case {
        Kind kind;
        QSizeF fit;
        bool activity;
        Chrome chrome;
        QSize size;
        QSize minimum;
        int level;
    };
    const QSize none;
    const Case cases[] = {
        {Kind::hintToast, {}, false, Chrome::transient, {280, 36}, none, 25},
        {Kind::recordingWidget, {}, false, Chrome::transient, {320, 32}, none, 25},
        {Kind::recordingWidget, {}, true, Chrome::transient, {172, 28}, none, 25},
        {Kind::processingWidget, {219.2, 20}, false, Chrome::transient, {220, 32}, none, 25},
        {Kind::processingWidget, {400, 20}, false, Chrome::transient, {340, 32}, none, 25},
        {Kind::processingWidget, {260.4, 20}, false, Chrome::transient, {261, 32}, none, 25},
        {Kind::processingWidget, {400, 20}, true, Chrome::transient, {172, 28}, none, 25},
        {Kind::errorHint, {328, 60.1}, false, Chrome::transient, {328, 61}, none, 25},
        {Kind::errorHint, {328, 40}, false, Chrome::transient, {328, 56}, none, 25},
        {Kind::memoryAwarenessNotice, {300, 50}, false, Chrome::transient, {330, 64}, none, 25},
        {Kind::memoryAwarenessNotice, {330, 80.5}, false, Chrome::transient, {330, 81}, none, 25},
        {Kind::memoryUpdatedNotice, {171.3, 30}, false, Chrome::transient, {172, 32}, none, 25},
        {Kind::memoryUpdatedNotice, {100, 40}, false, Chrome::transient, {150, 40}, none, 25},
        {Kind::quickAnswerResult, {}, false, Chrome::standard, {580, 420}, {480, 300}, 0},
        {Kind::prompt, {}, false, Chrome::standard, {740, 580}, {480, 300}, 0},
        {Kind::quickAnswerConversation, {}, false, Chrome::standard, {600, 430}, {520, 340}, 0},
    };
    for (const Case& c : cases) {
        const WidgetPanelSpec spec = widgetPanelSpec(c.kind, c.fit, c.activity);
        SCOPED_TRACE(int(c.kind));
        EXPECT_EQ(spec.chrome, c.chrome);
        EXPECT_EQ(spec.contentSize, c.size);
        EXPECT_EQ(spec.minimumSize, c.minimum);
        EXPECT_EQ(spec.level, c.level);
    }
}

TEST(WidgetPanelSpecTest, ActivityLayoutOnlyForDictationWhileTheSettingIsOnOrAbsent) {
    struct Case {
        RecordingMode mode;
        std::optional<bool> setting;
        bool activity;
    };
    for (const Case& c : {Case{RecordingMode::transcript, std::nullopt, true},
                          {RecordingMode::transcript, true, true},
                          {RecordingMode::transcript, false, false},
                          {RecordingMode::qa, std::nullopt, false},
                          {RecordingMode::prompt, true, false}}) {
        test::setFlag(test::progressUIKey, c.setting);
        EXPECT_EQ(usesActivityLayout(c.mode), c.activity) << int(c.mode);
    }
}

TEST(WidgetPanelTest, TransientChromeFloatsWithoutTakingTheFocus) {
    std::unique_ptr<WidgetPanel> panel(
        WidgetPanel::makeHosting(new QLabel("x"), Chrome::transient, {320, 32}, {100, 100}));
    const Qt::WindowFlags flags = panel->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(panel->minimumSize(), QSize(0, 0)) << "a minimum size is for standard chrome only";

    panel->setLevel(WidgetPanel::statusLevel);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    simDesktop().clearEffects();
    panel->show();
    EXPECT_TRUE(simDesktop().effects().contains("all spaces WidgetPanel"));
    EXPECT_EQ(panel->size(), QSize(320, 32));
    EXPECT_EQ(panel->rootView()->parentWidget(), panel->hostingView());
    EXPECT_EQ(panel->hostingView()->parentWidget(), panel->containerView());
}

TEST(WidgetPanelTest, StandardChromeHasItsMinimumSizeAndNoFrame) {
    std::unique_ptr<WidgetPanel> panel(
        WidgetPanel::makeHosting(new QLabel("x"), Chrome::standard, {580, 420}, {480, 300}));
    EXPECT_EQ(panel->windowFlags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(panel->minimumSize(), QSize(480, 300));
    panel->resize(100, 100);
    EXPECT_EQ(panel->size(), QSize(480, 300));
}

TEST(WidgetPanelTest, ContentSwapKeepsTheBottomLeftCorner) {
    std::unique_ptr<WidgetPanel> panel(WidgetPanel::makeHosting(new QLabel("rec"), Chrome::transient, {320, 32}));
    panel->move(100, 500);
    panel->show();
    const QPoint bottomLeft = panel->geometry().bottomLeft();
    QPointer<QWidget> old = panel->rootView();
    auto* next = new QLabel("processing");
    panel->replaceRootView(next, {240, 40});
    QApplication::processEvents();
    EXPECT_EQ(panel->geometry().bottomLeft(), bottomLeft);
    EXPECT_EQ(panel->size(), QSize(240, 40));
    EXPECT_EQ(panel->rootView(), next);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
}

TEST(WidgetPanelTest, FirstClickOnAnInactiveAppBringsItForwardAndPressesTheButton) {
    const qint64 own = simDesktop().launch(Bundle::main().bundleIdentifier(), "Ostrel", false);
    simDesktop().launch("com.example.editor", "Editor", true);
    auto* button = new QPushButton("Go");
    int presses = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++presses; });
    test::HostedView hosted(button, {120, 40});
    simDesktop().clearEffects();

    QTest::mouseClick(button, Qt::LeftButton);

    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(simDesktop().effects().contains(QStringLiteral("activate %1").arg(own)))
        << simDesktop().effects().join("; ").toStdString();
    ASSERT_TRUE(simDesktop().frontmost());
    EXPECT_EQ(simDesktop().frontmost()->processIdentifier, own);
}

TEST(WidgetPanelTest, WeakPanelRefDoesNotKeepThePanel) {
    auto ref = std::make_shared<WidgetWindowManager::WeakPanelRef>();
    auto* panel = WidgetPanel::makeHosting(new QLabel("x"), Chrome::standard, {580, 420}, {480, 300});
    ref->value = panel;
    delete panel;
    EXPECT_TRUE(ref->value.isNull());
}

} // namespace
} // namespace ostrel
