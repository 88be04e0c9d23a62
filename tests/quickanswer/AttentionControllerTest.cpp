// The attention controller's Quick Answer turn on the simulated desktop: press to finish with its
// first and final frames and window monitor, a second press during the finish, gaze samples into
// the turn, and the conversation's history.

#include "quickanswer/QuickAnswerAttentionController.h"

#include "gaze/GazeSampleStore.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/TestSupport.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

class AttentionControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceRegistry::instance().install<Clock>(clock);
        desktop().setScreens({Screen{1, CGRect(0, 0, 1440, 900), CGRect(0, 25, 1440, 875), 2, "Display"}});
        const qint64 pid = desktop().launch("com.example.notes", "Notes");
        window = desktop().addWindow(pid, CGRect(0, 0, 800, 600), "Draft");
    }
    void TearDown() override {
        controller.endQuickAnswerCapture();
        // The monitors' stops run on this test's clock: let them end with it.
        for (const auto& monitor : monitors) {
            auto stop = monitor->stopAndWait(true, 1.0);
            test::await(std::move(stop));
        }
        if (const auto& stop = controller.pendingWindowChangeMonitorStopTask()) {
            ASSERT_TRUE(test::waitUntil([&] { return stop->isFinished(); }));
        }
    }
    QStringList methodsOfTurn() const {
        QStringList out;
        for (const QString& id : controller.currentTurnFrameIds)
            out << controller.sessionFrames.value(id).context.captureMethod;
        return out;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    test::LogCapture logs{clock.get()};
    quint32 window = 0;
    QuickAnswerAttentionController controller;
    QList<std::shared_ptr<WindowChangeMonitor>> monitors;
};

TEST_F(AttentionControllerTest, ATurnTakesItsFirstFrameAtThePressAndItsFinalFrameAtTheFinish) {
    controller.beginQuickAnswerCapture();
    EXPECT_EQ(controller.turnState, AttentionTurnState::recording);
    EXPECT_EQ(methodsOfTurn(), QStringList{"cg_window_static"});
    ASSERT_TRUE(controller.windowChangeMonitor);
    monitors << controller.windowChangeMonitor;
    EXPECT_EQ(controller.lastNonOstrelSnapshot->windowId, window);
    EXPECT_EQ(controller.turnGazeScreenBounds, CGRect(0, 0, 1440, 900));

    clock->advance(2s);
    controller.stopTurnCapture();
    EXPECT_EQ(controller.turnState, AttentionTurnState::stopping);
    test::await(controller.finishPushToTalkCapture());
    EXPECT_EQ(controller.turnState, AttentionTurnState::stopped);
    EXPECT_EQ(methodsOfTurn(), (QStringList{"cg_window_static", "cg_window_ptt_final"}));
    EXPECT_TRUE(controller.pttFinalCaptured);
    EXPECT_DOUBLE_EQ(controller.sessionFrames.value(controller.currentTurnFrameIds.last()).capturedAtSec, 2.0);
    EXPECT_FALSE(controller.windowChangeMonitor);

    QStringList actions;
    for (const QJsonObject& r : logs.records()) actions << r.value("action").toString();
    for (const char* action : {"initial_frame", "turn_start", "turn_stop_request", "ptt_final_frame", "turn_summary"})
        EXPECT_TRUE(actions.contains(action)) << action;
}

TEST_F(AttentionControllerTest, APressDuringTheFinishIsNeitherStoppedNorGivenTheOldFinalFrame) {
    controller.beginQuickAnswerCapture();
    const std::shared_ptr<WindowChangeMonitor> first = controller.windowChangeMonitor;
    monitors << first;
    controller.stopTurnCapture();
    auto finishing = controller.finishPushToTalkCapture(); // waits on the monitor's flush

    controller.beginQuickAnswerCapture();
    const QString second = controller.turnId;
    ASSERT_TRUE(controller.windowChangeMonitor);
    monitors << controller.windowChangeMonitor;
    EXPECT_NE(controller.windowChangeMonitor, first);
    test::await(std::move(finishing));

    EXPECT_EQ(controller.turnId, second);
    EXPECT_EQ(controller.turnState, AttentionTurnState::recording);
    EXPECT_EQ(methodsOfTurn(), QStringList{"cg_window_static"});
    EXPECT_FALSE(controller.pttFinalCaptured);
    EXPECT_TRUE(controller.windowChangeMonitor); // the new turn's monitor keeps watching
}

TEST_F(AttentionControllerTest, GazeSamplesCountOnlyWhileTheTurnRecords) {
    StoredGazeSample sample;
    sample.screenNorm = {0.2, 0.3};
    sample.receivedAtUptime = 42;
    controller.ingestGaze(sample, false, false); // no turn
    EXPECT_FALSE(controller.gazeAdmissionThroughUptime);

    controller.setQAConversationID("c1"); // the conversation guard lets it in
    controller.beginQuickAnswerCapture();
    monitors << controller.windowChangeMonitor;
    controller.ingestGaze(sample, false, false);
    EXPECT_EQ(controller.gazeAdmissionThroughUptime, 42u);
    controller.stopTurnCapture();
    sample.receivedAtUptime = 43;
    controller.ingestGaze(sample, false, false);
    EXPECT_EQ(controller.gazeAdmissionThroughUptime, 42u);
    EXPECT_EQ(controller.lateGazeAfterStopCount, 1);
}

TEST_F(AttentionControllerTest, TheTurnExportsItsAdmittedSamplesThinnedWithTheFirstAndLast) {
    controller.beginQuickAnswerCapture();
    monitors << controller.windowChangeMonitor;
    EXPECT_TRUE(controller.exportTurnRecord(180).isEmpty()); // nothing admitted yet
    const quint64 from = controller.gazeAdmissionFromUptime;
    for (int i = 0; i < 400; ++i) {
        StoredGazeSample s;
        s.turnTimeSec = i * 0.01;
        s.receivedAtUptime = from + quint64(i);
        s.epochCaptureGeneration = i == 7 ? controller.captureGeneration - 1 : controller.captureGeneration;
        s.isStale = false;
        GazeSampleStore::shared().append(s);
    }
    controller.gazeAdmissionThroughUptime = from + 399;
    const QList<QuickAnswerGazeSample> exported = controller.exportTurnRecord(180);
    EXPECT_LE(exported.size(), 181);
    EXPECT_DOUBLE_EQ(exported.first().t, 0.0);
    EXPECT_DOUBLE_EQ(exported.last().t, 3.99);
    EXPECT_EQ(controller.staleEvidenceExcludedCount, 1); // the other capture's sample
}

TEST_F(AttentionControllerTest, ADictationCaptureThatRecordsKeepsTheControllerFromAPress) {
    controller.beginDictalineCapture("dldx_1");
    const quint64 generation = controller.captureGeneration;
    controller.beginQuickAnswerCapture();
    EXPECT_EQ(controller.captureOwner, AttentionCaptureOwner::dictaline("dldx_1"));
    EXPECT_EQ(controller.captureGeneration, generation);
    EXPECT_EQ(controller.turnId, "dldx_1");
    controller.endDictalineCapture("dldx_1");
}

TEST(AttentionControllerHistoryTest, OnlyTheNewestTwelveMessagesAreKept) {
    QuickAnswerAttentionController controller;
    for (int i = 1; i <= 7; ++i)
        controller.appendHistoryExchange(QStringLiteral("q%1").arg(i), QStringLiteral("a%1").arg(i));
    ASSERT_EQ(controller.history.size(), 12);
    EXPECT_EQ(controller.history.first().role, "user");
    EXPECT_EQ(controller.history.first().content, "q2");
    EXPECT_EQ(controller.history.last().content, "a7");

    // A longer restored history is trimmed at the next exchange, to its newest 12.
    controller.history.prepend(QAAttentionHistoryMessage{"assistant", "older"});
    controller.appendHistoryExchange("q8", "a8");
    ASSERT_EQ(controller.history.size(), 12);
    EXPECT_EQ(controller.history.first().content, "q3");
}

} // namespace
} // namespace ostrel
