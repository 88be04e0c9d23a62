#include "ui/widgets/WidgetWindowManager.h"

#include "UiTestSupport.h"
#include "runtime/MainActor.h"
#include "support/runtime/TestSupport.h"
#include "support/ui/FakeNotchIslandSources.h"
#include "ui/island/NotchIslandController.h"
#include "ui/widgets/ErrorHintView.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::advanceSeconds;
using test::drainMain;
using test::setFlag;
using test::simDesktop;
using Kind = WidgetWindowManager::TransientWidgetKind;

const QString kIslandKey = QStringLiteral("settings.beta.notchIsland");

// The primary, one screen left of it and one above it (y grows down).
const Screen kPrimary{1, CGRect(0, 0, 1440, 900), CGRect(0, 25, 1440, 875), 2, QStringLiteral("primary")};
const Screen kLeft{2, CGRect(-1280, 100, 1280, 800), CGRect(-1280, 100, 1280, 760), 1, QStringLiteral("left")};
const Screen kAbove{3, CGRect(0, -1080, 1920, 1080), CGRect(0, -1055, 1920, 1055), 1, QStringLiteral("above")};

CGPoint centreOf(const QWidget* w) {
    const QRect g = w->frameGeometry();
    return {g.x() + g.width() / 2.0, g.y() + g.height() / 2.0};
}

class WidgetWindowManagerTest : public testing::Test {
protected:
    void SetUp() override {
        simDesktop().setScreens({kPrimary, kLeft, kAbove});
        simDesktop().setPointer({700, 400});
        setFlag(kIslandKey, false);
    }

    // A frontmost application whose focused window lies on `screen`.
    void focusWindowOn(const Screen& screen) {
        const qint64 pid = simDesktop().launch(QStringLiteral("com.example.editor"), QStringLiteral("Editor"));
        const CGRect& f = screen.visibleFrame;
        simDesktop().addWindow(pid, CGRect(f.minX() + 100, f.minY() + 100, 400, 300), QStringLiteral("Doc"));
    }

    static ErrorPresentation error(UserFacingError::Kind kind, bool sticky) {
        ErrorPresentation p{MappedUserFacingError(UserFacingError(kind)), ErrorSurface::recordingStart, std::nullopt,
                            std::nullopt, std::nullopt};
        if (sticky) p.primaryAction = ErrorButton{ErrorActionKind::retry(), [] {}};
        return p;
    }

    NotchIslandController island;
    WidgetWindowManager manager{nullptr, &island};
};

TEST_F(WidgetWindowManagerTest, BottomPlacementOnEveryScreen) {
    WidgetPanel* panel = WidgetPanel::makeHosting(new QWidget, WidgetPanel::ChromeStyle::transient, QSize(320, 32));
    std::unique_ptr<WidgetPanel> owner(panel);
    struct Case {
        Screen screen;
        QPoint origin;
    };
    const Case cases[] = {
        {kPrimary, {560, 900 - 96 - 16}},
        {kLeft, {-640 - 160, 860 - 96 - 16}},
        {kAbove, {960 - 160, 0 - 96 - 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen.name.toStdString());
        manager.placeAtBottom(panel, c.screen);
        EXPECT_EQ(panel->pos(), c.origin);
        EXPECT_TRUE(panel->isVisible());
    }

    // No screen given: the pointer's screen.
    simDesktop().setPointer({-10, 500});
    manager.placeAtBottom(panel, std::nullopt);
    EXPECT_EQ(panel->pos(), QPoint(-800, 748));

    // No screen at all: the panel stays put.
    simDesktop().setScreens({});
    manager.placeAtBottom(panel, std::nullopt);
    EXPECT_EQ(panel->pos(), QPoint(-800, 748));
}

TEST_F(WidgetWindowManagerTest, PreferredScreenFollowsTheFocusedWindowThenThePointer) {
    simDesktop().setPointer({100, -500});
    EXPECT_EQ(manager.preferredWidgetScreen(), kAbove);
    focusWindowOn(kLeft);
    EXPECT_EQ(manager.preferredWidgetScreen(), kLeft);
    simDesktop().setScreens({kPrimary, kAbove}); // the window's screen is unplugged
    EXPECT_EQ(manager.preferredWidgetScreen(), kAbove);
    simDesktop().setPointer({5000, 5000});
    EXPECT_EQ(manager.preferredWidgetScreen(), kPrimary);
    simDesktop().setScreens({});
    EXPECT_FALSE(manager.preferredWidgetScreen());
}

TEST_F(WidgetWindowManagerTest, TheProcessingWidgetTakesTheRecordingPanelOverInPlace) {
    focusWindowOn(kLeft); // the recording widget follows the pointer, not the focused window
    simDesktop().setPointer({300, -300});
    manager.showWaveWidget(RecordingMode::transcript);
    QPointer<WidgetPanel> first = manager.transientWindow();
    ASSERT_TRUE(first);
    manager.showWaveWidget(RecordingMode::transcript);
    drainMain();
    EXPECT_FALSE(first); // closed before the second opened
    QPointer<WidgetPanel> panel = manager.transientWindow();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->size(), QSize(172, 28));
    EXPECT_EQ(manager.lastBottomScreen(), kAbove);
    const CGPoint centre = centreOf(panel);

    manager.showProcessingWidget(RecordingMode::transcript, QStringLiteral("turn-1"));
    EXPECT_EQ(manager.transientWindow(), panel.data());
    EXPECT_EQ(manager.transientWidgetKind(), Kind::processing);
    EXPECT_EQ(panel->size(), QSize(172, 28));
    EXPECT_EQ(centreOf(panel), centre);
    EXPECT_EQ(manager.processingWindowOwnerSessionID(), QStringLiteral("turn-1"));
    EXPECT_EQ(manager.lastBottomScreen(), kAbove);
}

TEST_F(WidgetWindowManagerTest, ATakeOverMovesOnlyAsFarAsNeededToStayOnScreen) {
    manager.showWaveWidget(RecordingMode::prompt);
    WidgetPanel* panel = manager.transientWindow();
    ASSERT_TRUE(panel);
    // Pushed half off the right edge of the primary screen's visible frame.
    panel->move(1440 - 100, 500);
    manager.showProcessingWidget(RecordingMode::prompt);
    ASSERT_EQ(manager.transientWindow(), panel);
    EXPECT_EQ(panel->x() + panel->width(), 1440);
    EXPECT_EQ(panel->y(), 500 + (32 - panel->height()) / 2);
    EXPECT_GE(panel->width(), 220);
    EXPECT_LE(panel->width(), 340);
}

TEST_F(WidgetWindowManagerTest, ATakeOverOnAScreenLowerThanThePanelKeepsItsBottomEdgeOnIt) {
    // A visible frame 20 high, its bottom edge at y = 30 (y grows down).
    const Screen strip{4, CGRect(3000, 0, 800, 40), CGRect(3000, 10, 800, 20), 1, QStringLiteral("strip")};
    simDesktop().setScreens({kPrimary, strip});
    manager.showWaveWidget(RecordingMode::prompt);
    WidgetPanel* panel = manager.transientWindow();
    ASSERT_TRUE(panel);
    panel->move(3300, 5);
    manager.showProcessingWidget(RecordingMode::prompt);
    ASSERT_EQ(manager.transientWindow(), panel);
    ASSERT_GT(panel->height(), 20);
    EXPECT_EQ(panel->y() + panel->height(), 30);
}

TEST_F(WidgetWindowManagerTest, ProcessingWithoutARecordingWidgetPicksItsScreen) {
    // Owned and without a screen: the last bottom screen.
    simDesktop().setPointer({-600, 400});
    manager.showWaveWidget(RecordingMode::prompt);
    manager.closeTransientWindow();
    simDesktop().setPointer({700, 400});
    manager.showProcessingWidget(RecordingMode::prompt, QStringLiteral("turn-1"));
    EXPECT_EQ(manager.lastBottomScreen(), kLeft);
    EXPECT_EQ(simDesktop().screens().size(), 3);
    EXPECT_LT(manager.transientWindow()->x(), 0);

    // Not owned, no window of ours: the screen the user works on.
    manager.hideTransientWidget();
    focusWindowOn(kAbove);
    manager.showProcessingWidget(RecordingMode::prompt);
    EXPECT_EQ(manager.lastBottomScreen(), kAbove);

    // An explicit screen wins; an unplugged last screen is forgotten.
    manager.showProcessingWidget(RecordingMode::prompt, QStringLiteral("turn-2"), kLeft);
    EXPECT_EQ(manager.lastBottomScreen(), kLeft);
    simDesktop().setScreens({kPrimary, kAbove});
    EXPECT_FALSE(manager.lastBottomScreen());
}

TEST_F(WidgetWindowManagerTest, TheIslandTakesDictationAndQuickAnswerTurnsButNotPrompts) {
    setFlag(kIslandKey, std::nullopt); // absent counts as on
    island.setSources(std::make_shared<test::FakeNotchIslandSources>());
    focusWindowOn(kLeft);
    manager.showWaveWidget(RecordingMode::qa);
    EXPECT_FALSE(manager.transientWindow());
    EXPECT_EQ(island.mode(), NotchIslandController::Mode::quickAnswer);
    EXPECT_FALSE(island.isProcessing());
    EXPECT_EQ(island.anchorScreen(), kLeft);
    EXPECT_EQ(manager.lastBottomScreen(), kLeft);

    manager.showProcessingWidget(RecordingMode::qa, QStringLiteral("turn-1"));
    EXPECT_FALSE(manager.transientWindow());
    EXPECT_TRUE(island.isProcessing());
    EXPECT_EQ(island.ownerSessionID(), QStringLiteral("turn-1"));
    EXPECT_EQ(manager.processingWindowOwnerSessionID(), QStringLiteral("turn-1"));

    manager.hideTransientWidget();
    EXPECT_FALSE(island.hasPanel());
    EXPECT_FALSE(manager.processingWindowOwnerSessionID());

    manager.showWaveWidget(RecordingMode::prompt);
    EXPECT_EQ(manager.transientWidgetKind(), Kind::wave);
    manager.showProcessingWidget(RecordingMode::prompt, QStringLiteral("turn-2"));
    EXPECT_EQ(manager.transientWidgetKind(), Kind::processing);
    EXPECT_FALSE(island.hasPanel());
}

// The setting is on by default, but nothing draws the island here: every turn keeps its widgets.
TEST_F(WidgetWindowManagerTest, AnIslandNothingDrawsLeavesEveryTurnItsWidgets) {
    setFlag(kIslandKey, std::nullopt);
    for (const RecordingMode mode : {RecordingMode::transcript, RecordingMode::qa}) {
        manager.showWaveWidget(mode);
        ASSERT_TRUE(manager.transientWindow());
        EXPECT_TRUE(manager.transientWindow()->isVisible());
        EXPECT_EQ(manager.transientWidgetKind(), Kind::wave);
        manager.showProcessingWidget(mode, QStringLiteral("turn"));
        ASSERT_TRUE(manager.transientWindow());
        EXPECT_TRUE(manager.transientWindow()->isVisible());
        EXPECT_EQ(manager.transientWidgetKind(), Kind::processing);
        EXPECT_FALSE(island.hasPanel());
        manager.closeTransientWindow();
    }
}

TEST_F(WidgetWindowManagerTest, ANewRecordingSurfaceDropsTheOlderTurnsProcessingOwner) {
    setFlag(kIslandKey, true);
    island.setSources(std::make_shared<test::FakeNotchIslandSources>());
    manager.showProcessingWidget(RecordingMode::transcript, QStringLiteral("old"));
    manager.showWaveWidget(RecordingMode::transcript);
    // The old turn's late result compares its session with the owner and finds none.
    EXPECT_FALSE(manager.processingWindowOwnerSessionID());
    EXPECT_EQ(island.mode(), NotchIslandController::Mode::dictaline);

    setFlag(kIslandKey, false);
    manager.showProcessingWidget(RecordingMode::transcript, QStringLiteral("old"));
    manager.showWaveWidget(RecordingMode::transcript);
    EXPECT_FALSE(manager.processingWindowOwnerSessionID());
}

TEST_F(WidgetWindowManagerTest, HidingTheProcessingSurfaceLeavesARecordingWidgetUp) {
    island.present(NotchIslandController::Mode::dictaline, QStringLiteral("x"), std::nullopt);
    manager.showWaveWidget(RecordingMode::prompt); // dismisses the island
    EXPECT_FALSE(island.hasPanel());
    island.show(NotchIslandController::Mode::dictaline, std::nullopt);
    manager.hideTransientWidget();
    EXPECT_EQ(manager.transientWidgetKind(), Kind::wave);
    EXPECT_TRUE(manager.transientWindow());
    EXPECT_FALSE(island.hasPanel());
}

TEST_F(WidgetWindowManagerTest, ErrorCards) {
    // Sticky without a second action: a Dismiss button that closes the card.
    manager.showErrorHint(error(UserFacingError::Kind::noSpeech, true));
    ASSERT_TRUE(manager.errorHint());
    ASSERT_TRUE(manager.errorHint()->secondaryAction);
    EXPECT_EQ(manager.errorHint()->secondaryAction->kind.value(), ErrorActionKind::Case::dismiss);
    EXPECT_TRUE(manager.errorHint()->primaryAction);
    EXPECT_GE(manager.errorHintWindow()->height(), 56);
    EXPECT_EQ(manager.errorHintWindow()->width(), 328);
    manager.errorHint()->secondaryAction->handler();
    EXPECT_FALSE(manager.errorHintWindow());

    auto withSecond = error(UserFacingError::Kind::noSpeech, true);
    withSecond.secondaryAction = ErrorButton{ErrorActionKind::signIn(), [] {}};
    manager.showErrorHint(withSecond);
    EXPECT_EQ(manager.errorHint()->secondaryAction->kind.value(), ErrorActionKind::Case::signIn);

    // A timed card closes after its delay; a newer card outlives the older one's timer.
    const auto timed = error(UserFacingError::Kind::noSpeech, false);
    const auto delay = ErrorHintView::autoDismissDelay(timed);
    ASSERT_TRUE(delay);
    manager.showErrorHint(timed);
    EXPECT_FALSE(manager.errorHint()->secondaryAction);
    advanceSeconds(*delay / 2);
    manager.showErrorHint(timed);
    QPointer<WidgetPanel> second = manager.errorHintWindow();
    advanceSeconds(*delay / 2 + 0.01);
    EXPECT_EQ(manager.errorHintWindow(), second.data());
    advanceSeconds(*delay / 2);
    EXPECT_FALSE(manager.errorHintWindow());
    EXPECT_FALSE(manager.errorHint());
}

TEST_F(WidgetWindowManagerTest, ToastsStandOnOneSpotAndCloseOnTheirOwnTime) {
    manager.showHint(QStringLiteral("one"), 3.0);
    advanceSeconds(1);
    manager.showHint(QStringLiteral("two"), 3.0);
    const auto toasts = manager.hintToasts();
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_EQ(toasts[0]->geometry(), toasts[1]->geometry());
    EXPECT_EQ(toasts[0]->size(), QSize(280, 36));
    advanceSeconds(2.01);
    EXPECT_EQ(manager.hintToasts().size(), 1);
    EXPECT_EQ(manager.hintText(), QStringLiteral("two"));
    advanceSeconds(1);
    EXPECT_TRUE(manager.hintToasts().isEmpty());
}

TEST_F(WidgetWindowManagerTest, ALongToastWrapsToItsWidthAndGrowsInHeight) {
    const QString text =
        QStringLiteral("This recording belongs to an account that is no longer signed in, so it was not retried.");
    manager.showHint(text, 3.0);
    manager.showHint(QStringLiteral("short"), 3.0);
    const auto toasts = manager.hintToasts();
    ASSERT_EQ(toasts.size(), 2);
    QApplication::processEvents();
    auto* label = toasts[0]->findChild<QLabel*>(QStringLiteral("hintToastText"));
    ASSERT_TRUE(label);
    EXPECT_EQ(toasts[0]->width(), 280);
    EXPECT_GT(toasts[0]->height(), 36);
    // The whole text shows: the label is as tall as its wrapped lines.
    EXPECT_LE(label->geometry().right(), 280);
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // Both stand centred on the same spot.
    EXPECT_EQ(toasts[0]->geometry().center().y(), toasts[1]->geometry().center().y());
    EXPECT_EQ(toasts[1]->size(), QSize(280, 36));
}

TEST_F(WidgetWindowManagerTest, MemoryNotices) {
    manager.showWaveWidget(RecordingMode::prompt); // sets the bottom screen
    manager.showMemoryAwarenessNotice();
    QPointer<WidgetPanel> awareness = manager.memoryNoticeWindow();
    ASSERT_TRUE(awareness);
    EXPECT_GE(awareness->width(), 330);
    const int centreY = awareness->y() + awareness->height() / 2;
    EXPECT_NEAR(centreY, 900 - 96 - 44, 1);

    manager.showMemoryUpdatedNotice(QStringLiteral("m-1"));
    drainMain();
    EXPECT_FALSE(awareness);
    QPointer<WidgetPanel> updated = manager.memoryNoticeWindow();
    ASSERT_TRUE(updated);
    advanceSeconds(4.01);
    EXPECT_FALSE(manager.memoryNoticeWindow());

    manager.showMemoryAwarenessNotice();
    QPointer<WidgetPanel> kept = manager.memoryNoticeWindow();
    setFlag(QStringLiteral("settings.memoryLink.updatedNoticeEnabled"), false);
    manager.showMemoryUpdatedNotice(QStringLiteral("m-2"));
    EXPECT_EQ(manager.memoryNoticeWindow(), kept.data());
    advanceSeconds(7.01);
    EXPECT_FALSE(manager.memoryNoticeWindow());
}

TEST_F(WidgetWindowManagerTest, AnAccountSwitchClosesEverythingButToasts) {
    int handled = 0;
    manager.setActiveContextChangeHandler([&] { ++handled; });
    manager.showWaveWidget(RecordingMode::prompt);
    manager.showErrorHint(error(UserFacingError::Kind::noSpeech, true));
    manager.showMemoryAwarenessNotice();
    manager.showHint(QStringLiteral("hint"), 3.0);
    island.show(NotchIslandController::Mode::quickAnswer, std::nullopt);

    manager.handleActiveContextChange();
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(manager.transientWindow());
    EXPECT_FALSE(manager.transientWidgetKind());
    EXPECT_FALSE(manager.errorHintWindow());
    EXPECT_FALSE(manager.memoryNoticeWindow());
    EXPECT_FALSE(island.hasPanel());
    EXPECT_EQ(manager.hintToasts().size(), 1);
}

} // namespace
} // namespace ostrel
