#include "RecordingTestSupport.h"

#include "foundation/Loc.h"
#include "support/foundation/LogCapture.h"

namespace ostrel {
namespace {

using test::RecordingFixture;
using TapState = RecordingStateManager::AudioTapState;

class AudioCaptureTest : public RecordingFixture {
protected:
    QString micError() { return Loc::shared().t(QStringLiteral("hint.micError")); }
    std::unique_ptr<test::LogCapture> logs;
};

TEST_F(AudioCaptureTest, BuffersAccumulateWithRangesSumsAndLevels) {
    // A changed input format while idle resets capture, so it comes before the sinks are set.
    desktop().setDefaultInputDevice(QStringLiteral("Sim Microphone"), AudioFormat{48000, 2, false});
    drainMainAfterSignals();
    std::vector<std::pair<qint64, qint64>> ranges;
    std::vector<float> levelsSeen;
    manager->audioTapLock->withLock([&](TapState& s) {
        s.dictalineSpeechSink = [&](const RecordingStateManager::AudioChunk&, quint64, DictalineAudioRange r) {
            ranges.emplace_back(r.start, r.end);
        };
        s.audioLevelSink = [&](float level) { levelsSeen.push_back(level); };
    });
    startRecording();
    feed(constant(0.05f, 1536, 2)); // one 1024-frame buffer and one of 512
    feed(constant(0.5f, 1024, 1));  // the input drops to one channel

    const TapState s = tap();
    ASSERT_EQ(s.chunks.size(), 3u);
    EXPECT_EQ(ranges, (std::vector<std::pair<qint64, qint64>>{{0, 1024}, {1024, 1536}, {1536, 2560}}));
    EXPECT_EQ(s.acceptedAudioFrameCount, 2560);
    EXPECT_NEAR(s.acceptedAudioDuration, 2560.0 / 48000.0, 1e-12);
    // Sums restart with one channel, and only the one-channel buffer's frames are counted.
    ASSERT_EQ(s.channelSquareSums.size(), 1u);
    EXPECT_EQ(s.channelFrameCount, 1024);
    EXPECT_NEAR(s.channelSquareSums[0], 1024 * 0.25, 1e-3);
    EXPECT_FLOAT_EQ(s.maxObservedRMS, 0.5f);
    ASSERT_EQ(levelsSeen.size(), 3u);
    EXPECT_NEAR(levelsSeen[0], 0.7f, 1e-5); // 0.05 * 14
    EXPECT_FLOAT_EQ(levelsSeen[2], 1.0f);   // capped
    EXPECT_EQ(levels.latestRMS(), 0.0f);    // the sink replaced the shared monitor
}

TEST(AudioBufferCopyTest, CopiesTheFramesAndRefusesMissingSamples) {
    const AudioFormat format{48000, 2, false};
    struct Case {
        const char* name;
        AudioBuffer source;
        bool copied;
    };
    const Case cases[] = {
        {"frames", {format, 2, {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}}}, true},
        {"zero frames, no sample data", {format, 0, {}}, true},
        {"zero frames, empty channels", {format, 0, {{}, {}}}, true},
        {"frames without sample data", {format, 2, {}}, false},
        {"a channel shorter than the frames", {format, 2, {{0.1f, 0.2f}, {0.4f}}}, false},
        {"negative frame length", {format, -1, {{0.1f}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto copy = RecordingStateManager::AudioTapLock::copyPCMBuffer(c.source);
        ASSERT_EQ(copy.has_value(), c.copied);
        if (!copy) continue;
        EXPECT_EQ(copy->format.sampleRate, format.sampleRate);
        EXPECT_EQ(copy->frameLength, c.source.frameLength);
        for (size_t i = 0; i < copy->channels.size(); ++i)
            EXPECT_EQ(copy->channels[i], std::vector<float>(c.source.channels[i].begin(),
                                                            c.source.channels[i].begin() + c.source.frameLength));
    }
}

TEST_F(AudioCaptureTest, ABufferOfAnotherGenerationChangesNothing) {
    bool sinkCalled = false;
    manager->audioTapLock->withLock(
        [&](TapState& s) { s.dictalineSpeechSink = [&](auto&&...) { sinkCalled = true; }; });
    const quint64 old = tap().generation;
    startRecording();
    manager->stopAudioEngine();
    EXPECT_EQ(tap().generation, old + 1);
    EXPECT_FALSE(manager->audioCapture.audioEngine->isRunning()); // a fresh, unstarted engine

    AudioBuffer late{AudioFormat{48000, 1, false}, 1024, constant(0.3f, 1024)};
    manager->audioTapLock->handleTapBuffer(late, old);
    const TapState s = tap();
    EXPECT_TRUE(s.chunks.empty());
    EXPECT_EQ(s.acceptedAudioFrameCount, 0);
    EXPECT_EQ(s.maxObservedRMS, 0.0f);
    EXPECT_FALSE(sinkCalled);
    EXPECT_EQ(levels.latestRMS(), 0.0f);

    AudioBuffer noSamples{AudioFormat{48000, 1, false}, 1024, {}};
    manager->audioTapLock->handleTapBuffer(noSamples, tap().generation);
    EXPECT_TRUE(tap().chunks.empty());
}

TEST_F(AudioCaptureTest, HealthyAudioKeepsTheEngine) {
    startRecording();
    feed(constant(0.01f, 1024));
    advance(0.8);
    EXPECT_FALSE(manager->audioCapture.audioWatchdogRetried);
    EXPECT_TRUE(manager->isRecording.get());
    EXPECT_EQ(desktop().runningAudioEngineCount(), 1);
    EXPECT_FLOAT_EQ(levels.latestRMS(), 0.14f);
}

TEST_F(AudioCaptureTest, AStalledInputRebuildsOnceThenCancelsWithTheHint) {
    startRecording();
    advance(2.99); // an audio server may take seconds to send the first buffer
    EXPECT_FALSE(manager->audioCapture.audioWatchdogRetried);
    advance(0.01); // nothing within three seconds: the route is rebuilt
    EXPECT_TRUE(manager->audioCapture.audioWatchdogRetried);
    EXPECT_TRUE(manager->isRecording.get());
    ASSERT_TRUE(test::waitUntil([&] { return desktop().runningAudioEngineCount() == 1; }));
    EXPECT_TRUE(manager->audioCapture.audioEngine->isRunning());
    EXPECT_FALSE(widgets.hintText());

    feed(constant(0.000001f, 1024)); // exactly the dead-route level counts as silent
    advance(0.8);
    EXPECT_FALSE(manager->isRecording.get());
    EXPECT_EQ(widgets.hintText(), micError());
    advance(3.0);
    EXPECT_FALSE(widgets.hintText()); // shown for 3 s
}

TEST_F(AudioCaptureTest, TheCheckCountsFromTheFirstBuffer) {
    struct Case {
        const char* name;
        float level;
        bool rebuilt;
    };
    for (const Case& c : {Case{"a late microphone", 0.2f, false}, Case{"late silence", 0.0f, true}}) {
        SCOPED_TRACE(c.name);
        manager->audioTapLock->withLock([](TapState& s) {
            s.startEmptyTimeline();
            s.maxObservedRMS = 0;
        });
        startRecording();
        const quint64 generation = tap().generation;
        advance(1.5);
        feed(constant(c.level, 4096)); // the first buffers come 1.5 s after the start
        advance(0.79);
        EXPECT_FALSE(manager->audioCapture.audioWatchdogRetried);
        feed(constant(c.level, 2048));
        advance(0.01); // 0.8 s after the first buffer
        EXPECT_EQ(manager->audioCapture.audioWatchdogRetried, c.rebuilt);
        EXPECT_TRUE(manager->isRecording.get());
        if (!c.rebuilt) {
            // Nothing was thrown away: every buffer of the recording is there.
            EXPECT_EQ(tap().generation, generation);
            EXPECT_EQ(tap().chunks.size(), 6u);
            EXPECT_EQ(tap().acceptedAudioFrameCount, 6144);
        }
        manager->abortAudioCapture();
        advance(5.0);
    }
}

TEST_F(AudioCaptureTest, AFailedStartRetriesOnceThenHintsWithoutAWatchdog) {
    desktop().setAudioStartFails(true);
    startRecording();
    EXPECT_TRUE(manager->audioCapture.audioWatchdogRetried);
    EXPECT_EQ(widgets.hintText(), micError());
    EXPECT_FALSE(manager->audioCapture.audioHealthWatchdog);
    advance(2.0);
    EXPECT_TRUE(manager->isRecording.get()); // only a watchdog cancels
}

// An audio server may hold a stream's start up for seconds or for good (a suspended source, a
// headset switching profile): the turn is up at the press and ends at the user's word all the
// same, and a start that returns after its turn has gone is stopped, its buffers going nowhere.
TEST_F(AudioCaptureTest, AStartOnItsWayHoldsUpNeitherTheTurnNorItsEnd) {
    desktop().setMicrophoneAuthorization(AuthorizationStatus::authorized);
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "escape" : "release");
        desktop().holdAudioStarts(true);
        manager->startRecording(RecordingMode::transcript);
        test::drainMain();
        EXPECT_TRUE(manager->isRecording.get());
        EXPECT_EQ(widgets.transientWidgetKind(), WidgetWindowManager::TransientWidgetKind::wave);
        EXPECT_EQ(desktop().heldAudioStartCount(), 1);
        advance(1.5);
        EXPECT_EQ(manager->elapsedMs.get(), 1500);
        if (escape)
            manager->cancelRecording();
        else
            manager->stopRecording();
        EXPECT_FALSE(manager->isRecording.get());
        EXPECT_FALSE(widgets.errorHint());
        EXPECT_EQ(widgets.hintText() == micError(), !escape); // the microphone never started
        test::drainMain();

        desktop().holdAudioStarts(false); // the server lets the start through after all
        test::drainMain();
        ASSERT_TRUE(test::waitUntil([&] { return desktop().runningAudioEngineCount() == 0; }));
        feed(constant(0.3f, 2048));
        EXPECT_TRUE(tap().chunks.empty());
        EXPECT_EQ(levels.latestRMS(), 0.0f);
        EXPECT_FALSE(levels.isRunning());
        advance(5.0); // the ended turn's surfaces go
    }

    // The next hold records.
    manager->startRecording(RecordingMode::transcript);
    test::drainMain();
    EXPECT_TRUE(levels.isRunning());
    feed(constant(0.2f, 1024));
    EXPECT_EQ(tap().chunks.size(), 1u);
    advance(0.8);
    EXPECT_TRUE(manager->isRecording.get());
    EXPECT_FALSE(manager->audioCapture.audioWatchdogRetried);
    manager->cancelRecording();
}

// A release while the microphone's start is still held ends the turn with the microphone hint
// and a record of why, in every mode and however soon it comes; a start that returned and heard
// silence is still judged by the speech check.
TEST_F(AudioCaptureTest, AReleaseBeforeTheMicrophoneStartedEndsInTheMicError) {
    desktop().setMicrophoneAuthorization(AuthorizationStatus::authorized);
    logs = std::make_unique<test::LogCapture>(clock.get());
    const struct Case {
        const char* name;
        RecordingMode mode;
        bool held;
        double hold; // seconds before the release
    } cases[] = {
        {"dictation, released at once", RecordingMode::transcript, true, 0},
        {"dictation, after a rebuild", RecordingMode::transcript, true, 3.5},
        {"Quick Answer", RecordingMode::qa, true, 0.5},
        {"prompt", RecordingMode::prompt, true, 0},
        {"a start that returned", RecordingMode::transcript, false, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        widgets.hideErrorHint();
        desktop().holdAudioStarts(c.held);
        const qsizetype before = logs->records().size();
        manager->startRecording(c.mode);
        test::drainMain();
        if (c.hold > 0) advance(c.hold);
        manager->stopRecording();
        test::drainMain();
        // The release's speech check may wait for the model the press began making.
        ASSERT_TRUE(test::waitUntil([&] { return !manager->isStoppingRecording.get(); }));

        EXPECT_FALSE(manager->isRecording.get());
        EXPECT_FALSE(manager->isProcessing.get());
        EXPECT_FALSE(manager->recordingMode.get());
        QStringList events;
        QJsonObject record;
        for (const QJsonObject& r : logs->records().mid(before)) {
            events << r.value("event").toString();
            if (events.last() == "recording_microphone_not_started") record = r;
        }
        if (!c.held) {
            EXPECT_FALSE(events.contains("recording_microphone_not_started")) << events.join(' ').toStdString();
            EXPECT_TRUE(widgets.errorHint()) << "no no-speech notice";
            continue;
        }
        EXPECT_EQ(widgets.hintText(), micError());
        EXPECT_FALSE(widgets.errorHint());
        const qsizetype stopped = events.indexOf("recording_stopped");
        ASSERT_GE(stopped, 0);
        EXPECT_EQ(events.indexOf("recording_microphone_not_started"), stopped + 1) << events.join(' ').toStdString();
        EXPECT_EQ(record.value("level").toString(), "warn");
        EXPECT_EQ(record.value("mode").toString(), recordingModeName(c.mode));
        EXPECT_EQ(record.value("retried").toBool(), c.hold > 3.0);
        EXPECT_EQ(record.value("waited_ms").toInteger(), c.hold > 3.0 ? 500 : qint64(c.hold * 1000));

        desktop().holdAudioStarts(false); // the late starts are stopped
        test::drainMain();
        ASSERT_TRUE(test::waitUntil([&] { return desktop().runningAudioEngineCount() == 0; }));
        advance(5.0); // the ended turn's surfaces go
    }
}

// The first-buffer limit counts from the ask for the start, returned or not.
TEST_F(AudioCaptureTest, AStartThatNeverReturnsEndsInTheMicErrorAfterOneRebuild) {
    desktop().holdAudioStarts(true);
    startRecording();
    advance(2.99);
    EXPECT_FALSE(manager->audioCapture.audioWatchdogRetried);
    advance(0.01); // three seconds without a buffer: the route is rebuilt
    EXPECT_TRUE(manager->audioCapture.audioWatchdogRetried);
    EXPECT_EQ(desktop().heldAudioStartCount(), 2); // the fresh engine's start is held as well
    EXPECT_TRUE(manager->isRecording.get());
    EXPECT_FALSE(widgets.hintText());
    advance(2.99);
    EXPECT_TRUE(manager->isRecording.get());
    advance(0.01);
    EXPECT_FALSE(manager->isRecording.get());
    EXPECT_EQ(widgets.hintText(), micError());

    // The source comes back: both late starts are stopped, and the next recording hears it.
    desktop().holdAudioStarts(false);
    test::drainMain();
    ASSERT_TRUE(test::waitUntil([&] { return desktop().runningAudioEngineCount() == 0; }));
    startRecording();
    feed(constant(0.2f, 1024));
    EXPECT_EQ(tap().chunks.size(), 1u);
    advance(0.8);
    EXPECT_TRUE(manager->isRecording.get());
    EXPECT_FALSE(manager->audioCapture.audioWatchdogRetried);
}

TEST_F(AudioCaptureTest, AStartThatReturnsWithinTheLimitRecords) {
    desktop().holdAudioStarts(true);
    startRecording();
    advance(2.5);
    EXPECT_FALSE(levels.isRunning());
    desktop().holdAudioStarts(false);
    test::drainMain();
    EXPECT_TRUE(levels.isRunning());
    feed(constant(0.2f, 1024));
    advance(0.8);
    EXPECT_TRUE(manager->isRecording.get());
    EXPECT_FALSE(manager->audioCapture.audioWatchdogRetried);
    EXPECT_EQ(tap().chunks.size(), 1u);
    EXPECT_EQ(desktop().runningAudioEngineCount(), 1);
}

TEST_F(AudioCaptureTest, RouteChangesRebuildAtMostOncePerSecondWhileRecording) {
    startRecording();
    const quint64 generation = tap().generation;
    desktop().setDefaultInputDevice(QStringLiteral("USB Mic"), AudioFormat{44100, 1, false});
    desktop().wake();
    drainMainAfterSignals();
    EXPECT_EQ(tap().generation, generation + 2); // one stop and one reset: a single rebuild
    feed(constant(0.2f, 1024));
    advance(1.0);
    desktop().wake();
    drainMainAfterSignals();
    EXPECT_EQ(tap().generation, generation + 4);
    EXPECT_TRUE(manager->isRecording.get());
    EXPECT_FALSE(manager->audioCapture.audioWatchdogRetried);
}

TEST_F(AudioCaptureTest, RebuildRequestsWithinASecondOfTheLastRebuildAreDropped) {
    startRecording();
    const quint64 generation = tap().generation;
    manager->rebuildAudioEngine();
    EXPECT_EQ(tap().generation, generation + 2);
    advance(0.5);
    manager->rebuildAudioEngine(); // 0.5 s after the first: dropped
    EXPECT_EQ(tap().generation, generation + 2);
    advance(0.7);
    manager->rebuildAudioEngine(); // 1.2 s after the first: rebuilt again
    EXPECT_EQ(tap().generation, generation + 4);
    EXPECT_TRUE(manager->audioCapture.audioEngine->isRunning());
}

TEST_F(AudioCaptureTest, ARouteChangeWhileIdleResetsCaptureQuietly) {
    manager->audioCapture.audioWatchdogRetried = true;
    manager->audioCapture.lastAudioEngineRebuildAt = 5;
    desktop().wake();
    drainMainAfterSignals();
    EXPECT_FALSE(manager->audioCapture.audioWatchdogRetried);
    EXPECT_EQ(manager->audioCapture.lastAudioEngineRebuildAt, 0);
    EXPECT_FALSE(widgets.hintText());
    EXPECT_EQ(desktop().runningAudioEngineCount(), 0);
}

TEST_F(AudioCaptureTest, DiagnosticsDescribeTheInputAndTheLoudestBuffer) {
    manager->recordingStartTime = clock->now();
    startRecording();
    feed(constant(0.03f, 1024));
    advance(1.5);
    const AudioDiagnosticsSnapshot s = manager->makeAudioDiagnosticsSnapshot();
    EXPECT_EQ(s.inputDevice, "Sim Microphone");
    EXPECT_EQ(s.sampleRate, 48000);
    EXPECT_EQ(s.channelCount, 1);
    EXPECT_DOUBLE_EQ(s.durationSec, 1.5);
    EXPECT_FALSE(s.isNearSilent);

    desktop().setDefaultInputDevice(std::nullopt);
    drainMainAfterSignals();
    EXPECT_EQ(manager->makeAudioDiagnosticsSnapshot().inputDevice, "unknown");
}

} // namespace
} // namespace ostrel
