// The attention frame cache on the simulated desktop: cached frames and dirty windows, the
// 0.03 s capture dedupe, upload scaling, native retention by generation, and the native shutter's
// one-at-a-time captures with their waiting, coalesced, throttled and abandoned requests.

#include "quickanswer/AttentionFrameCache.h"

#include "platform/sim/SimDesktop.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QImage>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Outcome = AttentionFrameCache::AlignedRecaptureOutcome;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

QImage solid(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    return image;
}

QSize decodedSize(const QuickAnswerFrame& frame) {
    return QImage::fromData(QByteArray::fromBase64(frame.imageBase64.toLatin1())).size();
}

// Holds the shutter's captures until the test opens them, and counts them.
struct ShutterGate {
    std::mutex mutex;
    std::condition_variable opened;
    int allowed = 0;
    std::atomic<int> started{0};
    std::optional<QImage> image = solid(1600, 1000);

    void release() {
        std::lock_guard lock(mutex);
        ++allowed;
        opened.notify_all();
    }
    std::function<std::optional<QImage>()> capture() {
        return [this] {
            started.fetch_add(1);
            std::unique_lock lock(mutex);
            opened.wait(lock, [this] { return allowed > 0; });
            --allowed;
            return image;
        };
    }
};

class AttentionFrameCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceRegistry::instance().install<Clock>(clock);
        pid = desktop().launch(QStringLiteral("com.example.notes"), QStringLiteral("Notes"));
        window = desktop().addWindow(pid, CGRect(0, 0, 2560, 1440), QStringLiteral("Notes"));
        desktop().setWindowImage(window, solid(2560, 1440));
        cache = std::make_unique<AttentionFrameCache>();
        cache->setShutterCaptureForTesting([this](const AttentionWindowSnapshot&) { return gate.capture(); });
    }
    void TearDown() override {
        // A capture still held would keep the shutter's thread from ending.
        for (int i = 0; i < 8; ++i) gate.release();
        cache.reset();
    }

    AttentionWindowSnapshot snapshot(const QString& key = QStringLiteral("com.example.notes|1|Notes|no-url")) const {
        AttentionWindowSnapshot s;
        s.windowId = window;
        s.windowKey = key;
        s.windowTitle = QStringLiteral("Notes");
        s.processName = QStringLiteral("Notes");
        s.bundleId = QStringLiteral("com.example.notes");
        s.bounds = CGRect(0, 0, 2560, 1440);
        s.screenBounds = CGRect(0, 0, 2560, 1440);
        return s;
    }

    struct Results {
        QList<QuickAnswerFrame> encoded;
        QList<Outcome> degraded;
    };
    AttentionFrameCache::PendingShutterRequest request(double turnTimeSec = 1.0) {
        AttentionFrameCache::PendingShutterRequest r;
        r.turnTimeSec = turnTimeSec;
        r.snapshot = snapshot();
        r.enteredAtUptime = quint64(clock->uptime().count());
        r.generation = cache->nativeRetentionGeneration();
        const int index = int(results.size());
        results.append(Results{});
        r.onEncoded = [this, index](const QuickAnswerFrame& frame) { results[index].encoded.append(frame); };
        r.onDegraded = [this, index](Outcome outcome) { results[index].degraded.append(outcome); };
        return r;
    }
    bool shutterIdle() const { return !cache->isShutterRunning(); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    qint64 pid = 0;
    quint32 window = 0;
    ShutterGate gate;
    std::unique_ptr<AttentionFrameCache> cache;
    QList<Results> results;
};

TEST_F(AttentionFrameCacheTest, ACleanWindowGivesItsCachedFrameUntilAnApplicationBecomesActive) {
    const auto first = cache->captureFrame(false, snapshot(), false, 0.5);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->context.captureMethod, "cg_window_static");
    EXPECT_TRUE(first->frameId.startsWith("frm_"));
    EXPECT_EQ(first->context.windowBounds, (QARectCodable{0, 0, 2560, 1440}));

    clock->advance(1s);
    const auto again = cache->captureFrame(false, snapshot(), false, 1.5);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->frameId, first->frameId);

    desktop().launch(QStringLiteral("com.example.mail"), QStringLiteral("Mail")); // comes to the front
    test::drainMain();
    const auto fresh = cache->captureFrame(false, snapshot(), false, 2.5);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->frameId, first->frameId);
    EXPECT_EQ(cache->frames(snapshot().windowKey).size(), 2);

    // That capture made the window clean again.
    clock->advance(1s);
    const auto cached = cache->captureFrame(false, snapshot(), false, 3.5);
    EXPECT_EQ(cached->frameId, fresh->frameId);
}

TEST_F(AttentionFrameCacheTest, AWindowCapturedLessThan30msAgoIsNotCapturedAgainEvenWhenForced) {
    const auto first = cache->captureFrame(true, snapshot(), false, 0);
    clock->advance(20ms);
    const auto second = cache->captureFrame(true, snapshot(), false, 0.02);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->frameId, first->frameId);
    clock->advance(10ms);
    const auto third = cache->captureFrame(true, snapshot(), false, 0.03);
    EXPECT_NE(third->frameId, first->frameId);
}

TEST_F(AttentionFrameCacheTest, OwnWindowsAndMissingPermissionGiveNoFrameAndStoreNoImage) {
    cache->setNativeRetentionEnabled(true);
    for (const auto& [bundle, process] :
         {std::pair{QStringLiteral("com.Ostrel.Mac"), QStringLiteral("Notes")},
          std::pair{QStringLiteral("com.example.notes"), QStringLiteral("OSTREL Helper")}}) {
        AttentionWindowSnapshot own = snapshot();
        own.bundleId = bundle;
        own.processName = process;
        EXPECT_TRUE(own.isOwnApplication());
        EXPECT_FALSE(cache->captureFrame(true, own, false, 0)) << bundle.toStdString();
        EXPECT_FALSE(cache->captureUncachedFrame(own, "cg_window_ptt_final", 0));
    }
    desktop().setScreenRecordingAllowed(false);
    EXPECT_FALSE(cache->captureFrame(true, snapshot(), false, 0));
    EXPECT_FALSE(cache->captureUncachedFrame(snapshot(), "cg_window_ptt_final", 0));
    EXPECT_TRUE(cache->allFrames().isEmpty());
    EXPECT_EQ(cache->pendingNativeRaws().totals().liveFrames, 0);
}

TEST_F(AttentionFrameCacheTest, UploadFramesAreAtMost1280PixelsOnTheLongerSide) {
    struct Case {
        QSize window, upload;
    };
    for (const Case& c :
         {Case{{2560, 1600}, {1280, 800}}, Case{{1280, 720}, {1280, 720}}, Case{{900, 1800}, {640, 1280}}}) {
        AttentionWindowSnapshot sized = snapshot();
        sized.windowId = desktop().addWindow(pid, CGRect(0, 0, c.window.width(), c.window.height()), "Sized");
        sized.bounds = CGRect(0, 0, c.window.width(), c.window.height());
        const auto frame = cache->captureUncachedFrame(sized, "cg_window_ptt_final", 0);
        ASSERT_TRUE(frame);
        EXPECT_EQ(decodedSize(*frame), c.upload);
        EXPECT_EQ(frame->context.captureMethod, "cg_window_ptt_final");
    }
    EXPECT_TRUE(cache->allFrames().isEmpty()); // uncached captures are not kept
}

TEST_F(AttentionFrameCacheTest, FramesAreOrderedByTimeThenIdAndRemovingAWindowsLastFrameForgetsIt) {
    const QString key = snapshot().windowKey;
    for (const auto& [id, at] : {std::pair{"frm_B", 2.0}, std::pair{"frm_A", 2.0}, std::pair{"frm_C", 1.0}}) {
        QuickAnswerFrame f;
        f.frameId = id;
        f.capturedAtSec = at;
        f.context.windowKey = key;
        cache->append(f, false);
    }
    QuickAnswerFrame loose;
    loose.frameId = "frm_0";
    loose.capturedAtSec = 1.5;
    cache->append(loose, false);

    QStringList order;
    for (const QuickAnswerFrame& f : cache->allFrames()) order << f.frameId;
    EXPECT_EQ(order, (QStringList{"frm_C", "frm_0", "frm_A", "frm_B"}));
    EXPECT_EQ(cache->latestFrame(key)->frameId, "frm_B");

    cache->markCachedWindowsDirty();
    cache->removeFrames(QList<QString>{"frm_A", "frm_B", "frm_C", "frm_0"});
    EXPECT_TRUE(cache->allFrames().isEmpty());
    EXPECT_FALSE(cache->latestFrame(key));
    // No dedupe time is left for the window: it is captured at once.
    EXPECT_TRUE(cache->captureFrame(false, snapshot(), false, 3));
    EXPECT_EQ(cache->frames(key).size(), 1);
}

TEST_F(AttentionFrameCacheTest, RetainedImagesAreEncodedAtFullResolutionUnderTheirGeneration) {
    // Retention off: nothing kept, no source, and appends add none.
    EXPECT_FALSE(cache->retainNativeFrame(solid(64, 64), "frm_off"));
    const auto offFrame = cache->captureFrame(true, snapshot(), false, 0);
    EXPECT_FALSE(cache->nativeSource(offFrame->frameId));

    cache->setNativeRetentionEnabled(true);
    clock->advance(1s);
    const auto frame = cache->captureFrame(true, snapshot(), false, 1);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(cache->hasNativeEncodingSource(frame->frameId));
    EXPECT_EQ(cache->pendingNativeEncodeCount(), 1);
    auto source = cache->nativeSource(frame->frameId);
    auto value = source->encoding->value();
    const std::optional<NativeAttentionFrame> native = test::await(std::move(value));
    ASSERT_TRUE(native);
    EXPECT_EQ(native->width, 2560);
    EXPECT_EQ(native->height, 1440);
    EXPECT_EQ(QImage::fromData(native->jpeg).size(), QSize(2560, 1440));
    ASSERT_TRUE(test::waitUntil([&] { return cache->isNativeFrameResolved(frame->frameId); }));
    EXPECT_EQ(cache->pendingNativeEncodeCount(), 0);
    EXPECT_EQ(cache->pendingNativeRaws().totals().inFlightFrames, 0);

    // A frame appended with retention on but never retained has no native frame to offer.
    QuickAnswerFrame stream;
    stream.frameId = "frm_stream";
    stream.context.windowKey = snapshot().windowKey;
    cache->append(stream, false);
    ASSERT_TRUE(cache->nativeSource("frm_stream"));
    EXPECT_FALSE(cache->hasNativeEncodingSource("frm_stream"));

    // Switching retention on again makes an encoding started before deliver nothing.
    ASSERT_TRUE(cache->retainNativeFrame(solid(64, 64), "frm_old"));
    auto oldSource = cache->nativeSource("frm_old");
    cache->setNativeRetentionEnabled(true);
    EXPECT_TRUE(cache->nativeRetentionEnabled());
    EXPECT_EQ(cache->pendingNativeEncodeCount(), 0);
    auto oldValue = oldSource->encoding->value();
    EXPECT_FALSE(test::await(std::move(oldValue)));
    test::drainMain();
    EXPECT_FALSE(cache->isNativeFrameResolved("frm_old"));
    EXPECT_EQ(cache->pendingNativeEncodeCount(), 0);
}

TEST_F(AttentionFrameCacheTest, AnImageEvictedBeforeItsEncodingReportsNoUploadAndNoNativeFrame) {
    cache->setNativeRetentionEnabled(true);
    std::optional<std::optional<QString>> upload;
    AttentionFrameCache::UploadEncoding encoding;
    encoding.completion = [&](AttentionFrameCache::UploadEncodeOutcome outcome, quint64) { upload = outcome; };
    // Five images in one turn of the GUI thread: the first is evicted before any encoding starts.
    ASSERT_TRUE(cache->retainNativeFrame(solid(64, 64), "frm_1", encoding));
    for (int i = 2; i <= 5; ++i) cache->retainNativeFrame(solid(64, 64), QStringLiteral("frm_%1").arg(i));
    auto source = cache->nativeSource("frm_1");
    auto value = source->encoding->value();
    EXPECT_FALSE(test::await(std::move(value)));
    ASSERT_TRUE(test::waitUntil([&] { return upload.has_value(); }));
    EXPECT_FALSE(*upload);
}

TEST_F(AttentionFrameCacheTest, TheShutterRunsOneCaptureAndKeepsOnlyTheNewestWaitingRequest) {
    cache->setNativeRetentionEnabled(true);
    EXPECT_EQ(cache->requestAlignedRecapture(request()), Outcome::captured);
    ASSERT_TRUE(test::waitUntil([&] { return gate.started.load() == 1; }));
    clock->advance(300ms); // a slow capture: requests now wait instead of being throttled
    EXPECT_EQ(cache->requestAlignedRecapture(request()), Outcome::pending);
    EXPECT_EQ(cache->requestAlignedRecapture(request()), Outcome::pending);
    EXPECT_EQ(cache->requestAlignedRecapture(request()), Outcome::pending);
    EXPECT_EQ(results[1].degraded, QList<Outcome>{Outcome::coalesced});
    EXPECT_EQ(results[2].degraded, QList<Outcome>{Outcome::coalesced});
    EXPECT_TRUE(results[3].degraded.isEmpty());
    EXPECT_EQ(cache->counters().alignedRecaptureCoalescedCount, 2);

    // The capture returns and hands over to the newest request.
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return gate.started.load() == 2; }));
    ASSERT_TRUE(test::waitUntil([&] { return results[0].encoded.size() == 1; }));
    const QuickAnswerFrame& landed = results[0].encoded.first();
    EXPECT_EQ(landed.context.captureMethod, "cg_window_sck_settled");
    EXPECT_EQ(landed.context.windowKey, snapshot().windowKey);
    EXPECT_EQ(decodedSize(landed), QSize(1280, 800));
    EXPECT_EQ(cache->counters().alignedRecaptureCount, 1);
    EXPECT_EQ(cache->counters().lastAlignedNativePixelSize, QSize(1600, 1000));
    EXPECT_TRUE(cache->allFrames().isEmpty()); // the receiver decides whether it keeps it

    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return results[3].encoded.size() == 1; }));
    EXPECT_TRUE(shutterIdle());
    EXPECT_EQ(gate.started.load(), 2);
    EXPECT_TRUE(results[3].degraded.isEmpty());
}

TEST_F(AttentionFrameCacheTest, RequestsAreRefusedAtOnceWhenRetentionIsOffThrottledOrForOwnWindows) {
    EXPECT_EQ(cache->requestAlignedRecapture(request()), Outcome::skippedRetentionOff);
    cache->setNativeRetentionEnabled(true);
    auto own = request();
    own.snapshot.bundleId = QStringLiteral("com.ostrel.mac");
    EXPECT_EQ(cache->requestAlignedRecapture(own), Outcome::captureFailed);

    gate.release();
    EXPECT_EQ(cache->requestAlignedRecapture(request()), Outcome::captured);
    ASSERT_TRUE(test::waitUntil([&] { return shutterIdle(); }));
    clock->advance(200ms);
    EXPECT_EQ(cache->requestAlignedRecapture(request()), Outcome::skippedThrottled);
    clock->advance(100ms);
    gate.release();
    EXPECT_EQ(cache->requestAlignedRecapture(request()), Outcome::captured);
    EXPECT_TRUE(test::waitUntil([&] { return gate.started.load() == 2; }));
}

TEST_F(AttentionFrameCacheTest, ACaptureWithoutAnImageEndsInCaptureFailed) {
    cache->setNativeRetentionEnabled(true);
    gate.image.reset();
    gate.release();
    cache->requestAlignedRecapture(request());
    ASSERT_TRUE(test::waitUntil([&] { return !results[0].degraded.isEmpty(); }));
    EXPECT_EQ(results[0].degraded, QList<Outcome>{Outcome::captureFailed});
    EXPECT_TRUE(results[0].encoded.isEmpty());
    EXPECT_EQ(cache->counters().lastAlignedNativePixelSize, QSize());
    EXPECT_EQ(cache->counters().alignedRecaptureFailureCount, 1);
}

TEST_F(AttentionFrameCacheTest, ARecapturedFrameIsMovedToTheMiddleOfItsCapture) {
    const quint64 e = 5'000'000'000;
    EXPECT_NEAR(AttentionFrameCache::realignedTurnTime(12.5, e, e + 40'000'000, e + 100'000'000), 12.57, 1e-9);
    EXPECT_NEAR(AttentionFrameCache::realignedTurnTime(12.5, e, e + 40'000'000, e + 40'000'000), 12.54, 1e-9);
    EXPECT_NEAR(AttentionFrameCache::realignedTurnTime(3.0, e, e + 90, e + 10), 3.0 + 90e-9, 1e-12);

    // Time standing still before the capture and moving 60 ms during it.
    cache->setNativeRetentionEnabled(true);
    cache->requestAlignedRecapture(request(12.5));
    ASSERT_TRUE(test::waitUntil([&] { return gate.started.load() == 1; }));
    clock->advance(60ms);
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return !results[0].encoded.isEmpty(); }));
    EXPECT_NEAR(results[0].encoded.first().capturedAtSec, 12.53, 1e-9);
}

TEST_F(AttentionFrameCacheTest, SwitchingRetentionDuringACaptureAbandonsItsRequestsSilently) {
    cache->setNativeRetentionEnabled(true);
    cache->requestAlignedRecapture(request());
    ASSERT_TRUE(test::waitUntil([&] { return gate.started.load() == 1; }));
    clock->advance(300ms);
    EXPECT_EQ(cache->requestAlignedRecapture(request()), Outcome::pending);
    cache->setNativeRetentionEnabled(false);
    EXPECT_EQ(cache->counters().alignedRecaptureAbandonedCount, 2);

    // Back on while the old capture still runs: new requests wait for it, and the first of
    // them starts when it returns, without the 0.3 s spacing.
    cache->setNativeRetentionEnabled(true);
    EXPECT_EQ(cache->requestAlignedRecapture(request()), Outcome::pending);
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return gate.started.load() == 2; }));
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return !results[2].encoded.isEmpty(); }));
    test::drainMain();
    EXPECT_TRUE(results[0].encoded.isEmpty() && results[0].degraded.isEmpty());
    EXPECT_TRUE(results[1].encoded.isEmpty() && results[1].degraded.isEmpty());
    EXPECT_EQ(cache->counters().alignedRecaptureAbandonedCount, 2);
}

} // namespace
} // namespace ostrel
