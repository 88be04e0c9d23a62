#include "gaze/GazeBubbleMailbox.h"
#include "gaze/GhostBubbleOverlayController.h"
#include "gaze/GhostBubbleOverlayView.h"

#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestSupport.h"

#include <QImage>
#include <QRegion>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Owner = GhostBubbleOverlayController::Owner;
using Slot = GazeBubbleMailbox::Slot;
constexpr quint64 kMs = 1'000'000;

TEST(GazeBubbleMailbox, ABurstAsksForOneDrainAndDrawsOnlyTheNewest) {
    GazeBubbleMailbox mailbox;
    int drains = 0;
    for (int i = 1; i <= 10; ++i) drains += mailbox.post({i / 10.0, 0.5, std::nullopt, quint64(i)});
    EXPECT_EQ(drains, 1);
    const auto slot = mailbox.take();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->receivedAtUptime, 10u);
    EXPECT_EQ(mailbox.counters().coalescedCount, 9);
    // A drain finding nothing new counts as empty; a post after a drain started asks again.
    EXPECT_FALSE(mailbox.take());
    EXPECT_EQ(mailbox.counters().emptyDrainCount, 1);
    EXPECT_TRUE(mailbox.post({0.5, 0.5, std::nullopt, 11}));
    EXPECT_EQ(mailbox.counters().scheduledDrainCount, 2);
}

TEST(GazeBubbleMailbox, RollsUpLatencyOnceASecond) {
    GazeBubbleMailbox mailbox;
    const quint64 t0 = 5000 * kMs;
    const Slot received{0.5, 0.5, std::nullopt, t0};
    EXPECT_FALSE(mailbox.recordApplied(received, t0 + 4 * kMs)); // the first only starts the clock
    mailbox.post(received);
    mailbox.post(received); // one coalesced
    EXPECT_FALSE(mailbox.recordApplied({0.5, 0.5, std::nullopt, t0 + 500 * kMs}, t0 + 502 * kMs));
    // A sample received "after" now counts as 0 ms.
    const auto rollup = mailbox.recordApplied({0.5, 0.5, std::nullopt, t0 + 2000 * kMs}, t0 + 1004 * kMs);
    ASSERT_TRUE(rollup);
    EXPECT_EQ(rollup->applied, 3);
    EXPECT_EQ(rollup->coalesced, 1);
    EXPECT_DOUBLE_EQ(rollup->meanMs, 2.0);
    EXPECT_DOUBLE_EQ(rollup->maxMs, 4.0);
    EXPECT_EQ(rollup->atUptime, t0 + 1004 * kMs);
    EXPECT_FALSE(mailbox.recordApplied(received, t0 + 1500 * kMs));
}

TEST(GhostBubbleOverlayView, RadiusFollowsAccuracyAndSpeed) {
    const struct {
        std::optional<double> accuracy;
        double base;
    } bases[] = {{50, 82}, {300, 180}, {std::nullopt, 108}, {qInf(), 108}, {150, 123}};
    for (const auto& b : bases) EXPECT_DOUBLE_EQ(GhostBubbleOverlayView::baseRadius(b.accuracy), b.base);

    GhostBubbleOverlayView view;
    view.resize(3000, 3000);
    view.addPoint({0, 0}, std::nullopt, 1.0);
    EXPECT_DOUBLE_EQ(view.points().last().radius, 108);
    view.addPoint({2000, 0}, std::nullopt, 1.01); // a jump: capped at a quarter more
    EXPECT_DOUBLE_EQ(view.points().last().radius, 135);
    view.addPoint({2010, 0}, std::nullopt, 1.11); // a drift of 10 in 0.1 s adds 1
    EXPECT_DOUBLE_EQ(view.points().last().radius, 109);
    view.addPoint({2010, 0}, std::nullopt, 1.0); // an earlier time counts as 1 ms
    EXPECT_DOUBLE_EQ(view.points().last().radius, 108);

    // Points more than 0.22 s older than the newest leave the trail; the accuracy sets the base.
    view.addPoint({100, 100}, 50.0, 1.5);
    ASSERT_EQ(view.points().size(), 1);
    EXPECT_DOUBLE_EQ(view.points().first().radius, 82 * 1.25);
}

TEST(GhostBubbleOverlayView, ResamplingInterpolatesAndMerges) {
    const struct {
        const char* name;
        CGPoint second;
        qsizetype drawn;
    } cases[] = {{"100 apart: 7 steps", {100, 0}, 8}, {"1 apart: merged", {1, 0}, 1}};
    for (const auto& c : cases) {
        GhostBubbleOverlayView view;
        view.resize(500, 500);
        view.addPoint({0, 0}, std::nullopt, 1.0);
        view.addPoint(c.second, std::nullopt, 1.2);
        EXPECT_EQ(view.resampledTrail().size(), c.drawn) << c.name;
    }
    GhostBubbleOverlayView view;
    view.resize(5000, 500);
    view.addPoint({0, 0}, std::nullopt, 1.0);
    view.addPoint({4000, 0}, std::nullopt, 0.9);
    EXPECT_EQ(view.resampledTrail().size(), 180);
}

TEST(GhostBubbleOverlayView, LocksRedrawTheirAreaAndTheRingIsPainted) {
    GhostBubbleOverlayView view;
    view.resize(400, 300);
    view.setLock(CGPoint{100, 100}, CGRect(50, 50, 200, 100), CGRect(60, 60, 80, 20));
    EXPECT_EQ(view.lastInvalidated(), QRectF(30, 30, 240, 140));
    view.setLock(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(view.lastInvalidated(), QRectF(30, 30, 240, 140)); // the old area
    view.setLock(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(view.lastInvalidated(), QRectF(0, 0, 400, 300)); // nothing either side: the whole view

    // One point: a ring with a clear middle, and the locked point filled.
    view.addPoint({200, 150}, std::nullopt, 1.0);
    view.setLock(CGPoint{20, 20}, std::nullopt, std::nullopt);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, {}, {}, QWidget::RenderFlags());
    EXPECT_EQ(qAlpha(image.pixel(200, 150)), 0);      // the middle is cleared
    EXPECT_GT(qAlpha(image.pixel(200 + 95, 150)), 0); // on the ring (0.70 .. 1.0 of 108)
    EXPECT_GT(qAlpha(image.pixel(20, 20)), 150);      // the lock point
    EXPECT_EQ(qAlpha(image.pixel(399, 0)), 0);        // far from both
}

class GhostBubbleOverlayControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceRegistry::instance().get<SimDesktop>()->setScreens(
            {Screen{1, CGRect(0, 0, 1440, 900), CGRect(0, 0, 1440, 900), 1, "primary"},
             Screen{2, CGRect(1440, -200, 1920, 1080), CGRect(1440, -200, 1920, 1080), 1, "side"}});
    }
    GhostBubbleOverlayController& overlay = GhostBubbleOverlayController::shared();
};

TEST_F(GhostBubbleOverlayControllerTest, ThePanelLastsWhileAnyOwnerNeedsIt) {
    UserDefaults::standard().setString("gaze.display.binding", "display:2");
    overlay.show(std::nullopt, Owner::qa);
    ASSERT_TRUE(overlay.isPanelVisible());
    EXPECT_EQ(overlay.panelFrame(), CGRect(1440, -200, 1920, 1080));
    EXPECT_TRUE(overlay.panel()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(overlay.panel()->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(overlay.panel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    overlay.show(std::nullopt, Owner::deixisCapture);
    overlay.targetHints =
        GhostBubbleOverlayController::TargetHints{{1500, 0}, CGRect(1460, -100, 300, 200), std::nullopt};
    overlay.applyTargetHints();
    EXPECT_EQ(overlay.bubbleView()->lockedPoint(), (CGPoint{60, 200}));
    EXPECT_EQ(overlay.bubbleView()->lockedRect(), CGRect(20, 100, 300, 200));
    EXPECT_TRUE(overlay.hideForCapture());
    EXPECT_FALSE(overlay.isPanelVisible());
    overlay.hide(Owner::qa);
    EXPECT_TRUE(overlay.hasPanel());
    overlay.hide(Owner::deixisCapture);
    EXPECT_FALSE(overlay.hasPanel());
    EXPECT_FALSE(overlay.targetHints);
    EXPECT_FALSE(overlay.hiddenForCapture());
    EXPECT_FALSE(overlay.targetScreenFrame());

    // A binding that names no screen falls back to the main screen.
    UserDefaults::standard().setString("gaze.display.binding", "display:9");
    overlay.show(std::nullopt, Owner::qa);
    EXPECT_EQ(overlay.panelFrame(), CGRect(0, 0, 1440, 900));
    overlay.hide(Owner::qa);
}

TEST_F(GhostBubbleOverlayControllerTest, DrainedSamplesMoveTheBubbleAndANewFrameReappliesTheLock) {
    overlay.post({0.5, 0.5, std::nullopt, 1}); // no panel: taken, not drawn
    test::drainMain();
    EXPECT_EQ(overlay.mailbox().counters().appliedTotal, 1);

    overlay.show(CGRect(0, 0, 1000, 500), Owner::gazeDelivery);
    for (double x : {0.1, 0.2, 1.5}) overlay.post({x, -1, 40.0, 2});
    test::drainMain();
    ASSERT_EQ(overlay.bubbleView()->points().size(), 1);
    EXPECT_EQ(overlay.bubbleView()->points().first().point, (CGPoint{1000, 0})); // clamped, the newest only

    overlay.targetHints =
        GhostBubbleOverlayController::TargetHints{{100, 100}, CGRect(50, 50, 100, 100), CGRect(60, 60, 10, 10)};
    overlay.applyTargetHints();
    overlay.show(CGRect(100, 0, 1000, 500), Owner::gazeDelivery);
    EXPECT_EQ(overlay.panelFrame(), CGRect(100, 0, 1000, 500));
    EXPECT_EQ(overlay.bubbleView()->lockedPoint(), (CGPoint{0, 100}));
    EXPECT_EQ(overlay.bubbleView()->snappedEditableRect(), CGRect(-40, 60, 10, 10));
    overlay.clearLock();
    EXPECT_FALSE(overlay.bubbleView()->lockedPoint());
    overlay.hide(Owner::gazeDelivery);
}

TEST_F(GhostBubbleOverlayControllerTest, WithoutACompositorOnlyTheLockIsMappedCutToItsStrokes) {
    auto desktop = ServiceRegistry::instance().get<SimDesktop>();
    desktop->setCompositingManager(false);
    overlay.show(CGRect(0, 0, 1000, 500), Owner::deixisCapture);
    ASSERT_TRUE(overlay.hasPanel());
    EXPECT_FALSE(overlay.isComposited());
    EXPECT_FALSE(overlay.panel()->testAttribute(Qt::WA_TranslucentBackground));
    // Nothing to draw yet (a trail cannot be shown without a compositor): nothing over the desktop.
    overlay.post({0.5, 0.5, 40.0, 1});
    test::drainMain();
    EXPECT_FALSE(overlay.isPanelVisible());

    overlay.targetHints =
        GhostBubbleOverlayController::TargetHints{{300, 200}, CGRect(100, 100, 400, 200), std::nullopt};
    overlay.applyTargetHints();
    ASSERT_TRUE(overlay.isPanelVisible());
    const QRegion mask = overlay.panel()->mask();
    EXPECT_TRUE(mask.contains(QPoint(105, 200)));  // on the window outline
    EXPECT_TRUE(mask.contains(QPoint(300, 200)));  // the locked point
    EXPECT_FALSE(mask.contains(QPoint(200, 150))); // inside the outline: the window beneath shows
    EXPECT_FALSE(mask.contains(QPoint(900, 450)));
    QImage image(overlay.bubbleView()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    overlay.bubbleView()->render(&image, {}, {}, QWidget::RenderFlags());
    EXPECT_EQ(image.pixel(105, 200), GhostBubbleOverlayView::ostrelBlue().rgb()); // drawn solid

    // A screenshot hides it, and a lock changed meanwhile does not bring it back early.
    EXPECT_TRUE(overlay.hideForCapture());
    overlay.applyTargetHints();
    EXPECT_FALSE(overlay.isPanelVisible());
    overlay.restoreAfterCapture();
    EXPECT_TRUE(overlay.isPanelVisible());
    overlay.clearLock();
    EXPECT_FALSE(overlay.isPanelVisible());
    EXPECT_TRUE(overlay.hideForCapture()); // shown, though nothing is mapped
    overlay.restoreAfterCapture();
    overlay.hide(Owner::deixisCapture);

    // A compositor started between turns: the next turn's panel is translucent again.
    desktop->setCompositingManager(true);
    overlay.show(CGRect(0, 0, 1000, 500), Owner::deixisCapture);
    EXPECT_TRUE(overlay.isComposited());
    EXPECT_TRUE(overlay.isPanelVisible());
    EXPECT_TRUE(overlay.panel()->testAttribute(Qt::WA_TranslucentBackground));
    overlay.hide(Owner::deixisCapture);
}

} // namespace
} // namespace ostrel
