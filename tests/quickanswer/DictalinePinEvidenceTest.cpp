#include "foundation/Sha256.h"
#include "gaze/GazeSampleStore.h"
#include "quickanswer/AttentionFrameCache.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "runtime/ServiceRegistry.h"
#include "support/foundation/LogCapture.h"
#include "support/runtime/TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

const QString window = QStringLiteral("Zotero — paper #7");

QString jpegBase64(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return QString::fromLatin1(bytes.toBase64());
}

class DictalinePinEvidenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceRegistry::instance().install<GazeSampleStore>(store);
        controller.beginDictalineCapture("dldx_1");
        controller.captureGeneration = 3;
        controller.gazeAdmissionFromUptime = 10;
        controller.gazeAdmissionThroughUptime = 1000;
    }

    void sample(double t, const QString& status = QStringLiteral("tracking")) {
        StoredGazeSample s;
        s.turnTimeSec = t;
        s.screenNorm = {0.5, 0.5};
        s.windowNorm = CGPoint{0.25, 0.75};
        s.windowKey = window;
        s.status = status;
        s.receivedAtUptime = 500;
        s.epochCaptureGeneration = 3;
        s.isStale = false;
        store->append(s);
    }
    void frame(const QString& id, double at, bool ofThisTurn = true, const QString& key = window) {
        QuickAnswerFrame f;
        f.frameId = id;
        f.capturedAtSec = at;
        f.context.windowKey = key;
        f.context.processName = QStringLiteral("Zotero");
        f.imageBase64 = jpegBase64(320, 200);
        AttentionFrameCache::shared().append(f, false);
        if (ofThisTurn) controller.currentTurnFrameIds.append(id);
    }
    void encoding(const QString& id) {
        AttentionFrameCache& cache = AttentionFrameCache::shared();
        if (!cache.nativeRetentionEnabled()) cache.setNativeRetentionEnabled(true);
        QImage full(1280, 800, QImage::Format_RGB32);
        full.fill(Qt::gray);
        ASSERT_TRUE(cache.retainNativeFrame(full, id));
    }
    std::optional<QString> pinnedFrame(double at, const QString& turn = QStringLiteral("dldx_1")) {
        const auto evidence = controller.captureDictalinePin(turn, at);
        return evidence ? std::optional(evidence->frameID) : std::nullopt;
    }

    std::shared_ptr<GazeSampleStore> store = std::make_shared<GazeSampleStore>();
    QuickAnswerAttentionController controller;
};

TEST_F(DictalinePinEvidenceTest, PinsTheTurnsFrameOfTheGazedWindowNearestTheMoment) {
    sample(2.0);
    frame("frm_before", 1.75);
    frame("frm_after", 2.25);
    frame("frm_older_turn", 2.0, false);
    frame("frm_other_window", 2.0, true, QStringLiteral("Terminal — ~ #2"));

    const auto evidence = controller.captureDictalinePin("dldx_1", 2.0);
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->frameID, "frm_before"); // a tie goes to the earlier frame
    EXPECT_DOUBLE_EQ(evidence->capturedAtSec, 1.75);
    EXPECT_EQ(evidence->gazePointInFrame, (QAPointCodable{0.25, 0.75}));
    EXPECT_EQ(evidence->locatorWidth, 320);
    EXPECT_EQ(evidence->locatorHeight, 200);
    EXPECT_EQ(evidence->windowContext.processName, "Zotero");
    EXPECT_FALSE(evidence->nativeSource.isEncoding());
    EXPECT_TRUE(evidence->mappingIsIdentity);
    EXPECT_FALSE(QImage::fromData(evidence->locatorImageJPEG).isNull());
}

TEST_F(DictalinePinEvidenceTest, AFrameBeingEncodedAtFullSizeIsPreferredWithinHalfASecond) {
    sample(2.0);
    frame("frm_near", 2.1);
    frame("frm_native", 2.4);
    frame("frm_native_far", 1.4);
    encoding("frm_native");
    encoding("frm_native_far");
    const auto evidence = controller.captureDictalinePin("dldx_1", 2.0);
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->frameID, "frm_native");
    EXPECT_TRUE(evidence->nativeSource.isEncoding());

    AttentionFrameCache::shared().removeFrames(QList<QString>{"frm_native"});
    EXPECT_EQ(pinnedFrame(2.0), "frm_near"); // 0.6 s is too far for the native preference
    test::drainMain();
}

TEST_F(DictalinePinEvidenceTest, NothingIsPinnedWithoutAFittingSampleOrFrame) {
    frame("frm_1", 2.0);
    sample(2.0, QStringLiteral("blink"));
    EXPECT_FALSE(pinnedFrame(2.0));
    sample(3.2);
    EXPECT_FALSE(pinnedFrame(2.0)); // 1.2 s away
    EXPECT_EQ(pinnedFrame(3.2), "frm_1");
    EXPECT_FALSE(pinnedFrame(3.2, "dldx_other"));

    controller.gazeAdmissionThroughUptime.reset(); // no sample admitted in this capture yet
    EXPECT_FALSE(pinnedFrame(3.2));
    controller.gazeAdmissionThroughUptime = 1000;

    QuickAnswerFrame broken = AttentionFrameCache::shared().frames(window).first();
    AttentionFrameCache::shared().removeFrames(QList<QString>{"frm_1"});
    broken.imageBase64 = QStringLiteral("not*base64");
    AttentionFrameCache::shared().append(broken, false);
    EXPECT_FALSE(pinnedFrame(3.2));
    controller.endDictalineCapture("dldx_1");
    EXPECT_FALSE(pinnedFrame(3.2));
}

TEST_F(DictalinePinEvidenceTest, EvidenceOfAnotherCaptureIsCountedAndLoggedWithTheTurnHashed) {
    test::LogCapture logs;
    frame("frm_1", 2.0);
    StoredGazeSample earlier;
    earlier.turnTimeSec = 2.0;
    earlier.windowNorm = CGPoint{0.5, 0.5};
    earlier.windowKey = window;
    earlier.receivedAtUptime = 500;
    earlier.epochCaptureGeneration = 2; // stamped for the capture before
    earlier.isStale = false;
    store->append(earlier);
    EXPECT_FALSE(pinnedFrame(2.0));
    EXPECT_EQ(controller.staleEvidenceExcludedCount, 1);
    const QList<QJsonObject> records = logs.records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("event").toString(), "gaze_epoch_stale_evidence_excluded");
    EXPECT_EQ(records[0].value("reason").toString(), "dictaline_pin");
    EXPECT_EQ(records[0].value("turn_id").toString(), sha256Hex(QStringLiteral("dldx_1")));
}

} // namespace
} // namespace ostrel
