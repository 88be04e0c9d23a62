// The freshness report of an attention bundle: per-window frame and gaze times, the 2.0 s
// staleness threshold, key order with absent keys, and its log records.

#include "gaze/AttentionRecords.h"

#include "foundation/Sha256.h"
#include "support/foundation/LogCapture.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

QuickAnswerFrame frame(const QString& id, double at, std::optional<QString> key,
                       const QString& method = "cg_window_static") {
    QuickAnswerFrame f;
    f.frameId = id;
    f.capturedAtSec = at;
    f.context.windowKey = std::move(key);
    f.context.captureMethod = method;
    return f;
}

QuickAnswerGazeSample sample(double t, std::optional<QString> key) {
    QuickAnswerGazeSample s;
    s.t = t;
    s.windowKey = std::move(key);
    s.status = "tracking";
    return s;
}

QuickAnswerAttentionBundle bundleOf(const QList<QuickAnswerFrame>& frames,
                                    const QList<QuickAnswerGazeSample>& samples) {
    QuickAnswerAttentionBundle bundle;
    for (const QuickAnswerFrame& f : frames) bundle.frames.insert(f.frameId, f);
    bundle.gazeSamples = samples;
    return bundle;
}

TEST(AttentionFreshnessTest, AnEmptyBundleHasNoWindowsAndEveryTimeAbsent) {
    const AttentionFreshnessReport report = AttentionFreshnessReport::make(QuickAnswerAttentionBundle{});
    EXPECT_EQ(report, AttentionFreshnessReport{});
    const AppLogger::Fields fields = report.bundleRecordFields();
    for (const char* key :
         {"last_word_end_sec", "last_gaze_at_sec", "last_frame_at_sec", "last_frame_to_last_gaze_gap_sec"})
        EXPECT_EQ(fields.value(key).toDouble(), -1.0) << key;
    EXPECT_EQ(fields.value("stale_windows").toLongLong(), 0);
    EXPECT_EQ(fields.value("stale_threshold_sec").toDouble(), 2.0);
}

TEST(AttentionFreshnessTest, WindowsAreSummarisedInKeyOrderAndStaleOnlyPastTwoSeconds) {
    QuickAnswerAttentionBundle bundle =
        bundleOf({frame("frm_a1", 1.0, "a"), frame("frm_a3", 3.0, "a", "first_of_equal"),
                  frame("frm_a4", 3.0, "a", "sck_window_settled"), frame("frm_b", 3.0, "b"),
                  frame("frm_nil", 0.5, std::nullopt), frame("frm_c", 6.0, "c")},
                 {sample(5.0, "a"), sample(5.01, "b"), sample(0.2, std::nullopt), sample(4.0, "c"), sample(7.0, "d")});
    bundle.words = {{"two", 1.2, 1.6}, {"one", 0.4, 0.9}};
    const AttentionFreshnessReport report = AttentionFreshnessReport::make(bundle);

    QList<std::optional<QString>> keys;
    for (const auto& w : report.windows) keys << w.windowKey;
    EXPECT_EQ(keys, (QList<std::optional<QString>>{std::nullopt, "a", "b", "c", "d"})); // "__nil__" sorts first

    const auto& nil = report.windows[0];
    EXPECT_EQ(nil.windowKeyHash, "nil");
    EXPECT_EQ(nil.frameCount, 1);
    EXPECT_EQ(nil.gazeCount, 1);
    EXPECT_EQ(nil.frameToGazeGapSec, 0.0); // the gaze lies before the frame
    const auto& a = report.windows[1];
    EXPECT_EQ(a.frameCount, 3);
    EXPECT_EQ(a.firstFrameAtSec, 1.0);
    EXPECT_EQ(a.lastFrameAtSec, 3.0);
    EXPECT_EQ(a.lastCaptureMethod, "sck_window_settled"); // equal times: the larger id is later
    EXPECT_DOUBLE_EQ(*a.frameToGazeGapSec, 2.0);
    EXPECT_FALSE(a.isStale);
    EXPECT_EQ(a.windowKeyHash, sha256Hex(QStringLiteral("a")));
    EXPECT_TRUE(report.windows[2].isStale);
    EXPECT_FALSE(report.windows[3].isStale);
    const auto& samplesOnly = report.windows[4];
    EXPECT_EQ(samplesOnly.frameCount, 0);
    EXPECT_FALSE(samplesOnly.lastFrameAtSec || samplesOnly.frameToGazeGapSec || samplesOnly.lastCaptureMethod);
    EXPECT_FALSE(samplesOnly.isStale);

    EXPECT_EQ(report.staleWindowCount, 1);
    EXPECT_EQ(report.firstWordStartSec, 0.4);
    EXPECT_EQ(report.lastWordEndSec, 1.6);
    EXPECT_EQ(report.firstFrameAtSec, 0.5);
    EXPECT_EQ(report.lastFrameAtSec, 6.0);
    EXPECT_EQ(report.firstGazeAtSec, 0.2);
    EXPECT_EQ(report.lastGazeAtSec, 7.0);
    EXPECT_DOUBLE_EQ(*report.lastFrameToLastGazeGapSec, 1.0);
}

TEST(AttentionFreshnessTest, EachStaleWindowIsLoggedAsAWarningWithItsHashedKey) {
    test::LogCapture logs;
    const AttentionFreshnessReport report = AttentionFreshnessReport::make(
        bundleOf({frame("frm_1", 1.0, "com.example|7|Doc|no-url"), frame("frm_2", 1.0, "fresh")},
                 {sample(3.5, "com.example|7|Doc|no-url"), sample(1.5, "fresh")}));
    report.logStaleWindows([](const QString& action, const AppLogger::Fields& extra) {
        AppLogger::Fields fields = extra;
        fields.insert("action", action);
        return fields;
    });
    const QList<QJsonObject> records = logs.records();
    ASSERT_EQ(records.size(), 1);
    const QJsonObject& r = records[0];
    EXPECT_EQ(r.value("event").toString(), "quickanswer_attention_freshness");
    EXPECT_EQ(r.value("level").toString(), "warn");
    EXPECT_EQ(r.value("action").toString(), "stale_window");
    EXPECT_EQ(r.value("window_key_hash").toString(), sha256Hex(QStringLiteral("com.example|7|Doc|no-url")));
    EXPECT_FALSE(r.value("window_key_hash").toString().contains("com.example"));
    EXPECT_EQ(r.value("frames").toInt(), 1);
    EXPECT_EQ(r.value("gaze_samples").toInt(), 1);
    EXPECT_DOUBLE_EQ(r.value("frame_to_gaze_gap_sec").toDouble(), 2.5);
    EXPECT_EQ(r.value("last_capture_method").toString(), "cg_window_static");
}

} // namespace
} // namespace ostrel
