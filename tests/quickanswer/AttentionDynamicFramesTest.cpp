// Settled frames of the window-change monitor entering a turn: refused outside recording and from
// a replaced monitor, taken at once without native retention, and in a dictation capture
// realigned to full-resolution recaptures, with the stream frame kept when a recapture cannot be
// had and everything after the key's release left out.

#include "foundation/Sha256.h"
#include "platform/sim/SimDesktop.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/TestSupport.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

// Holds shutter captures open until released.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

class AttentionDynamicFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceRegistry::instance().install<Clock>(clock);
        const qint64 pid = desktop().launch("com.example.notes", "Notes");
        window = desktop().addWindow(pid, CGRect(0, 0, 800, 600), "Draft");
        snapshot.windowId = window;
        snapshot.windowKey = "com.example.notes|" + QString::number(window) + "|Draft|no-url";
        snapshot.bundleId = "com.example.notes";
        snapshot.processName = "Notes";
        snapshot.bounds = CGRect(0, 0, 800, 600);
        snapshot.screenBounds = CGRect(0, 0, 1440, 900);
    }
    void TearDown() override {
        gate.release();
        controller.windowChangeMonitor.reset();
    }

    // A Quick Answer turn without the first frame its press takes, to watch the stream's alone.
    void beginQuickAnswer() {
        controller.beginQuickAnswerCapture();
        controller.currentTurnFrameIds.clear();
        cache().reset();
        if (const auto monitor = std::exchange(controller.windowChangeMonitor, nullptr)) {
            auto stop = monitor->stopAndWait(true, 1.0);
            test::await(std::move(stop));
        }
    }
    void beginDictaline() {
        controller.beginDictalineCapture("dldx_1");
        cache().setNativeRetentionEnabled(true);
        controller.lastNonOstrelSnapshot = snapshot;
        controller.windowChangeMonitor = WindowChangeMonitor::make(0.1);
    }
    void holdShutter() {
        cache().setShutterCaptureForTesting([this](const AttentionWindowSnapshot&) {
            return [this]() -> std::optional<QImage> {
                std::unique_lock lock(gate.mutex);
                gate.opened.wait(lock, [this] { return gate.open; });
                QImage image(1600, 1200, QImage::Format_RGB32);
                image.fill(Qt::darkCyan);
                return image;
            };
        });
    }
    QuickAnswerFrame streamFrame(const QString& id, double at) const {
        QuickAnswerFrame f;
        f.frameId = id;
        f.capturedAtSec = at;
        f.imageBase64 = "AAAA";
        f.context.windowKey = snapshot.windowKey;
        f.context.captureMethod = WindowChangeMonitor::settledCaptureMethod;
        return f;
    }
    void deliver(const QuickAnswerFrame& frame, bool logEvents = true) {
        controller.handleSettledFrame(frame, controller.windowChangeMonitor.get(), logEvents);
    }
    QStringList actions() {
        QStringList out;
        for (const QJsonObject& r : logs.records())
            if (r.value("event").toString() == "quickanswer_attention_capture") out << r.value("action").toString();
        return out;
    }
    QJsonObject record(const QString& action) {
        for (const QJsonObject& r : logs.records())
            if (r.value("action").toString() == action) return r;
        return {};
    }
    static AttentionFrameCache& cache() { return AttentionFrameCache::shared(); }
    bool inCache(const QString& id) const {
        for (const QuickAnswerFrame& f : cache().allFrames())
            if (f.frameId == id) return true;
        return false;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    test::LogCapture logs{clock.get()};
    quint32 window = 0;
    AttentionWindowSnapshot snapshot;
    Gate gate;
    QuickAnswerAttentionController controller;
};

TEST_F(AttentionDynamicFramesTest, ADictationCaptureRetainsNativeFramesUnlessGroundingIsOff) {
    controller.beginDictalineCapture("dldx_1");
    EXPECT_TRUE(cache().nativeRetentionEnabled());
    controller.endDictalineCapture("dldx_1");
    EXPECT_FALSE(cache().nativeRetentionEnabled());
    UserDefaults::standard().setBool("dictaline.deixisGrounding", false);
    controller.beginDictalineCapture("dldx_2");
    EXPECT_FALSE(cache().nativeRetentionEnabled());
    controller.endDictalineCapture("dldx_2");
}

TEST_F(AttentionDynamicFramesTest, FramesOutsideRecordingOrFromAReplacedMonitorAreDropped) {
    controller.windowChangeMonitor = WindowChangeMonitor::make(0.1);
    deliver(streamFrame("frm_idle", 0.5), false);
    deliver(streamFrame("frm_idle_logged", 0.5));
    beginQuickAnswer();
    controller.windowChangeMonitor = WindowChangeMonitor::make(0.1);
    const std::shared_ptr<WindowChangeMonitor> replaced = WindowChangeMonitor::make(0.1);
    controller.handleSettledFrame(streamFrame("frm_stale", 0.6), replaced.get(), true);

    EXPECT_TRUE(controller.currentTurnFrameIds.isEmpty());
    EXPECT_TRUE(cache().allFrames().isEmpty());
    EXPECT_EQ(actions().count("dynamic_frame_dropped"), 2); // the unlogged one writes nothing
    EXPECT_EQ(record("dynamic_frame_dropped").value("reason").toString(), "turn_not_accepting");
    EXPECT_EQ(logs.records().last().value("reason").toString(), "stale_monitor");
    EXPECT_EQ(logs.records().last().value("frame_id_hash").toString(), sha256Hex(QStringLiteral("frm_stale")));
}

TEST_F(AttentionDynamicFramesTest, WithoutRetentionAQuickAnswerFrameEntersTheTurnAtOnce) {
    beginQuickAnswer();
    controller.lastNonOstrelSnapshot = snapshot;
    controller.windowChangeMonitor = WindowChangeMonitor::make(0.1);
    deliver(streamFrame("frm_1", 0.4));
    controller.stopTurnCapture(); // a stopping turn still takes frames
    deliver(streamFrame("frm_2", 0.9));
    EXPECT_EQ(controller.currentTurnFrameIds, (QList<QString>{"frm_1", "frm_2"}));
    EXPECT_TRUE(controller.sessionFrames.contains("frm_2"));
    EXPECT_TRUE(inCache("frm_1"));
    EXPECT_FALSE(actions().contains("sck_frame_realigned"));
    const QJsonObject appended = record("dynamic_frame_appended");
    EXPECT_EQ(appended.value("frame_id_hash").toString(), sha256Hex(QStringLiteral("frm_1")));
    EXPECT_EQ(appended.value("capture_method").toString(), "sck_window_settled");
    EXPECT_EQ(appended.value("image_b64_len").toInt(), 4);
}

TEST_F(AttentionDynamicFramesTest, ADictalineFrameIsReplacedByItsFullResolutionRecapture) {
    beginDictaline();
    deliver(streamFrame("frm_stream", 0.5), false);
    ASSERT_TRUE(test::waitUntil([&] { return controller.currentTurnFrameIds.size() == 1; }));
    const QString aligned = controller.currentTurnFrameIds.first();
    EXPECT_NE(aligned, "frm_stream");
    EXPECT_FALSE(inCache("frm_stream"));
    ASSERT_TRUE(inCache(aligned));
    EXPECT_EQ(cache().frames(snapshot.windowKey).first().context.captureMethod, "cg_window_sck_settled");
    EXPECT_TRUE(controller.dictalineOwnedFrameIDs.contains(aligned));
    EXPECT_FALSE(controller.sessionFrames.contains(aligned)); // dictation frames stay in the cache
    EXPECT_EQ(record("sck_frame_realigned").value("outcome").toString(), "captured");
    EXPECT_EQ(record("sck_frame_realigned").value("window_point_width").toInt(), 800);
    EXPECT_EQ(record("sck_frame_realign_landed").value("sck_frame_id_hash").toString(),
              sha256Hex(QStringLiteral("frm_stream")));

    // Within 0.3 s of that recapture the next stream frame goes in as it is.
    clock->advance(100ms);
    deliver(streamFrame("frm_soon", 0.6), false);
    EXPECT_EQ(controller.currentTurnFrameIds.last(), "frm_soon");
    EXPECT_EQ(logs.records().last().value("outcome").toString(), "skipped_throttled");
}

TEST_F(AttentionDynamicFramesTest, ARequestCoalescedWhileTheShutterRunsKeepsItsStreamFrame) {
    holdShutter();
    beginDictaline();
    deliver(streamFrame("frm_a", 0.5), false);
    clock->advance(300ms);
    deliver(streamFrame("frm_b", 0.8), false); // waits
    deliver(streamFrame("frm_c", 0.9), false); // replaces it
    EXPECT_EQ(controller.currentTurnFrameIds, QList<QString>{"frm_b"});
    EXPECT_EQ(cache().counters().alignedRecaptureCoalescedCount, 1);
    const QJsonObject kept = record("sck_frame_degraded_kept");
    EXPECT_EQ(kept.value("reason").toString(), "coalesced");
    EXPECT_EQ(kept.value("frame_id_hash").toString(), sha256Hex(QStringLiteral("frm_b")));
    EXPECT_TRUE(cache().hasPendingShutter());
}

TEST_F(AttentionDynamicFramesTest, NothingCapturedAfterTheReleaseEntersTheTurnByAnyPath) {
    holdShutter();
    beginDictaline();
    deliver(streamFrame("frm_a", 0.5), false); // its recapture runs
    clock->advance(300ms);
    deliver(streamFrame("frm_b", 1.2), false); // waits
    controller.pendingDictalineSeal = PendingDictalineSeal{"dldx_1", controller.captureGeneration, 1.0, false, {}, {}};
    deliver(streamFrame("frm_late", 1.2), false); // the stream path
    deliver(streamFrame("frm_c", 1.0), false);    // coalesces frm_b, which is past the release
    deliver(streamFrame("frm_d", 0.99), false);   // coalesces frm_c, taken at the release itself
    EXPECT_EQ(controller.currentTurnFrameIds, QList<QString>{"frm_c"});

    // The recaptures come back later in turn time than the release: left out too.
    clock->advance(1200ms);
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return !cache().isShutterRunning() && !cache().hasPendingShutter(); }));
    ASSERT_TRUE(test::waitUntil([&] { return cache().pendingNativeEncodeCount() == 0; }));
    test::drainMain();
    EXPECT_EQ(controller.currentTurnFrameIds, QList<QString>{"frm_c"});
    QStringList cached;
    for (const QuickAnswerFrame& f : cache().allFrames()) cached << f.frameId;
    EXPECT_EQ(cached, QStringList{"frm_c"});
}

TEST_F(AttentionDynamicFramesTest, ARecaptureLandingInALaterCaptureIsRemovedAndBaselineFramesAreNotOwned) {
    QuickAnswerFrame earlier = streamFrame("frm_baseline", 0.1);
    cache().append(earlier, false);
    holdShutter();
    beginDictaline();
    deliver(streamFrame("frm_a", 0.5), false);
    ++controller.captureGeneration; // the capture moved on while the recapture ran
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return !cache().isShutterRunning(); }));
    ASSERT_TRUE(test::waitUntil([&] { return cache().pendingNativeEncodeCount() == 0; }));
    test::drainMain();
    EXPECT_EQ(cache().counters().alignedRecaptureCount, 1);
    EXPECT_TRUE(controller.currentTurnFrameIds.isEmpty());
    EXPECT_EQ(cache().allFrames().size(), 1); // only the baseline frame

    controller.registerFrame(earlier);
    controller.registerFrame(earlier);
    EXPECT_EQ(controller.currentTurnFrameIds, QList<QString>{"frm_baseline"});
    EXPECT_FALSE(controller.dictalineOwnedFrameIDs.contains("frm_baseline"));
}

} // namespace
} // namespace ostrel
