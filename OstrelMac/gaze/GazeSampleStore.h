#pragma once
// Gaze samples stamped against the window a turn is about, and the process-wide ring that keeps
// them. The attention side publishes window epochs into a timeline; each arriving sample is
// stamped against the newest epoch at most 1 s old (turn time, window key, point inside the
// window) or stored as stale. The store keeps the last 8192 samples, at most 60 s of turn time
// behind the newest. Both are locked for each whole operation and hand out copies; any thread.

#include "runtime/Geometry.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel {

class GazeWindowEpochTimeline;

struct StoredGazeSample {
    double turnTimeSec = 0;            // since the epoch's turn start; 0 when stale
    CGPoint screenNorm;                // on the gaze display, origin top left, clamped to [0, 1]
    std::optional<CGPoint> windowNorm; // inside the epoch's window, clamped to [0, 1]
    std::optional<QString> windowKey;
    QString status = QStringLiteral("tracking");
    std::optional<double> accuracyPx;
    quint64 receivedAtUptime = 0; // nanoseconds of monotonic uptime
    std::optional<quint64> seq;
    quint64 generation = 0; // link generation
    std::optional<quint64> epochCaptureGeneration;
    bool isStale = true;
    bool isTracking = true;

    // Stamps one companion sample against the timeline's newest epoch for its arrival.
    static StoredGazeSample make(double x, double y, const std::optional<QString>& status,
                                 std::optional<double> accuracyPx, std::optional<quint64> seq, quint64 generation,
                                 quint64 receivedAtUptime, const GazeWindowEpochTimeline& epochs);

    friend bool operator==(const StoredGazeSample&, const StoredGazeSample&) = default;
};

struct GazeWindowEpoch {
    quint64 epochID = 0;
    quint64 captureGeneration = 0;
    quint64 publishedAtUptime = 0;
    quint64 turnStartedAtUptime = 0;
    QString windowKey;
    CGRect windowBounds;
    CGRect screenBounds;

    friend bool operator==(const GazeWindowEpoch&, const GazeWindowEpoch&) = default;
};

struct GazeWindowChange {
    quint64 generation = 0;
    std::optional<QString> fromWindowKey;
    std::optional<QString> toWindowKey;
    double atTurnTimeSec = 0;
    quint64 receivedAtUptime = 0;

    friend bool operator==(const GazeWindowChange&, const GazeWindowChange&) = default;
};

// The last 16 published epochs; the 17th overwrites the 1st.
class GazeWindowEpochTimeline {
public:
    static constexpr int capacity = 16;
    // How old an epoch may be, at a sample's arrival, to stamp it.
    static constexpr quint64 freshnessNs = 1'000'000'000;

    // Returns the epoch as stored, with its assigned id.
    GazeWindowEpoch publish(quint64 captureGeneration, quint64 publishedAtUptime, quint64 turnStartedAtUptime,
                            const QString& windowKey, const CGRect& windowBounds, const CGRect& screenBounds);
    // The newest epoch published at or before `uptime` (the lower slot on a tie).
    std::optional<GazeWindowEpoch> epoch(quint64 uptime) const;

private:
    mutable std::mutex lock_;
    std::array<std::optional<GazeWindowEpoch>, capacity> ring_{};
    int nextIndex_ = 0;
    quint64 nextEpochID_ = 1;
};

// A screen-normalised point as a fraction of the window, pulled to the window's edge when
// outside; none for a window without area.
std::optional<CGPoint> windowNormalizedPoint(CGPoint screenNorm, const CGRect& screenBounds,
                                             const CGRect& windowBounds);

struct GazeSampleFilter {
    std::optional<quint64> generation;
    std::optional<quint64> fromUptime;    // inclusive
    std::optional<quint64> throughUptime; // inclusive
    std::optional<quint64> captureGeneration;
};

class GazeSampleStore {
public:
    static constexpr int capacity = 8192;
    static constexpr double maxDurationSec = 60.0;

    template <typename T>
    struct Counted {
        T value;
        int rejected = 0;
    };

    GazeSampleStore();
    static GazeSampleStore& shared();

    void append(const StoredGazeSample& sample);

    // The admissible sample nearest to turn time t within the tolerance (the earlier, then the
    // older on ties); stale samples and those of another capture generation are counted as
    // rejected.
    Counted<std::optional<StoredGazeSample>> nearestSample(double turnTime, double tolerance,
                                                           const GazeSampleFilter& filter) const;
    // Admissible samples with turn time in [from, through], oldest first.
    Counted<QList<StoredGazeSample>> samples(double fromTurnTime, double throughTurnTime,
                                             const GazeSampleFilter& filter) const;
    std::optional<StoredGazeSample> latestSample() const;
    // Tracking samples passing the filter (its capture generation not looked at), up to `limit`.
    int trackingSampleCount(const GazeSampleFilter& filter, int limit) const;
    std::optional<quint64> latestTrackingUptime() const;
    // Tracking samples passing the filter (capture generation not looked at), oldest first.
    QList<StoredGazeSample> trackingSamples(const GazeSampleFilter& filter) const;
    int count() const;

private:
    template <typename Visit>
    void walk(Visit&& visit) const; // oldest first, under the lock; stops when visit returns false
    // Visits, oldest first, the samples whose turn time is neither below nor above the bounds
    // the two predicates tell (both monotonic in the turn time).
    template <typename Below, typename Above, typename Visit>
    void visitTurnTimes(Below below, Above above, Visit&& visit) const;
    void dropOldest();

    mutable std::mutex lock_;
    std::vector<std::optional<StoredGazeSample>> ring_; // empty until the first sample

    // The slots' turn times (NaN when empty) kept apart, so a turn-time query skips the samples
    // out of range without touching them.
    std::vector<double> turnTimes_;
    int head_ = 0;
    int count_ = 0;
    // Turn time rises within a turn: the ring is kept as runs of non-decreasing turn time
    // (absolute sample numbers where each run starts, oldest first), searched by bisection.
    quint64 first_ = 0; // absolute number of the oldest sample
    std::deque<quint64> runStarts_;
};

} // namespace ostrel
