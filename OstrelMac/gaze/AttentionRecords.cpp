#include "gaze/AttentionRecords.h"

#include "foundation/Sha256.h"

#include <QSet>
#include <algorithm>
#include <numeric>
#include <vector>

namespace ostrel {

namespace {
const QString kNilKey = QStringLiteral("__nil__");

QString keyOf(const std::optional<QString>& windowKey) { return windowKey ? *windowKey : kNilKey; }

double orAbsent(const std::optional<double>& value) { return value.value_or(-1.0); }

std::optional<double> nonNegativeGap(const std::optional<double>& later, const std::optional<double>& earlier) {
    if (!later || !earlier) return std::nullopt;
    return std::max(0.0, *later - *earlier);
}
} // namespace

bool AttentionWindowSnapshot::isOwnApplication() const {
    const QString own = QStringLiteral("ostrel");
    return bundleId.value_or(QString()).toLower().contains(own) ||
           processName.value_or(QString()).toLower().contains(own);
}

bool attentionFrameOrder(const QuickAnswerFrame& a, const QuickAnswerFrame& b) {
    if (a.capturedAtSec != b.capturedAtSec) return a.capturedAtSec < b.capturedAtSec;
    return a.frameId < b.frameId;
}

AttentionFreshnessWindowSummary AttentionFreshnessWindowSummary::make(const QString& windowKey,
                                                                      const QList<QuickAnswerFrame>& frames,
                                                                      const QList<QuickAnswerGazeSample>& gazeSamples) {
    AttentionFreshnessWindowSummary summary;
    if (windowKey != kNilKey) summary.windowKey = windowKey;
    const QuickAnswerFrame* firstFrame = nullptr;
    const QuickAnswerFrame* lastFrame = nullptr;
    for (const QuickAnswerFrame& frame : frames) {
        if (keyOf(frame.context.windowKey) != windowKey) continue;
        ++summary.frameCount;
        if (!firstFrame) firstFrame = &frame;
        lastFrame = &frame;
    }
    for (const QuickAnswerGazeSample& sample : gazeSamples) {
        if (keyOf(sample.windowKey) != windowKey) continue;
        ++summary.gazeCount;
        summary.lastGazeAtSec = sample.t;
    }
    if (firstFrame) summary.firstFrameAtSec = firstFrame->capturedAtSec;
    if (lastFrame) {
        summary.lastFrameAtSec = lastFrame->capturedAtSec;
        summary.lastCaptureMethod = lastFrame->context.captureMethod;
    }
    summary.frameToGazeGapSec = nonNegativeGap(summary.lastGazeAtSec, summary.lastFrameAtSec);
    summary.isStale = summary.frameToGazeGapSec && *summary.frameToGazeGapSec > staleThresholdSec;
    summary.windowKeyHash = sha256Hex(summary.windowKey);
    return summary;
}

AttentionFreshnessReport AttentionFreshnessReport::make(const QuickAnswerAttentionBundle& bundle) {
    QList<QuickAnswerFrame> frames = bundle.frames.values();
    std::sort(frames.begin(), frames.end(), attentionFrameOrder);
    // Sorted by position, so samples of equal time keep their order.
    std::vector<qsizetype> order(size_t(bundle.gazeSamples.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return bundle.gazeSamples[a].t < bundle.gazeSamples[b].t; });
    QList<QuickAnswerGazeSample> samples;
    samples.reserve(bundle.gazeSamples.size());
    for (qsizetype i : order) samples.append(bundle.gazeSamples[i]);

    QSet<QString> keySet;
    for (const QuickAnswerFrame& frame : frames) keySet.insert(keyOf(frame.context.windowKey));
    for (const QuickAnswerGazeSample& sample : samples) keySet.insert(keyOf(sample.windowKey));
    QList<QString> keys(keySet.cbegin(), keySet.cend());
    std::sort(keys.begin(), keys.end());

    AttentionFreshnessReport report;
    for (const QAAttentionWord& word : bundle.words) {
        report.firstWordStartSec = std::min(report.firstWordStartSec.value_or(word.start), word.start);
        report.lastWordEndSec = std::max(report.lastWordEndSec.value_or(word.end), word.end);
    }
    if (!frames.isEmpty()) {
        report.firstFrameAtSec = frames.first().capturedAtSec;
        report.lastFrameAtSec = frames.last().capturedAtSec;
    }
    if (!samples.isEmpty()) {
        report.firstGazeAtSec = samples.first().t;
        report.lastGazeAtSec = samples.last().t;
    }
    report.lastFrameToLastGazeGapSec = nonNegativeGap(report.lastGazeAtSec, report.lastFrameAtSec);
    for (const QString& key : keys) {
        report.windows.append(AttentionFreshnessWindowSummary::make(key, frames, samples));
        if (report.windows.last().isStale) ++report.staleWindowCount;
    }
    return report;
}

AppLogger::Fields AttentionFreshnessReport::bundleRecordFields() const {
    return {{QStringLiteral("last_word_end_sec"), orAbsent(lastWordEndSec)},
            {QStringLiteral("last_gaze_at_sec"), orAbsent(lastGazeAtSec)},
            {QStringLiteral("last_frame_at_sec"), orAbsent(lastFrameAtSec)},
            {QStringLiteral("last_frame_to_last_gaze_gap_sec"), orAbsent(lastFrameToLastGazeGapSec)},
            {QStringLiteral("stale_windows"), staleWindowCount},
            {QStringLiteral("stale_threshold_sec"), AttentionFreshnessWindowSummary::staleThresholdSec}};
}

void AttentionFreshnessReport::logStaleWindows(
    const std::function<AppLogger::Fields(const QString& action, const AppLogger::Fields& extra)>& fields) const {
    for (const AttentionFreshnessWindowSummary& window : windows) {
        if (!window.isStale) continue;
        const AppLogger::Fields extra{
            {QStringLiteral("window_key_hash"), window.windowKeyHash},
            {QStringLiteral("frames"), window.frameCount},
            {QStringLiteral("gaze_samples"), window.gazeCount},
            {QStringLiteral("first_frame_at_sec"), orAbsent(window.firstFrameAtSec)},
            {QStringLiteral("last_frame_at_sec"), orAbsent(window.lastFrameAtSec)},
            {QStringLiteral("last_gaze_at_sec"), orAbsent(window.lastGazeAtSec)},
            {QStringLiteral("frame_to_gaze_gap_sec"), orAbsent(window.frameToGazeGapSec)},
            {QStringLiteral("last_capture_method"), window.lastCaptureMethod.value_or(QStringLiteral("nil"))}};
        AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::quickanswerAttentionFreshness,
                                fields(QStringLiteral("stale_window"), extra));
    }
}

} // namespace ostrel
