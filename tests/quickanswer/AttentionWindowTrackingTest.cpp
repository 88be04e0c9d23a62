// The attention controller following the gaze across windows on the simulated desktop: the
// 0.12 s and 1 s refreshes, gaze epochs with their turn start, frames and the window-change
// monitor of the gazed window, and this application's own windows left alone.

#include "gaze/GazeSampleStore.h"
#include "gaze/GazeSidecarClient.h"
#include "platform/sim/SimDesktop.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

class AttentionWindowTrackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceRegistry::instance().install<Clock>(clock);
        desktop().setScreens({Screen{1, CGRect(0, 0, 1440, 900), CGRect(0, 25, 1440, 875), 2, "Display"}});
        const qint64 notes = desktop().launch("com.example.notes", "Notes");
        notesWindow = desktop().addWindow(notes, CGRect(0, 0, 600, 900), "Draft");
        const qint64 mail = desktop().launch("com.example.mail", "Mail");
        mailWindow = desktop().addWindow(mail, CGRect(840, 0, 600, 900), "Inbox");
        controller.beginQuickAnswerCapture();
        controller.turnGazeScreenBounds = CGRect(0, 0, 1440, 900);
        // Without the press's own frame and monitor, to watch the tracking's alone.
        controller.currentTurnFrameIds.clear();
        letGoOfMonitor(controller);
        controller.lastNonOstrelSnapshot.reset();
    }
    static void letGoOfMonitor(QuickAnswerAttentionController& c) {
        if (const auto monitor = std::exchange(c.windowChangeMonitor, nullptr)) {
            auto stop = monitor->stopAndWait(true, 1.0);
            test::await(std::move(stop));
        }
    }
    void TearDown() override {
        // The monitor's queue may still run its start when the test ends: stop it there first,
        // so nothing of it reaches the simulated desktop once that is gone.
        letGoOfMonitor(controller);
        controller.endQuickAnswerCapture();
        // The monitor's stop runs on this test's clock: let it end with the test.
        if (const auto& stop = controller.pendingWindowChangeMonitorStopTask()) {
            ASSERT_TRUE(test::waitUntil([&] { return stop->isFinished(); }));
        }
    }

    static constexpr CGPoint overNotes{0.2, 0.5};
    static constexpr CGPoint overMail{0.8, 0.5};
    static constexpr CGPoint overNothing{0.5, 0.5};

    std::optional<AttentionWindowSnapshot> look(CGPoint at) {
        return controller.updateAttentionWindow(clock->uptime(), true, at,
                                                controller.turnStartedAt->msecsTo(clock->now()) / 1000.0);
    }
    quint64 epochCount() const {
        const auto e = GazeSidecarClient::shared().epochs().epoch(quint64(clock->uptime().count()));
        return e ? e->epochID : 0;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    quint32 notesWindow = 0, mailWindow = 0;
    QuickAnswerAttentionController controller;
};

TEST_F(AttentionWindowTrackingTest, OneWindowIsLookedUpEvery120msAndRefreshedInFullEverySecond) {
    const auto first = look(overNotes);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowId, notesWindow);
    EXPECT_EQ(first->windowKey, "com.example.notes|" + QString::number(notesWindow) + "|Draft|no-url");
    EXPECT_EQ(epochCount(), 1u);
    ASSERT_EQ(controller.currentTurnFrameIds.size(), 1);
    EXPECT_TRUE(controller.windowChangeMonitor);
    EXPECT_EQ(controller.lastNonOstrelSnapshot, first);

    const Clock::Duration started = clock->uptime();
    for (int i = 1; i <= 19; ++i) {
        clock->advance(50ms);
        look(overNotes);
    }
    // Lookups at 0.15, 0.30, ... 0.90 s: every third sample.
    EXPECT_EQ(*controller.lastFastSnapshotAt - started, 900ms);
    EXPECT_EQ(epochCount(), 1u);
    clock->advance(50ms);
    look(overNotes); // 1.0 s: the full refresh, its epoch and the cached frame
    EXPECT_EQ(epochCount(), 2u);
    EXPECT_EQ(controller.currentTurnFrameIds.size(), 1);
}

TEST_F(AttentionWindowTrackingTest, AMoveToAnotherWindowRefreshesAtOnceCapturesItAndMovesTheMonitor) {
    look(overNotes);
    const auto monitor = controller.windowChangeMonitor;
    clock->advance(200ms);
    const auto mail = look(overMail);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->windowId, mailWindow);
    EXPECT_EQ(epochCount(), 2u);
    EXPECT_EQ(controller.currentTurnFrameIds.size(), 2);
    EXPECT_EQ(controller.sessionFrames.value(controller.currentTurnFrameIds.last()).context.windowKey, mail->windowKey);
    EXPECT_EQ(controller.windowChangeMonitor, monitor); // moved, not replaced
    const auto epoch = GazeSidecarClient::shared().epochs().epoch(quint64(clock->uptime().count()));
    EXPECT_EQ(epoch->windowKey, mail->windowKey);
    EXPECT_EQ(epoch->captureGeneration, controller.captureGeneration);
    EXPECT_EQ(epoch->screenBounds, CGRect(0, 0, 1440, 900));
}

TEST_F(AttentionWindowTrackingTest, TheCompanionsWindowChangeRefreshesBothLooksFromTheNewestSample) {
    ASSERT_FALSE(controller.qaConversationID().isEmpty()); // the press opened a conversation
    look(overNotes);
    clock->advance(50ms);
    StoredGazeSample latest;
    latest.screenNorm = overMail;
    latest.receivedAtUptime = quint64(clock->uptime().count());
    GazeSampleStore::shared().append(latest);
    controller.handleGazeWindowChange(GazeWindowChange{});
    EXPECT_EQ(controller.cachedRichSnapshot->windowId, mailWindow);
    EXPECT_EQ(controller.currentTurnFrameIds.size(), 2);

    controller.stopTurnCapture(); // only a recording turn follows the companion
    latest.screenNorm = overNotes;
    GazeSampleStore::shared().append(latest);
    controller.handleGazeWindowChange(GazeWindowChange{});
    EXPECT_EQ(controller.cachedRichSnapshot->windowId, mailWindow);
}

TEST_F(AttentionWindowTrackingTest, GazeOffEveryWindowKeepsTheLastOneOrClearsWhenThereIsNone) {
    look(overNotes);
    clock->advance(200ms);
    EXPECT_EQ(look(overNothing)->windowId, notesWindow);

    QuickAnswerAttentionController fresh;
    fresh.beginQuickAnswerCapture();
    letGoOfMonitor(fresh);
    fresh.turnGazeScreenBounds = CGRect(0, 0, 1440, 900);
    fresh.lastObservedWindowKey = "left over";
    EXPECT_FALSE(fresh.updateAttentionWindow(clock->uptime(), false, overNothing, 0));
    EXPECT_FALSE(fresh.cachedRichSnapshot || fresh.lastFastWindowKey || fresh.lastObservedWindowKey);
    fresh.endQuickAnswerCapture();

    controller.stopTurnCapture(); // no longer recording: nothing changes
    clock->advance(2s);
    EXPECT_FALSE(look(overMail));
    EXPECT_EQ(controller.lastNonOstrelSnapshot->windowId, notesWindow);
}

TEST_F(AttentionWindowTrackingTest, ThisApplicationsWindowGetsAnEpochButNoFrameOrMonitor) {
    look(overMail);
    const auto outside = controller.lastNonOstrelSnapshot;
    // The frontmost window stands in when the turn has no gaze screen, and here it is ours.
    const qint64 own = desktop().launch("com.ostrel.mac", "Ostrel");
    desktop().addWindow(own, CGRect(600, 100, 240, 300), "Quick Answer");
    controller.turnGazeScreenBounds.reset();
    controller.cachedFastSnapshot.reset();
    controller.lastFastSnapshotAt.reset();
    controller.lastRichSnapshotAt.reset();
    controller.cachedRichSnapshot.reset();
    const qsizetype frames = controller.currentTurnFrameIds.size();
    clock->advance(10ms);
    const auto mine = look(overNothing);
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->isOwnApplication());
    EXPECT_EQ(epochCount(), 2u);
    EXPECT_EQ(controller.currentTurnFrameIds.size(), frames);
    EXPECT_EQ(controller.lastNonOstrelSnapshot, outside);
    EXPECT_EQ(controller.lastObservedWindowKey, mine->windowKey);
}

TEST_F(AttentionWindowTrackingTest, TheEpochsTurnStartIsTheMonotonicStartAndNeverPastTheUptime) {
    clock->advance(3s);
    look(overNotes);
    const quint64 now = quint64(clock->uptime().count());
    auto epoch = GazeSidecarClient::shared().epochs().epoch(now);
    EXPECT_EQ(epoch->turnStartedAtUptime, now - 3'000'000'000ull);

    // Only a wall-clock start, far before the uptime's origin or in the future.
    for (const int years : {-5, 1}) {
        clock->advance(10ms);
        const quint64 at = quint64(clock->uptime().count());
        controller.turnStartedAtUptime.reset();
        controller.turnStartedAt = clock->now().addYears(years);
        controller.lastRichSnapshotAt.reset();
        look(overNotes);
        epoch = GazeSidecarClient::shared().epochs().epoch(at);
        EXPECT_EQ(epoch->publishedAtUptime, at);
        EXPECT_EQ(epoch->turnStartedAtUptime, years < 0 ? 0 : at) << years;
    }
}

} // namespace
} // namespace ostrel
