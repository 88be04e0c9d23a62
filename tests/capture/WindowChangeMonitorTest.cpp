#include "capture/WindowChangeMonitor.h"

#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/AsyncTestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Settler = WindowChangeFrameSettler<int>;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }
ManualClock& clock() { return dynamic_cast<ManualClock&>(Clock::shared()); }

TEST(WindowChangeFrameSettlerTest, OneSlotCommitsInFlightAndFlushWaiters) {
    Settler settler;
    QStringList calls;
    const auto waiter = [&](const char* name) { return [&calls, name] { calls << QString::fromLatin1(name); }; };

    EXPECT_FALSE(settler.offer(1));
    EXPECT_TRUE(settler.offer(2));
    EXPECT_TRUE(settler.offer(3));
    EXPECT_EQ(settler.pendingCandidate(), 3);
    EXPECT_EQ(settler.debouncedReplacementCount(), 2);

    // A flush that takes the candidate is released by its commit's finish, never by the take.
    EXPECT_EQ(settler.take(), 3);
    settler.beginCommit();
    Settler::call(settler.addFlushWaiter(waiter("first")));
    Settler::call(settler.addFlushWaiter(waiter("second")));
    EXPECT_TRUE(calls.isEmpty());
    // A discard while a commit is in flight keeps the waiters.
    settler.offer(4);
    Settler::call(settler.discard());
    EXPECT_TRUE(calls.isEmpty());
    Settler::call(settler.finishCommit());
    EXPECT_EQ(calls, (QStringList{"first", "second"}));

    // Idle: a new waiter is called in the same step; a finish at 0 stays at 0 and drains.
    Settler::call(settler.addFlushWaiter(waiter("idle")));
    EXPECT_EQ(calls.last(), QStringLiteral("idle"));
    settler.addFlushWaiter(waiter("kept")); // as the flush does, then it calls what came back
    EXPECT_EQ(settler.flushWaiterCount(), 0u);
    Settler::call(settler.finishCommit());
    EXPECT_EQ(settler.inFlightCommitCount(), 0);
}

TEST(WindowChangeFrameSettlerTest, StartupGateDropsOnlyAnEarlyFirstCompleteFrame) {
    const QDateTime start = QDateTime(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC);
    WindowChangeStartupDuplicateGate gate;
    EXPECT_FALSE(gate.shouldDrop(start)); // never armed
    EXPECT_FALSE(gate.skippedFirstComplete);

    gate.reset(start);
    EXPECT_TRUE(gate.shouldDrop(start.addMSecs(490)));
    EXPECT_FALSE(gate.shouldDrop(start.addMSecs(100))); // the second is never dropped
    gate.reset(start);
    EXPECT_FALSE(gate.shouldDrop(start.addMSecs(500)));
}

TEST(WindowChangeMonitorHelpersTest, OutputSizeWaitWithTimeoutAndLogFields) {
    using Size = WindowChangeMonitor::OutputSize;
    EXPECT_EQ(WindowChangeMonitor::outputSize(1000, 500, 2, 1280), (Size{1280, 640}));
    EXPECT_EQ(WindowChangeMonitor::outputSize(800, 600, 0.5, 0), (Size{800, 600}));
    EXPECT_EQ(WindowChangeMonitor::outputSize(0, 0, 2, 1280), (Size{1, 1}));

    // Completed before run returns: false even with no time at all; twice resumes once.
    EXPECT_FALSE(test::await(WindowChangeMonitor::awaitWithTimeout(-1, [](std::function<void()> done) {
        done();
        done();
    })));
    auto never = test::startTask([] { return WindowChangeMonitor::awaitWithTimeout(1.0, [](auto) {}); });
    clock().advance(999ms);
    EXPECT_FALSE(never->finished);
    clock().advance(1ms);
    ASSERT_TRUE(never->waitFinished());
    EXPECT_TRUE(*never->value);

    WindowChangeMonitor::Target target;
    target.sessionId = QStringLiteral("s");
    target.windowID = 42;
    target.context.browserUrl = QStringLiteral("file:///home/u/page.html");
    const QVariantMap fields = target.logFields();
    EXPECT_EQ(fields.value("host"), QStringLiteral("nil"));
    EXPECT_EQ(fields.value("bundle_id"), QStringLiteral("nil"));
    EXPECT_EQ(fields.value("window_id").toLongLong(), 42);
    EXPECT_EQ(fields.value("session_hash").toString().size(), 16);
    target.context.browserUrl = QStringLiteral("https://docs.example.com/a b");
    EXPECT_EQ(target.logFields().value("host"), QStringLiteral("docs.example.com"));

    test::LogCapture log;
    WindowChangeMonitor::log(QStringLiteral("stop"), std::nullopt, AppLogger::Level::info,
                             {{QStringLiteral("host"), QStringLiteral("mine")}});
    WindowChangeMonitor::log(QStringLiteral("sample"), target, AppLogger::Level::debug);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("event"), QStringLiteral("quickanswer_attention_sck"));
    EXPECT_EQ(records[0].value("window_id").toInt(), 0);
    EXPECT_EQ(records[0].value("turn_hash"), QStringLiteral("nil"));
    EXPECT_EQ(records[0].value("host"), QStringLiteral("mine"));
}

QImage picture(int w, int h, Qt::GlobalColor color = Qt::darkGreen) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

CaptureFrame complete(const QImage& image, QList<CGRect> dirty = {}) {
    return CaptureFrame{int(CaptureFrameStatus::complete), std::move(dirty), image};
}

class WindowChangeMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        pid = desktop().launch(QStringLiteral("com.example.viewer"), QStringLiteral("Viewer"));
        windowA = desktop().addWindow(pid, CGRect(0, 0, 640, 480), QStringLiteral("A"));
        windowB = desktop().addWindow(pid, CGRect(0, 0, 640, 480), QStringLiteral("B"));
        monitor = WindowChangeMonitor::make(0.1);
        monitor->setOnSettledFrame([this](const QuickAnswerFrame& f) { frames << f; });
    }
    void TearDown() override {
        test::await(monitor->stopAndWait(true, 1.0));
        monitor.reset();
    }

    WindowChangeMonitor::Target target(quint32 window, const QString& turn = QStringLiteral("turn-1")) const {
        WindowChangeMonitor::Target t;
        t.sessionId = QStringLiteral("session");
        t.turnId = turn;
        t.windowID = window;
        t.windowKey = QStringLiteral("Viewer \u2014 X #%1").arg(window);
        t.context.bundleId = QStringLiteral("com.example.viewer");
        t.context.captureMethod = QStringLiteral("unset");
        t.outputSize = {640, 480};
        return t;
    }
    // Runs everything queued on the monitor's callback queue so far.
    WindowChangeMonitorMetrics metrics() { return test::await(monitor->snapshotMetrics()); }
    int recordsOf(const char* action) {
        int n = 0;
        for (const QJsonObject& r : log.records()) n += r.value("action") == QLatin1String(action);
        return n;
    }
    void startStreaming(quint32 window) {
        startStreaming(window, [this] { return turnTime.load(); });
    }
    void startStreaming(quint32 window, WindowChangeMonitor::TurnTimeProvider provider) {
        const int started = recordsOf("stream_started");
        monitor->start(target(window), std::move(provider));
        // Running on the desktop comes first; the monitor holds the stream once it says so.
        ASSERT_TRUE(test::waitUntil([&] { return recordsOf("stream_started") > started; }));
        ASSERT_EQ(desktop().runningCaptureCount(window), 1);
        clock().advance(1s); // past the startup duplicate window
    }
    void deliver(quint32 window, const CaptureFrame& frame) {
        desktop().emitCaptureFrame(window, frame);
        metrics();
    }

    test::LogCapture log;
    qint64 pid = 0;
    quint32 windowA = 0, windowB = 0;
    std::shared_ptr<WindowChangeMonitor> monitor;
    QList<QuickAnswerFrame> frames;
    std::atomic<double> turnTime = 2.5;
};

TEST_F(WindowChangeMonitorTest, ABurstSettlesIntoOneCommitOfItsLastFrame) {
    startStreaming(windowA);
    deliver(windowA, complete(picture(2560, 1600, Qt::red)));
    clock().advance(50ms);
    turnTime = 3.0;
    deliver(windowA, complete(picture(2560, 1600, Qt::blue), {CGRect(0, 0, 10, 20), CGRect(5, 5, 2, 3)}));
    deliver(windowA, CaptureFrame{int(CaptureFrameStatus::idle), {}, std::nullopt});
    clock().advance(99ms);
    metrics();
    EXPECT_TRUE(frames.isEmpty());
    clock().advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return frames.size() == 1; }));

    const QuickAnswerFrame& frame = frames[0];
    EXPECT_TRUE(frame.frameId.startsWith(QLatin1String("frm_")));
    EXPECT_EQ(frame.context.captureMethod, QStringLiteral("sck_window_settled"));
    EXPECT_EQ(frame.context.bundleId, QStringLiteral("com.example.viewer"));
    EXPECT_DOUBLE_EQ(frame.capturedAtSec, 3.0);
    const QImage decoded = QImage::fromData(QByteArray::fromBase64(frame.imageBase64.toLatin1()), "JPEG");
    EXPECT_EQ(decoded.size(), QSize(1280, 800));
    EXPECT_GT(qBlue(decoded.pixel(10, 10)), 200); // the second picture

    const WindowChangeMonitorMetrics m = metrics();
    EXPECT_EQ(m.completeCount, 2);
    EXPECT_EQ(m.idleCount, 1);
    EXPECT_EQ(m.debouncedCandidates, 1);
    EXPECT_EQ(m.settledCaptures, 1);
    EXPECT_EQ(m.encodedFrameCount, 1);
    EXPECT_EQ(m.totalJPEGBytes, m.maxJPEGBytes);
    bool committed = false;
    for (const QJsonObject& r : log.records())
        if (r.value("action") == QStringLiteral("commit")) {
            committed = true;
            EXPECT_EQ(r.value("buffer_width").toInt(), 2560);
            EXPECT_EQ(r.value("dirty_rects").toInt(), 2);
            EXPECT_EQ(r.value("dirty_area").toInt(), 206);
        }
    EXPECT_TRUE(committed);
}

TEST_F(WindowChangeMonitorTest, FlushCommitsWhatIsPendingAndFreezesUntilTheNextStart) {
    startStreaming(windowA);
    deliver(windowA, complete(picture(200, 100)));
    auto flush = test::startTask(
        [&] { return monitor->flushPending(QString::fromLatin1(WindowChangeMonitor::pushToTalkFlushMethod), 0.3); });
    ASSERT_TRUE(flush->waitFinished());
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].context.captureMethod, QStringLiteral("sck_window_ptt_flush"));

    deliver(windowA, complete(picture(200, 100)));
    monitor->retarget(target(windowA, QStringLiteral("turn-2"))); // same window: still frozen
    deliver(windowA, complete(picture(200, 100)));
    clock().advance(1s);
    metrics();
    WindowChangeMonitorMetrics m = metrics();
    EXPECT_EQ(m.flushedCaptures, 1);
    EXPECT_EQ(m.completeDroppedReasons.value(QStringLiteral("frozen")), 2);
    EXPECT_EQ(frames.size(), 1);
    EXPECT_EQ(desktop().runningCaptureCount(windowA), 1); // the retarget kept the stream

    // A flush with nothing pending completes in its own step.
    auto empty = test::startTask([&] { return monitor->flushPending(QStringLiteral("pointing"), 0.3); });
    ASSERT_TRUE(empty->waitFinished());
}

TEST_F(WindowChangeMonitorTest, ALateErrorOfAReplacedStreamLeavesTheRunningOneAlone) {
    startStreaming(windowA);
    // Hold the callback queue inside the turn-time provider, queue the switch to B, then A's error.
    std::atomic<bool> hold = true, holding = false;
    startStreaming(windowA, [&] {
        holding = true;
        while (hold) std::this_thread::sleep_for(1ms);
        return 1.0;
    });
    desktop().emitCaptureFrame(windowA, complete(picture(50, 50)));
    ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
    monitor->retarget(target(windowB));
    desktop().stopCaptureWithError(windowA, std::make_exception_ptr(Error(QStringLiteral("stream lost"))));
    std::this_thread::sleep_for(50ms);
    hold = false;

    ASSERT_TRUE(test::waitUntil([&] { return desktop().runningCaptureCount(windowB) == 1; }));
    metrics();
    EXPECT_EQ(metrics().streamErrors, 0);
    clock().advance(1s);
    deliver(windowB, complete(picture(60, 40)));
    EXPECT_EQ(metrics().completeDroppedReasons.value(QStringLiteral("missing_target")), 0);
}

TEST_F(WindowChangeMonitorTest, StreamErrorsStartFailuresAndStopsWithoutConfirmation) {
    startStreaming(windowA);
    desktop().stopCaptureWithError(windowA, std::make_exception_ptr(Error(QStringLiteral("stream lost"))));
    ASSERT_TRUE(test::waitUntil([&] { return metrics().streamErrors == 1; }));
    deliver(windowA, complete(picture(50, 50)));
    EXPECT_EQ(metrics().completeDroppedReasons.value(QStringLiteral("missing_target")), 0); // no stream left

    desktop().closeWindow(windowB);
    monitor->start(target(windowB), [] { return 0.0; });
    ASSERT_TRUE(test::waitUntil([&] { return metrics().streamErrors == 2; }));
    bool failed = false;
    for (const QJsonObject& r : log.records())
        if (r.value("action") == QStringLiteral("stream_start_failed")) failed = r.contains("error_hash");
    EXPECT_TRUE(failed);

    startStreaming(windowA);
    desktop().setCaptureStopConfirms(false);
    auto stop = test::startTask([&] { return monitor->stopAndWait(true, 1.0); });
    // The stop's time-out is armed once the stop reached the callback queue; move time until it fired.
    for (int i = 0; i < 500 && !stop->finished; ++i) {
        clock().advance(100ms);
        test::waitUntil([&] { return stop->finished; }, 20ms);
    }
    ASSERT_TRUE(stop->finished);
    bool timedOut = false;
    for (const QJsonObject& r : log.records())
        if (r.value("action") == QStringLiteral("stop_timeout")) timedOut = r.value("timeout_ms").toInt() == 1000;
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(desktop().runningCaptureCount(windowA), 0);
}

} // namespace
} // namespace ostrel
