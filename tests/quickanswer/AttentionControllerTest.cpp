// The attention controller on the simulated desktop: a Quick Answer turn from its press (which
// opens a conversation) to its export, a second press during the finish, a dictation turn's
// pointing capture, the monitor's bounded stop, gaze samples into the turn, and the
// conversation's history and end.

#include "quickanswer/QuickAnswerAttentionController.h"

#include "capture/RecentImageEncodings.h"
#include "gaze/GazeSampleStore.h"
#include "gaze/GazeSidecarClient.h"
#include "platform/sim/SimDesktop.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/HeapTrim.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/TestSupport.h"

#include <QJsonArray>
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
    QStringList actions() {
        QStringList out;
        for (const QJsonObject& r : logs.records()) out << r.value("action").toString();
        return out;
    }
    QJsonObject record(const QString& action) {
        for (const QJsonObject& r : logs.records())
            if (r.value("action").toString() == action) return r;
        return {};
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

    for (const char* action : {"initial_frame", "turn_start", "turn_stop_request", "ptt_final_frame", "turn_summary"})
        EXPECT_TRUE(actions().contains(action)) << action;
    const QJsonObject summary = record("turn_summary");
    EXPECT_EQ(summary.value("frames").toInt(), 2);
    EXPECT_TRUE(summary.value("ptt_final_captured").toBool());
    EXPECT_EQ(summary.value("complete_dropped_reasons").toString(), "{}");
}

TEST_F(AttentionControllerTest, APressDuringTheFinishIsNeitherStoppedNorGivenTheOldFinalFrame) {
    controller.beginQuickAnswerCapture();
    const std::shared_ptr<WindowChangeMonitor> first = controller.windowChangeMonitor;
    monitors << first;
    // A change of the window waits in the monitor, so its flush can end only once the main loop
    // takes the committed picture: the finish is certain to be waiting when the next press comes.
    // (With nothing pending the flush may end before the finish waits at all, and the next press,
    // at the same instant, would take the final frame as the window's latest.)
    ASSERT_TRUE(test::waitUntil([&] { return actions().contains("stream_started"); }));
    clock->advance(1s); // past the stream's startup duplicates
    QImage changed(800, 600, QImage::Format_RGB32);
    changed.fill(Qt::darkGreen);
    desktop().emitCaptureFrame(window, CaptureFrame{int(CaptureFrameStatus::complete), {}, changed});
    auto counted = first->snapshotMetrics(); // after the picture on the monitor's queue
    EXPECT_EQ(test::await(std::move(counted)).completeCount, 1);
    controller.stopTurnCapture();
    auto finishing = controller.finishPushToTalkCapture(); // waits on the monitor's flush
    ASSERT_FALSE(finishing.isReady());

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
    controller.ingestGaze(sample, false, false, clock->uptime()); // no turn
    EXPECT_FALSE(controller.gazeAdmissionThroughUptime);

    controller.setQAConversationID("c1"); // the conversation guard lets it in
    controller.beginQuickAnswerCapture();
    monitors << controller.windowChangeMonitor;
    controller.ingestGaze(sample, false, false, clock->uptime());
    EXPECT_EQ(controller.gazeAdmissionThroughUptime, 42u);
    controller.stopTurnCapture();
    sample.receivedAtUptime = 43;
    controller.ingestGaze(sample, false, false, clock->uptime());
    EXPECT_EQ(controller.gazeAdmissionThroughUptime, 42u);
    EXPECT_EQ(controller.lateGazeAfterStopCount, 1);
}

TEST_F(AttentionControllerTest, TheWindowUnderTheGazeIsLookedUpAtMostEvery120MsOfTheSamplesTimes) {
    controller.setQAConversationID("c1");
    controller.beginQuickAnswerCapture();
    monitors << controller.windowChangeMonitor;
    StoredGazeSample sample;
    sample.screenNorm = {0.2, 0.3};
    const Clock::Duration t0 = clock->uptime();
    const std::pair<Clock::Duration, Clock::Duration> cases[] = {{0ms, 0ms}, {50ms, 0ms}, {130ms, 130ms}};
    for (const auto& [at, lookedUp] : cases) {
        controller.ingestGaze(sample, false, false, t0 + at);
        EXPECT_EQ(controller.lastFastSnapshotAt, t0 + lookedUp) << at.count();
    }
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

TEST_F(AttentionControllerTest, APressOpensAConversationThatTheReleasedQuestionMayLeaveForAnother) {
    ASSERT_TRUE(controller.qaConversationID().isEmpty());
    controller.beginQuickAnswerCapture();
    monitors << controller.windowChangeMonitor;
    const QString opened = controller.qaConversationID();
    const auto active = ConversationStore::shared().active;
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, opened);
    EXPECT_EQ(controller.conversationGroupId, active->groupId);
    EXPECT_EQ(controller.conversationViewModel(opened), active->viewModel.get());
    EXPECT_EQ(controller.conversationViewModel("stale"), nullptr);

    // A new conversation chosen in the destination menu takes the question once it is released.
    auto fresh = std::make_shared<QuickAnswerConversationViewModel>(newUuidUpper());
    EXPECT_FALSE(controller.adoptConversation(fresh, {}, "g2", {}));
    controller.stopTurnCapture();
    const QString turn = controller.turnId;
    const QList<QString> frames = controller.currentTurnFrameIds;
    EXPECT_TRUE(controller.adoptConversation(fresh, {}, "g2", {}));
    EXPECT_EQ(controller.qaConversationID(), fresh->sessionId.get());
    EXPECT_EQ(ConversationStore::shared().active->id, fresh->sessionId.get());
    EXPECT_EQ(active->state, QAConversationSession::State::closed);
    EXPECT_EQ(controller.turnId, turn);
    EXPECT_EQ(controller.currentTurnFrameIds, frames);

    // The next press continues the conversation the question went to.
    controller.endQuickAnswerCapture();
    controller.beginQuickAnswerCapture();
    monitors << controller.windowChangeMonitor;
    EXPECT_EQ(controller.qaConversationID(), fresh->sessionId.get());
}

TEST_F(AttentionControllerTest, TheTurnBundleCarriesTheTurnAndLeavesWindowImagesOutUnderMinimalSharing) {
    struct Case {
        const char* sharing;
        QStringList kinds;
        int frames;
    };
    const Case cases[] = {
        {"balanced", {"manual_screenshot", "active_window_frame", "active_window_frame", "gaze_frame"}, 3},
        {"minimal", {"manual_screenshot"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sharing);
        UserDefaults::standard().setString("settings.contextSharing", c.sharing);
        controller.beginQuickAnswerCapture();
        monitors << controller.windowChangeMonitor;
        controller.appendHistoryExchange("earlier question", "earlier answer");
        ASSERT_TRUE(controller.lastNonOstrelSnapshot);
        StoredGazeSample gaze;
        gaze.turnTimeSec = 0.5;
        gaze.receivedAtUptime = controller.gazeAdmissionFromUptime + 1;
        gaze.epochCaptureGeneration = controller.captureGeneration;
        gaze.isStale = false;
        gaze.status = "tracking";
        gaze.windowKey = controller.lastNonOstrelSnapshot->windowKey;
        gaze.windowNorm = CGPoint{0.5, 0.5};
        gaze.screenNorm = {0.2, 0.3};
        GazeSampleStore::shared().append(gaze);
        controller.gazeAdmissionThroughUptime = gaze.receivedAtUptime;
        clock->advance(1s);
        controller.stopTurnCapture();
        test::await(controller.finishPushToTalkCapture());

        TranscriptionData question;
        question.text = "what is this";
        question.words = QList<WordTimestamp>{{"what", 0.1, 0.4}};
        QAContext context;
        context.windowTitle = "Draft";
        context.roiImages = {"aGVsbG8="};
        const QuickAnswerAttentionBundle bundle =
            controller.exportTurn(question, context, QList<QString>{"dl1"}, std::nullopt, {}, {});
        QStringList kinds;
        for (const QuickAnswerAttentionMaterial& m : bundle.materials) kinds << m.toJson().value("kind").toString();
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(bundle.frames.size(), c.frames);
        EXPECT_EQ(bundle.gazeSamples.size(), 1);

        const QJsonObject wire = bundle.toJson();
        EXPECT_EQ(wire.value("schema_version").toString(), "quickanswer.turn.v2");
        EXPECT_EQ(wire.value("session_id").toString(), controller.qaConversationID());
        EXPECT_EQ(wire.value("turn_id").toString(), controller.turnId);
        EXPECT_EQ(wire.value("transcript").toString(), "what is this");
        EXPECT_EQ(wire.value("history").toArray().last().toObject().value("content").toString(), "earlier answer");
        EXPECT_EQ(wire.value("current_turn_dictaline_material_ids").toArray().size(), 1);
        EXPECT_FALSE(wire.contains("active_dictaline_material_ids"));
        QJsonObject ready;
        for (const QJsonObject& r : logs.records())
            if (r.value("action").toString() == "bundle_ready") ready = r;
        EXPECT_EQ(ready.value("materials").toInt(), c.kinds.size());
        EXPECT_EQ(ready.value("bundle_frames").toInt(), c.frames);
        EXPECT_EQ(ready.value("words").toInt(), 1);
        controller.endQuickAnswerCapture();
    }
}

TEST_F(AttentionControllerTest, APointingCaptureIsRefusedWhileAQuestionRecordsOrStops) {
    controller.beginQuickAnswerCapture();
    monitors << controller.windowChangeMonitor;
    const quint64 generation = controller.captureGeneration;
    EXPECT_FALSE(controller.beginDictalineCapture("dldx_1", clock->now(), true));
    controller.stopTurnCapture();
    EXPECT_FALSE(controller.beginDictalineCapture("dldx_1", clock->now(), true));
    EXPECT_EQ(controller.captureOwner, AttentionCaptureOwner::quickAnswer());
    EXPECT_EQ(controller.captureGeneration, generation);

    // Once the question stopped, a pointing turn takes over and leaves its conversation in place.
    test::await(controller.finishPushToTalkCapture());
    const QString conversation = controller.qaConversationID();
    const qsizetype frames = controller.sessionFrames.size();
    EXPECT_TRUE(controller.beginDictalineCapture("dldx_1", clock->now(), false));
    EXPECT_EQ(controller.captureOwner, AttentionCaptureOwner::dictaline("dldx_1"));
    EXPECT_EQ(controller.qaConversationID(), conversation);
    EXPECT_EQ(controller.sessionFrames.size(), frames);
    controller.endDictalineCapture("dldx_1");
}

TEST_F(AttentionControllerTest, APointingCaptureSealsAtTheReleaseWithItsFinalFrameAndLeavesTheCacheAsItWas) {
    // A frame cached before the capture opens is not the capture's to remove.
    const auto before = controller.frameCache().captureFrame(true, controller.frontmostWindowSnapshot(), false, 0.0);
    ASSERT_TRUE(before);
    GazeSidecarClient& gaze = GazeSidecarClient::shared();
    ASSERT_TRUE(controller.beginDictalineCapture("dldx_1", clock->now(), false));
    EXPECT_TRUE(controller.currentTurnFrameIds.isEmpty()); // the window waits for the audio
    EXPECT_TRUE(gaze.streamOwners().count(GazeStreamOwner::dictalineCapture));
    ASSERT_TRUE(controller.dictalineGazeListenerID);
    const QUuid listener = *controller.dictalineGazeListenerID;
    EXPECT_TRUE(gaze.hasListener(listener));
    controller.captureDictalineWindow("dldx_other");
    EXPECT_TRUE(controller.currentTurnFrameIds.isEmpty());
    controller.captureDictalineWindow("dldx_1");
    ASSERT_EQ(controller.currentTurnFrameIds.size(), 1);
    ASSERT_TRUE(controller.windowChangeMonitor);
    monitors << controller.windowChangeMonitor;

    clock->advance(1500ms);
    ASSERT_TRUE(controller.ensureDictalineSealFinalFrame("dldx_1"));
    EXPECT_EQ(controller.turnState, AttentionTurnState::stopping);
    EXPECT_FALSE(gaze.hasListener(listener));
    EXPECT_FALSE(gaze.streamOwners().count(GazeStreamOwner::dictalineCapture));
    ASSERT_TRUE(controller.pendingDictalineSeal && controller.pendingDictalineSeal->finalFrame);
    const QString finalID = controller.pendingDictalineSeal->finalFrame->frameId;
    EXPECT_DOUBLE_EQ(controller.pendingDictalineSeal->finalFrame->capturedAtSec, 1.5);
    clock->advance(500ms);
    ASSERT_TRUE(controller.ensureDictalineSealFinalFrame("dldx_1")); // one seal, one final frame
    EXPECT_EQ(controller.pendingDictalineSeal->finalFrame->frameId, finalID);

    test::await(controller.finishDictalineCapture("dldx_1"));
    EXPECT_EQ(controller.turnState, AttentionTurnState::stopped);
    EXPECT_FALSE(controller.pendingDictalineSeal);
    EXPECT_FALSE(controller.windowChangeMonitor);
    EXPECT_TRUE(controller.pttFinalCaptured);
    EXPECT_EQ(controller.currentTurnFrameIds.last(), finalID);
    EXPECT_TRUE(controller.sessionFrames.isEmpty()); // a pointing turn's frames live in the cache

    controller.endDictalineCapture("dldx_other"); // another turn's end changes nothing
    EXPECT_EQ(controller.turnState, AttentionTurnState::stopped);
    controller.endDictalineCapture("dldx_1");
    QStringList cached;
    for (const QuickAnswerFrame& frame : controller.frameCache().allFrames()) cached << frame.frameId;
    EXPECT_EQ(cached, QStringList{before->frameId});
}

// The encodings shared between a turn's moments keep whole window pictures: they go 10 s after the
// last capture ended, and a press before that keeps them for its own first frame.
TEST_F(AttentionControllerTest, NoWindowPictureKeptForItsEncodingOutlivesTheTurnsByTenSeconds) {
    RecentImageEncodings& encodings = RecentImageEncodings::shared();
    const struct {
        const char* name;
        std::function<void()> end;
    } ends[] = {
        {"the release's finish",
         [&] {
             controller.stopTurnCapture();
             test::await(controller.finishPushToTalkCapture());
         }},
        {"the capture ended while recording", [&] { controller.endQuickAnswerCapture(); }},
        {"the conversation ended while recording", [&] { controller.endSession(); }},
        {"the pointing capture's end",
         [&] {
             controller.endQuickAnswerCapture();
             ASSERT_TRUE(controller.beginDictalineCapture("dldx_1", clock->now(), true));
             if (controller.windowChangeMonitor) monitors << controller.windowChangeMonitor;
             controller.endDictalineCapture("dldx_1");
         }},
    };
    for (const auto& e : ends) {
        encodings.clear();
        controller.frameCache().reset(); // each press captures anew
        controller.beginQuickAnswerCapture();
        if (controller.windowChangeMonitor) monitors << controller.windowChangeMonitor;
        ASSERT_EQ(encodings.size(), 1u) << e.name; // the press's picture, for the release to share
        e.end();
        clock->advance(9s);
        EXPECT_EQ(encodings.size(), 1u) << e.name << ": gone before the next press could share it";
        clock->advance(1s);
        EXPECT_EQ(encodings.size(), 0u) << e.name;
        controller.endQuickAnswerCapture();
        clock->advance(10s);
    }
    // A press within the 10 s keeps them.
    controller.beginQuickAnswerCapture();
    if (controller.windowChangeMonitor) monitors << controller.windowChangeMonitor;
    controller.endQuickAnswerCapture();
    clock->advance(5s);
    controller.beginQuickAnswerCapture();
    clock->advance(20s);
    EXPECT_EQ(encodings.size(), 1u) << "a capture began meanwhile";
    // What the turns freed goes back with the pictures.
    controller.endSession();
    clock->advance(9s);
    EXPECT_FALSE(HeapTrim::shared().isPending());
    clock->advance(1s);
    EXPECT_EQ(encodings.size(), 0u);
    EXPECT_TRUE(HeapTrim::shared().isPending());
}

TEST_F(AttentionControllerTest, AnEndDuringThePointingFinishLeavesTheRestUndone) {
    ASSERT_TRUE(controller.beginDictalineCapture("dldx_1", clock->now(), true));
    ASSERT_TRUE(controller.windowChangeMonitor);
    monitors << controller.windowChangeMonitor;
    ASSERT_TRUE(controller.ensureDictalineSealFinalFrame("dldx_1"));
    auto finishing = controller.finishDictalineCapture("dldx_1"); // waits on the monitor's flush
    controller.endDictalineCapture("dldx_1");
    test::await(std::move(finishing));
    EXPECT_EQ(controller.turnState, AttentionTurnState::idle);
    EXPECT_FALSE(controller.pttFinalCaptured);
    EXPECT_TRUE(controller.currentTurnFrameIds.isEmpty());
}

TEST_F(AttentionControllerTest, AConversationEndingDuringAPointingCaptureResetsTheCacheWhenTheCaptureEnds) {
    controller.beginQuickAnswerCapture();
    monitors << controller.windowChangeMonitor;
    controller.endQuickAnswerCapture();
    ASSERT_FALSE(controller.frameCache().allFrames().isEmpty()); // the question's first frame
    ASSERT_TRUE(controller.beginDictalineCapture("dldx_1", clock->now(), false));
    controller.endSession();
    EXPECT_TRUE(controller.qaConversationID().isEmpty());
    EXPECT_TRUE(controller.sessionFrames.isEmpty());
    EXPECT_FALSE(ConversationStore::shared().active);
    EXPECT_EQ(controller.turnId, "dldx_1"); // the pointing turn goes on
    EXPECT_EQ(controller.turnState, AttentionTurnState::recording);
    EXPECT_FALSE(controller.frameCache().allFrames().isEmpty());
    controller.endDictalineCapture("dldx_1");
    EXPECT_TRUE(controller.frameCache().allFrames().isEmpty());

    // Without a pointing capture the end is a new generation even with no conversation.
    const quint64 generation = controller.captureGeneration;
    controller.endSession();
    EXPECT_EQ(controller.captureGeneration, generation + 1);
}

TEST_F(AttentionControllerTest, TheMonitorsStopAtTerminationIsBounded) {
    controller.stopWindowChangeMonitor(1500ms); // nothing to stop
    EXPECT_FALSE(controller.pendingWindowChangeMonitorStopTask());
    controller.beginQuickAnswerCapture();
    ASSERT_TRUE(controller.windowChangeMonitor);
    controller.stopWindowChangeMonitor(1500ms);
    EXPECT_FALSE(controller.windowChangeMonitor);
    EXPECT_FALSE(controller.pendingWindowChangeMonitorStopTask()); // it stopped within the bound
}

TEST_F(AttentionControllerTest, ARestoredConversationBecomesCurrentUnderAnIdOfItsOwn) {
    auto stored = std::make_shared<QuickAnswerConversationViewModel>(QString());
    QATurnRecord turn;
    turn.turnID = "T1";
    turn.question = "q1";
    turn.answer = "a1";
    controller.restoreHistory(stored, {{"user", "q1"}, {"assistant", "a1"}}, "g1", {turn});
    const QString id = controller.qaConversationID();
    EXPECT_FALSE(QUuid::fromString(id).isNull());
    const auto active = ConversationStore::shared().active;
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, id);
    EXPECT_EQ(active->history.entries.size(), 1);
    EXPECT_EQ(controller.history.size(), 2);
    EXPECT_EQ(controller.conversationGroupId, "g1");

    // Without the session guard any id finds the current conversation.
    UserDefaults::standard().setBool("settings.beta.qaSessionGuard", false);
    EXPECT_EQ(controller.conversationViewModel("other"), stored.get());
    controller.endSession();
    EXPECT_TRUE(controller.history.isEmpty());
    EXPECT_FALSE(ConversationStore::shared().active);
    EXPECT_NE(controller.conversationViewModel("other"), nullptr); // made afresh for the next turn
}

TEST(AttentionControllerExportTest, AScreenshotRepeatingAnEarlierImageIsSentOnceAndStillCounted) {
    QuickAnswerAttentionController controller;
    QAContext context;
    context.roiImages = {"AAAA", "BBBB"};
    const QList<DLScreenshotSnapshot> shots{{"s3", "CCCC", {}, 3.0}, {"s1", "DDDD", {}, 1.0}, {"s2", "AAAA", {}, 2.0}};
    QList<QString> ids;
    controller.exportTurnMaterials(context, {}, shots, ids);
    QStringList labels;
    for (const QString& id : ids) labels << controller.sessionMaterials.value(id).label;
    EXPECT_EQ(labels, (QStringList{"Screenshot 1", "Screenshot 2", "Screenshot 3", "Screenshot 5"}));
    EXPECT_EQ(ids.mid(2), (QList<QString>{"s1", "s3"}));
    EXPECT_EQ(controller.sessionMaterials.value("s1").frameId, "frm_s1");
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
