#pragma once
// Records the attention side passes around: one window as it was at one moment, and how far the
// captured frames of each window lag behind the gaze in an attention bundle (the freshness
// report, which only ever reaches the log).

#include "backend/QuickAnswerAttentionTurnRequest.h"
#include "foundation/AppLogger.h"
#include "runtime/Geometry.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

struct AttentionWindowSnapshot {
    quint32 windowId = 0;
    QString windowKey;
    std::optional<QString> windowTitle;
    std::optional<QString> processName;
    std::optional<QString> bundleId;
    std::optional<QString> browserUrl;
    CGRect bounds;       // global points
    CGRect screenBounds; // the screen holding the centre of `bounds`

    // This application's own window: its bundle identifier or process name contains "ostrel"
    // in any case. Its windows are never captured.
    bool isOwnApplication() const;
    friend bool operator==(const AttentionWindowSnapshot&, const AttentionWindowSnapshot&) = default;
};

struct AttentionFreshnessWindowSummary {
    static constexpr double staleThresholdSec = 2.0;

    std::optional<QString> windowKey; // absent for frames and samples without one
    QString windowKeyHash;            // "nil" when absent
    qint64 frameCount = 0;
    qint64 gazeCount = 0;
    std::optional<double> firstFrameAtSec;
    std::optional<double> lastFrameAtSec;
    std::optional<double> lastGazeAtSec;
    std::optional<double> frameToGazeGapSec; // never negative
    bool isStale = false;                    // gap above 2.0 s with both frames and gaze
    std::optional<QString> lastCaptureMethod;

    // `frames` in frame order and `gazeSamples` in time order, of the whole bundle; the key
    // "__nil__" stands for an absent one.
    static AttentionFreshnessWindowSummary make(const QString& windowKey, const QList<QuickAnswerFrame>& frames,
                                                const QList<QuickAnswerGazeSample>& gazeSamples);
    friend bool operator==(const AttentionFreshnessWindowSummary&, const AttentionFreshnessWindowSummary&) = default;
};

struct AttentionFreshnessReport {
    std::optional<double> firstWordStartSec;
    std::optional<double> lastWordEndSec;
    std::optional<double> firstFrameAtSec;
    std::optional<double> lastFrameAtSec;
    std::optional<double> firstGazeAtSec;
    std::optional<double> lastGazeAtSec;
    std::optional<double> lastFrameToLastGazeGapSec;
    qint64 staleWindowCount = 0;
    QList<AttentionFreshnessWindowSummary> windows; // by window key, plain text order

    static AttentionFreshnessReport make(const QuickAnswerAttentionBundle& bundle);

    // The report's fields of the "bundle_ready" record (absent times as -1.0).
    AppLogger::Fields bundleRecordFields() const;
    // One "stale_window" warning per stale window, in window order; `fields` builds each
    // record's common fields from its action and extra fields.
    void logStaleWindows(
        const std::function<AppLogger::Fields(const QString& action, const AppLogger::Fields& extra)>& fields) const;

    friend bool operator==(const AttentionFreshnessReport&, const AttentionFreshnessReport&) = default;
};

// Frames by capture time, equal times by frame id.
bool attentionFrameOrder(const QuickAnswerFrame& a, const QuickAnswerFrame& b);

} // namespace ostrel
