#include "gaze/GazeSampleStore.h"

#include "runtime/ServiceRegistry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

double clamp01(double v) { return std::max(std::min(v, 1.0), 0.0); }

bool passes(const StoredGazeSample& s, const GazeSampleFilter& f) {
    if (f.generation && s.generation != *f.generation) return false;
    if (f.fromUptime && s.receivedAtUptime < *f.fromUptime) return false;
    if (f.throughUptime && s.receivedAtUptime > *f.throughUptime) return false;
    return true;
}

// Stale samples, and those of another capture when the filter names one, are counted, not used.
bool rejected(const StoredGazeSample& s, const GazeSampleFilter& f) {
    if (s.isStale) return true;
    return f.captureGeneration && s.epochCaptureGeneration != f.captureGeneration;
}

constexpr double kEmpty = std::numeric_limits<double>::quiet_NaN();

} // namespace

// ---- Epochs ----

GazeWindowEpoch GazeWindowEpochTimeline::publish(quint64 captureGeneration, quint64 publishedAtUptime,
                                                 quint64 turnStartedAtUptime, const QString& windowKey,
                                                 const CGRect& windowBounds, const CGRect& screenBounds) {
    std::lock_guard lock(lock_);
    GazeWindowEpoch epoch{nextEpochID_++, captureGeneration, publishedAtUptime, turnStartedAtUptime,
                          windowKey,      windowBounds,      screenBounds};
    ring_[std::size_t(nextIndex_)] = epoch;
    nextIndex_ = (nextIndex_ + 1) % capacity;
    return epoch;
}

std::optional<GazeWindowEpoch> GazeWindowEpochTimeline::epoch(quint64 uptime) const {
    std::lock_guard lock(lock_);
    const GazeWindowEpoch* best = nullptr;
    for (const auto& slot : ring_) {
        if (!slot || slot->publishedAtUptime > uptime) continue;
        if (!best || slot->publishedAtUptime > best->publishedAtUptime) best = &*slot;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<CGPoint> windowNormalizedPoint(CGPoint screenNorm, const CGRect& screenBounds,
                                             const CGRect& windowBounds) {
    const CGRect screen = screenBounds.standardized();
    const CGRect window = windowBounds.standardized();
    if (!(window.size.width > 0) || !(window.size.height > 0)) return std::nullopt;
    const double px = screen.origin.x + screen.size.width * screenNorm.x;
    const double py = screen.origin.y + screen.size.height * screenNorm.y;
    const double wx = (px - window.origin.x) / window.size.width;
    const double wy = (py - window.origin.y) / window.size.height;
    if (!std::isfinite(wx) || !std::isfinite(wy)) return std::nullopt;
    return CGPoint{clamp01(wx), clamp01(wy)};
}

StoredGazeSample StoredGazeSample::make(double x, double y, const std::optional<QString>& status,
                                        std::optional<double> accuracyPx, std::optional<quint64> seq,
                                        quint64 generation, quint64 receivedAtUptime,
                                        const GazeWindowEpochTimeline& epochs) {
    StoredGazeSample s;
    s.screenNorm = {clamp01(x), clamp01(y)};
    s.status = status.value_or(QStringLiteral("tracking"));
    s.isTracking = s.status.compare(QLatin1String("tracking"), Qt::CaseInsensitive) == 0;
    s.accuracyPx = accuracyPx;
    s.seq = seq;
    s.generation = generation;
    s.receivedAtUptime = receivedAtUptime;
    const std::optional<GazeWindowEpoch> epoch = epochs.epoch(receivedAtUptime);
    if (epoch && receivedAtUptime - epoch->publishedAtUptime <= GazeWindowEpochTimeline::freshnessNs) {
        // An epoch is never published before its turn started; a wrong publisher gives 0, not
        // a wrapped figure.
        const quint64 sinceStart =
            receivedAtUptime >= epoch->turnStartedAtUptime ? receivedAtUptime - epoch->turnStartedAtUptime : 0;
        s.turnTimeSec = double(sinceStart) / 1e9;
        s.windowNorm = windowNormalizedPoint(s.screenNorm, epoch->screenBounds, epoch->windowBounds);
        s.windowKey = epoch->windowKey;
        s.epochCaptureGeneration = epoch->captureGeneration;
        s.isStale = false;
    } else {
        s.turnTimeSec = 0;
        s.isStale = true;
    }
    return s;
}

// ---- Store ----

GazeSampleStore::GazeSampleStore() : ring_(capacity), turnTimes_(capacity, kEmpty) {}

GazeSampleStore& GazeSampleStore::shared() { return ServiceRegistry::instance().resolve<GazeSampleStore>(); }

void GazeSampleStore::append(const StoredGazeSample& sample) {
    std::lock_guard lock(lock_);
    int slot;
    if (count_ == capacity) {
        slot = head_;
        head_ = (head_ + 1) % capacity;
    } else {
        slot = (head_ + count_) % capacity;
        ++count_;
    }
    ring_[std::size_t(slot)] = sample;
    turnTimes_[std::size_t(slot)] = sample.turnTimeSec;
    const double cutoff = sample.turnTimeSec - maxDurationSec;
    if (!(cutoff > 0)) return;
    while (count_ > 0 && turnTimes_[std::size_t(head_)] < cutoff) {
        ring_[std::size_t(head_)].reset();
        turnTimes_[std::size_t(head_)] = kEmpty;
        head_ = (head_ + 1) % capacity;
        --count_;
    }
}

template <typename Visit>
void GazeSampleStore::walk(Visit&& visit) const {
    for (int i = 0; i < count_; ++i) {
        const auto& slot = ring_[std::size_t((head_ + i) % capacity)];
        if (slot && !visit(*slot)) return;
    }
}

GazeSampleStore::Counted<std::optional<StoredGazeSample>>
GazeSampleStore::nearestSample(double turnTime, double tolerance, const GazeSampleFilter& filter) const {
    Counted<std::optional<StoredGazeSample>> out;
    std::lock_guard lock(lock_);
    const StoredGazeSample* best = nullptr;
    double bestDistance = 0;
    // The occupied slots in age order: [head, end) then [0, rest).
    const int firstEnd = std::min(head_ + count_, capacity);
    const int ranges[2][2] = {{head_, firstEnd}, {0, head_ + count_ - firstEnd}};
    for (const auto& range : ranges) {
        for (int i = range[0]; i < range[1]; ++i) {
            const double distance = std::abs(turnTimes_[std::size_t(i)] - turnTime);
            if (!(distance <= tolerance)) continue; // out of range, or an empty slot
            const StoredGazeSample& s = *ring_[std::size_t(i)];
            if (!passes(s, filter)) continue;
            if (rejected(s, filter)) {
                ++out.rejected;
                continue;
            }
            // Strictly nearer wins; at equal distance the earlier turn time, then the older.
            if (!best || distance < bestDistance || (distance == bestDistance && s.turnTimeSec < best->turnTimeSec)) {
                best = &s;
                bestDistance = distance;
            }
        }
    }
    if (best) out.value = *best;
    return out;
}

GazeSampleStore::Counted<QList<StoredGazeSample>> GazeSampleStore::samples(double fromTurnTime, double throughTurnTime,
                                                                           const GazeSampleFilter& filter) const {
    Counted<QList<StoredGazeSample>> out;
    std::lock_guard lock(lock_);
    const int firstEnd = std::min(head_ + count_, capacity);
    const int ranges[2][2] = {{head_, firstEnd}, {0, head_ + count_ - firstEnd}};
    for (const auto& range : ranges) {
        for (int i = range[0]; i < range[1]; ++i) {
            const double t = turnTimes_[std::size_t(i)];
            if (!(t >= fromTurnTime && t <= throughTurnTime)) continue;
            const StoredGazeSample& s = *ring_[std::size_t(i)];
            if (!passes(s, filter)) continue;
            if (rejected(s, filter)) {
                ++out.rejected;
                continue;
            }
            out.value.append(s);
        }
    }
    return out;
}

std::optional<StoredGazeSample> GazeSampleStore::latestSample() const {
    std::lock_guard lock(lock_);
    if (count_ == 0) return std::nullopt;
    return ring_[std::size_t((head_ + count_ - 1) % capacity)];
}

int GazeSampleStore::trackingSampleCount(const GazeSampleFilter& filter, int limit) const {
    if (limit < 1) return 0;
    std::lock_guard lock(lock_);
    int n = 0;
    walk([&](const StoredGazeSample& s) {
        if (s.isTracking && passes(s, filter)) ++n;
        return n < limit;
    });
    return n;
}

std::optional<quint64> GazeSampleStore::latestTrackingUptime() const {
    std::lock_guard lock(lock_);
    for (int i = count_ - 1; i >= 0; --i) {
        const auto& slot = ring_[std::size_t((head_ + i) % capacity)];
        if (slot && slot->isTracking) return slot->receivedAtUptime;
    }
    return std::nullopt;
}

QList<StoredGazeSample> GazeSampleStore::trackingSamples(const GazeSampleFilter& filter) const {
    QList<StoredGazeSample> out;
    std::lock_guard lock(lock_);
    walk([&](const StoredGazeSample& s) {
        if (s.isTracking && passes(s, filter)) out.append(s);
        return true;
    });
    return out;
}

int GazeSampleStore::count() const {
    std::lock_guard lock(lock_);
    return count_;
}

} // namespace ostrel
