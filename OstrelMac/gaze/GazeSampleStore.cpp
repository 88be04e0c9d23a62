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

GazeSampleStore::GazeSampleStore() = default;

GazeSampleStore& GazeSampleStore::shared() { return ServiceRegistry::instance().resolve<GazeSampleStore>(); }

void GazeSampleStore::dropOldest() {
    ring_[std::size_t(head_)].reset();
    turnTimes_[std::size_t(head_)] = kEmpty;
    head_ = (head_ + 1) % capacity;
    ++first_;
    --count_;
    if (count_ == 0) {
        runStarts_.clear();
        return;
    }
    while (runStarts_.size() > 1 && runStarts_[1] <= first_) runStarts_.pop_front();
    runStarts_.front() = std::max(runStarts_.front(), first_);
}

void GazeSampleStore::append(const StoredGazeSample& sample) {
    std::lock_guard lock(lock_);
    // The ring (1.5 MB) is made by the first sample: a link opened with no companion sending
    // (every Quick Answer press opens one) costs nothing.
    if (ring_.empty()) {
        ring_.resize(capacity);
        turnTimes_.assign(capacity, kEmpty);
    }
    if (count_ == capacity) dropOldest();
    const quint64 number = first_ + quint64(count_);
    const auto slot = std::size_t(number % capacity);
    const bool newRun = count_ == 0 || sample.turnTimeSec < turnTimes_[std::size_t((number - 1) % capacity)];
    ring_[slot] = sample;
    turnTimes_[slot] = sample.turnTimeSec;
    ++count_;
    if (newRun) runStarts_.push_back(number);
    const double cutoff = sample.turnTimeSec - maxDurationSec;
    if (!(cutoff > 0)) return;
    while (count_ > 0 && turnTimes_[std::size_t(head_)] < cutoff) dropOldest();
}

template <typename Below, typename Above, typename Visit>
void GazeSampleStore::visitTurnTimes(Below below, Above above, Visit&& visit) const {
    const quint64 end = first_ + quint64(count_);
    const auto time = [this](quint64 n) { return turnTimes_[std::size_t(n % capacity)]; };
    for (std::size_t r = 0; r < runStarts_.size(); ++r) {
        const quint64 runEnd = r + 1 < runStarts_.size() ? runStarts_[r + 1] : end;
        // First sample not below, then first sample above, within the run.
        quint64 lo = runStarts_[r], hi = runEnd;
        while (lo < hi) {
            const quint64 mid = lo + (hi - lo) / 2;
            if (below(time(mid)))
                lo = mid + 1;
            else
                hi = mid;
        }
        quint64 stop = lo;
        hi = runEnd;
        while (stop < hi) {
            const quint64 mid = stop + (hi - stop) / 2;
            if (above(time(mid)))
                hi = mid;
            else
                stop = mid + 1;
        }
        for (quint64 n = lo; n < stop; ++n) visit(*ring_[std::size_t(n % capacity)]);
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
    if (std::isnan(turnTime) || std::isnan(tolerance)) return out;
    std::lock_guard lock(lock_);
    const StoredGazeSample* best = nullptr;
    double bestDistance = 0;
    visitTurnTimes(
        [&](double t) { return t - turnTime < -tolerance; }, [&](double t) { return t - turnTime > tolerance; },
        [&](const StoredGazeSample& s) {
            if (!passes(s, filter)) return;
            if (rejected(s, filter)) {
                ++out.rejected;
                return;
            }
            // Strictly nearer wins; at equal distance the earlier turn time, then the older.
            const double distance = std::abs(s.turnTimeSec - turnTime);
            if (!best || distance < bestDistance || (distance == bestDistance && s.turnTimeSec < best->turnTimeSec)) {
                best = &s;
                bestDistance = distance;
            }
        });
    if (best) out.value = *best;
    return out;
}

GazeSampleStore::Counted<QList<StoredGazeSample>> GazeSampleStore::samples(double fromTurnTime, double throughTurnTime,
                                                                           const GazeSampleFilter& filter) const {
    Counted<QList<StoredGazeSample>> out;
    if (std::isnan(fromTurnTime) || std::isnan(throughTurnTime)) return out;
    std::lock_guard lock(lock_);
    visitTurnTimes([&](double t) { return t < fromTurnTime; }, [&](double t) { return t > throughTurnTime; },
                   [&](const StoredGazeSample& s) {
                       if (!passes(s, filter)) return;
                       if (rejected(s, filter)) {
                           ++out.rejected;
                           return;
                       }
                       out.value.append(s);
                   });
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
