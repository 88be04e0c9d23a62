#include "delivery/DictalineGazeDeliveryCoordinator.h"

#include "SurfaceDeliveryTestSupport.h"
#include "gaze/GhostBubbleOverlayController.h"
#include "runtime/UserDefaults.h"
#include "support/gaze/ScriptedGazeLink.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Reason = GazeFocusOutcome::Reason;

// A display above the primary one (negative y in the global space), a window on each.
class GazeCoordinatorTest : public ::testing::Test {
public:
    void SetUp() override {
        test::sim().setScreens({Screen{1, CGRect(0, 0, 1440, 900), CGRect(0, 0, 1440, 900), 1, "primary"},
                                Screen{2, CGRect(0, -1080, 1920, 1080), CGRect(0, -1080, 1920, 1080), 1, "above"}});
        upper = window(QStringLiteral("com.example.upper"), CGRect(100, -900, 800, 600));
        lower = window(QStringLiteral("com.example.lower"), CGRect(100, 100, 800, 600));
        defaults().setString("gaze.display.binding", "display:2");
        coordinator.showTargetFeedback = [this](const CGRect& frame, double seconds) {
            feedback << std::pair(frame, seconds);
        };
    }
    void TearDown() override { coordinator.cancel(std::nullopt); }

    static UserDefaults& defaults() { return UserDefaults::standard(); }
    static qint64 window(const QString& bundle, CGRect frame) {
        const qint64 pid = test::sim().launch(bundle, bundle, false);
        const quint32 w = test::sim().addWindow(pid, frame, bundle);
        test::sim().addTextField(test::sim().windowElement(w),
                                 CGRect(frame.origin.x + 50, frame.origin.y + 50, 300, 40));
        return pid;
    }
    static quint64 uptime() { return quint64(Clock::shared().uptime().count()); }
    // One tracking sample from the companion now, then `gapMs` of time.
    void sample(CGPoint norm, std::optional<double> accuracy = std::nullopt, int gapMs = 20) {
        test::scriptedGazeLink().gaze(norm, accuracy);
        test::manualClock().advance(std::chrono::milliseconds(gapMs));
    }
    // The companion's stream ends and the client reconnects under a new generation.
    static void reconnect() {
        test::scriptedGazeLink().endReceive();
        test::manualClock().advance(GazeSidecarClient::ownedReconnectDelay);
    }
    QVariantMap last(const QString& phase) const {
        for (auto it = coordinator.log().crbegin(); it != coordinator.log().crend(); ++it)
            if (it->event == phase) return it->fields;
        return {};
    }

    qint64 upper = 0, lower = 0;
    QList<std::pair<CGRect, double>> feedback;
    DictalineGazeDeliveryCoordinator coordinator{std::make_shared<SurfaceTargetLocker>(),
                                                 SurfaceDeliveryModule::make(std::make_shared<SurfaceTargetLocker>())};
};

TEST_F(GazeCoordinatorTest, TheGazePointIsPlacedOnTheGazeDisplaysGlobalFrame) {
    coordinator.startFocusModule(QStringLiteral("S"));
    EXPECT_EQ(last("start").value("display_y"), -1080);
    for (int i = 0; i < 3; ++i) sample({0.25, 0.5}, 100);
    EXPECT_EQ(coordinator.focusOnRelease(QStringLiteral("S")), GazeFocusOutcome::attempted());
    const QVariantMap release = last("release");
    EXPECT_EQ(release.value("screen_x"), 480);
    EXPECT_EQ(release.value("screen_y"), -540);
    EXPECT_EQ(release.value("window_ms"), 500);
    // The window on the display above is latched, not the one on the primary display.
    const QVariantMap latch = last("latch");
    EXPECT_EQ(latch.value("ok"), true);
    EXPECT_EQ(latch.value("pid"), upper);
    EXPECT_EQ(latch.value("hit_mode"), "exact");
    EXPECT_FALSE(coordinator.hasListener());
    // The turn's target stands for the latched window until the attempt has focused it.
    ASSERT_TRUE(coordinator.pendingFocusSnapshot());
    EXPECT_TRUE(coordinator.pendingFocusSnapshot()->isGazeDirected());
    EXPECT_EQ(coordinator.pendingFocusSnapshot()->targetAppPID, upper);
    ASSERT_TRUE(coordinator.focusAttempt());
    test::drive([this]() -> QCoro::Task<bool> {
        auto wait = coordinator.awaitFocusCompletion(QStringLiteral("S"));
        co_await wait;
        co_return true;
    });
    const QVariantMap focus = last("focus");
    EXPECT_EQ(focus.value("ok"), true);
    EXPECT_EQ(focus.value("pid"), upper);
    EXPECT_EQ(focus.value("focus_ladder").toMap().value("conclusion"), "focused");
    EXPECT_FALSE(focus.value("resolver_attempts").toList().isEmpty());
    EXPECT_EQ(focus.value("resolver_outcome"), "selected");
    EXPECT_EQ(focus.value("target_feedback_shown"), true);
    ASSERT_EQ(feedback.size(), 1);
    EXPECT_EQ(feedback[0].first.origin.y, -850); // the field on the display above
    EXPECT_EQ(feedback[0].second, 0.8);
    EXPECT_EQ(test::sim().frontmost()->processIdentifier, upper);
}

TEST_F(GazeCoordinatorTest, AReleaseWithoutATurnAFrameOrEnoughSamplesIsDormant) {
    const struct {
        const char* name;
        std::function<void(GazeCoordinatorTest&)> arrange;
        std::optional<QString> releaseID;
        GazeFocusOutcome outcome;
        QVariantMap logged;
    } cases[] = {
        {"no samples",
         [](auto& t) { t.coordinator.startFocusModule(QStringLiteral("S")); },
         "S",
         GazeFocusOutcome::dormant(Reason::insufficientGazeSamples),
         {{"ok", false}, {"reason", "insufficient_gaze_samples"}, {"sample_count", 0}, {"window_ms", 1500}}},
        {"another session",
         [](auto& t) { t.coordinator.startFocusModule(QStringLiteral("S")); },
         "T",
         GazeFocusOutcome::dormant(Reason::sessionMismatch),
         {{"ok", false}, {"reason", "session_mismatch"}, {"active_session", "S"}}},
        {"delivery switched off",
         [](auto& t) {
             defaults().setBool("settings.eyeTracking.dictalineDelivery", false);
             t.coordinator.startFocusModule(QStringLiteral("S"));
         },
         "S",
         GazeFocusOutcome::dormant(Reason::sessionMismatch),
         {{"ok", false}, {"reason", "session_mismatch"}, {"active_session", "nil"}}},
        {"gaze source off",
         [](auto& t) {
             defaults().setString("gaze.source", "off");
             t.coordinator.startFocusModule(QStringLiteral("S"));
             EXPECT_EQ(t.last("start").value("reason"), "eye_tracking_disabled");
         },
         "S",
         GazeFocusOutcome::dormant(Reason::missingDisplayFrame),
         {{"ok", false}, {"reason", "missing_display_frame"}}},
        {"an older stream generation never counts",
         [](auto& t) {
             t.coordinator.startFocusModule(QStringLiteral("S"));
             t.sample({0.5, 0.5});
             t.sample({0.5, 0.5});
             reconnect();
             t.sample({0.5, 0.5});
         },
         "S",
         GazeFocusOutcome::dormant(Reason::insufficientGazeSamples),
         {{"ok", false}, {"reason", "insufficient_gaze_samples"}, {"sample_count", 1}, {"window_ms", 1500}}},
    };
    for (const auto& c : cases) {
        defaults().removeObject("settings.eyeTracking.dictalineDelivery");
        defaults().removeObject("gaze.source");
        coordinator.cancel(std::nullopt);
        c.arrange(*this);
        EXPECT_EQ(coordinator.focusOnRelease(c.releaseID), c.outcome) << c.name;
        EXPECT_EQ(last("release"), c.logged) << c.name;
        EXPECT_FALSE(coordinator.hasListener()) << c.name;
    }
}

TEST_F(GazeCoordinatorTest, TooFewRecentSamplesWidenTheWindowAndAMissedWindowIsRejected) {
    coordinator.startFocusModule(QStringLiteral("S"));
    sample({0.9, 0.9}, std::nullopt, 700); // only in the wider window
    sample({0.9, 0.9});
    sample({0.9, 0.9});
    // Outside every window on the upper display (right of the window, out of its radius).
    EXPECT_EQ(coordinator.focusOnRelease(QStringLiteral("S")),
              GazeFocusOutcome::unavailable(Reason::surfaceLockRejected));
    EXPECT_EQ(last("release").value("window_ms"), 1500);
    EXPECT_EQ(last("release").value("accuracy_px"), -1);
    EXPECT_EQ(last("release").value("gaze_radius"), 180);
    EXPECT_EQ(last("window_hit").value("reason"), "noWindowAtAnchor");
}

TEST_F(GazeCoordinatorTest, ThePreviewShowsAfterThreeTrackedSamplesAndHidesWhenTheGazeStalls) {
    GhostBubbleOverlayController& overlay = GhostBubbleOverlayController::shared();
    coordinator.startFocusModule(QStringLiteral("S"));
    sample({0.5, 0.5});
    sample({0.5, 0.5});
    EXPECT_FALSE(coordinator.isPreviewVisible());
    sample({0.5, 0.5});
    EXPECT_TRUE(coordinator.isPreviewVisible());
    EXPECT_TRUE(overlay.isPanelVisible());
    test::manualClock().advance(std::chrono::milliseconds(1100));
    EXPECT_FALSE(coordinator.isPreviewVisible());
    EXPECT_FALSE(overlay.isPanelVisible());
}

TEST_F(GazeCoordinatorTest, CancellingEndsOnlyTheMatchingTurn) {
    coordinator.startFocusModule(QStringLiteral("S"));
    const auto token = coordinator.turnToken();
    coordinator.cancel(QStringLiteral("T"));
    EXPECT_EQ(coordinator.sessionID(), "S");
    coordinator.cancelFocusModule(QStringLiteral("S"));
    EXPECT_FALSE(coordinator.sessionID());
    EXPECT_EQ(token->state(), GazeTurnState::cancelled);
    EXPECT_EQ(coordinator.log().last().event, "cancel");
    EXPECT_FALSE(GazeSidecarClient::shared().isStreaming());

    coordinator.startFocusModule(QStringLiteral("U"));
    coordinator.cancel(std::nullopt); // any turn, without a log entry
    EXPECT_FALSE(coordinator.sessionID());
    EXPECT_NE(coordinator.log().last().event, "cancel");
}

TEST(GazeDecision, RadiusFollowsTheAccuracyAndTheMedianTheMiddle) {
    const struct {
        std::optional<double> accuracy;
        double radius;
    } radii[] = {{std::nullopt, 180}, {qInf(), 180}, {50, 140}, {100, 140}, {150, 178.35}, {220, 260}};
    for (const auto& r : radii)
        EXPECT_NEAR(DictalineGazeDeliveryCoordinator::decisionRadius(r.accuracy), r.radius, 1e-9)
            << r.accuracy.value_or(-1);
    EXPECT_DOUBLE_EQ(DictalineGazeDeliveryCoordinator::median({0.9, 0.1, 0.6, 0.2}), 0.4);
    EXPECT_DOUBLE_EQ(DictalineGazeDeliveryCoordinator::median({0.3, 1.3, 0.2}), 0.3);
}

} // namespace
} // namespace ostrel
