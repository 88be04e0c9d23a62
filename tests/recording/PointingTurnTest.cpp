#include "RecordingTestSupport.h"

namespace ostrel {
namespace {

using test::CountingDeixisTransport;
using TapState = RecordingStateManager::AudioTapState;

class PointingTurnTest : public test::RecordingFixture {
protected:
    std::shared_ptr<CountingDeixisTransport> streamIntoTap() {
        auto transport = std::make_shared<CountingDeixisTransport>();
        manager->audioTapLock->withLock([&](TapState& s) { s.deixisSink = transport; });
        return transport;
    }
    TaskHandle<void> pendingSeal() {
        return spawn([](CancellationToken token) -> QCoro::Task<void> {
            co_await Clock::shared().sleep(std::chrono::hours(1), token);
        });
    }
};

TEST_F(PointingTurnTest, AcceptedAudioReachesThePointingStreamUntilTheTimelineCloses) {
    auto transport = streamIntoTap();
    startRecording();
    feed(constant(0.1f, 2048));
    EXPECT_EQ(transport->appendedFrames.load(), 2048);
    manager->stopAudioEngine();
    EXPECT_EQ(transport->cancels, 1);
    EXPECT_FALSE(tap().deixisSink);
}

TEST_F(PointingTurnTest, ClosingAnOldTurnLeavesTheCurrentOneAndItsSeal) {
    auto current = std::make_shared<DictalineDeixisTurn>("dldx_current");
    auto old = std::make_shared<DictalineDeixisTurn>("dldx_old");
    manager->dictalineDeixisTurn = current;
    manager->dictalineDeixisSealBarrier = pendingSeal();
    attention.beginDictalineCapture("dldx_old");

    manager->closeDeixisTurn(old);
    EXPECT_TRUE(old->cancelled());
    EXPECT_FALSE(attention.dictalineCaptureTurnID()); // the old turn's capture ended
    EXPECT_EQ(manager->dictalineDeixisTurn, current);
    ASSERT_TRUE(manager->dictalineDeixisSealBarrier);
    EXPECT_FALSE(manager->dictalineDeixisSealBarrier->isCancelled());

    const auto seal = *manager->dictalineDeixisSealBarrier;
    manager->closeDeixisTurn(current);
    EXPECT_FALSE(manager->dictalineDeixisTurn);
    EXPECT_FALSE(manager->dictalineDeixisSealBarrier);
    EXPECT_TRUE(seal.isCancelled());
    test::drainMain();
}

TEST_F(PointingTurnTest, CleanupAndTerminationTakeTheTransportOutOfTheTap) {
    auto turnTransport = std::make_shared<CountingDeixisTransport>();
    manager->dictalineDeixisTurn = std::make_shared<DictalineDeixisTurn>("dldx_a", turnTransport);
    auto tapTransport = streamIntoTap();

    manager->handleDeixisTurnTerminated("dldx_other");
    EXPECT_TRUE(tap().deixisSink);
    manager->handleDeixisTurnTerminated("dldx_a");
    EXPECT_FALSE(tap().deixisSink);
    EXPECT_EQ(tapTransport->cancels, 1);

    attention.beginDictalineCapture("dldx_a");
    manager->deixisSessionCleanup();
    EXPECT_FALSE(manager->dictalineDeixisTurn);
    EXPECT_EQ(turnTransport->cancels, 1);
    EXPECT_FALSE(attention.dictalineCaptureTurnID());
}

TEST_F(PointingTurnTest, ClipboardBaselineAndGazeLatchFollowTheSession) {
    EXPECT_EQ(manager->materialSession.dictalineClipboardCaptureAdapter->lastChangeCount(),
              desktop().pasteboardChangeCount());
    EXPECT_FALSE(manager->materialSession.dictalineClipboardCaptureAdapter->lastAcceptedFingerprint());
    desktop().userCopies(QStringLiteral("copied before the reset"));
    manager->materialSession.dictalineClipboardCaptureAdapter->setLastAcceptedFingerprint(QStringLiteral("fp"));
    manager->resetAllSessionState();
    EXPECT_EQ(manager->materialSession.dictalineClipboardCaptureAdapter->lastChangeCount(),
              desktop().pasteboardChangeCount());
    EXPECT_FALSE(manager->materialSession.dictalineClipboardCaptureAdapter->lastAcceptedFingerprint());

    manager->beginTranscriptSession(false);
    gaze.latch(*manager->activeTranscriptSessionID);
    manager->endActiveTranscriptSession();
    EXPECT_FALSE(gaze.latchedSessionID());
}

} // namespace
} // namespace ostrel
