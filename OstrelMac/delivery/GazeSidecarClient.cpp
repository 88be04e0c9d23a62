#include "delivery/GazeSidecarClient.h"

#include "platform/Platform.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <mutex>

namespace ostrel {

GazeSampleStore& GazeSampleStore::shared() { return ServiceRegistry::instance().resolve<GazeSampleStore>(); }

void GazeSampleStore::store(const StoredGazeSample& sample) {
    std::lock_guard lock(lock_);
    ring_[std::size_t(head_)] = sample;
    head_ = (head_ + 1) % capacity;
    count_ = std::min(count_ + 1, capacity);
}

void GazeSampleStore::clear() {
    std::lock_guard lock(lock_);
    ring_.fill(std::nullopt);
    head_ = count_ = 0;
}

template <typename Visit>
void GazeSampleStore::walk(Visit visit) const {
    std::lock_guard lock(lock_);
    const int oldest = (head_ - count_ + capacity) % capacity;
    for (int i = 0; i < count_; ++i) {
        const auto& slot = ring_[std::size_t((oldest + i) % capacity)];
        if (slot && !visit(*slot)) return;
    }
}

namespace {

bool passes(const StoredGazeSample& s, const GazeSampleStore::Filter& f) {
    if (!s.isTracking) return false;
    if (f.generation && s.generation != *f.generation) return false;
    if (f.earliest && s.receivedAtUptime < *f.earliest) return false;
    if (f.latest && s.receivedAtUptime > *f.latest) return false;
    return true;
}

} // namespace

int GazeSampleStore::countSamples(const Filter& filter, int limit) const {
    if (limit < 1) return 0;
    int count = 0;
    walk([&](const StoredGazeSample& s) {
        if (passes(s, filter)) ++count;
        return count < limit;
    });
    return count;
}

std::optional<quint64> GazeSampleStore::latestTrackingSample() const {
    std::optional<quint64> latest;
    walk([&](const StoredGazeSample& s) {
        if (s.isTracking) latest = s.receivedAtUptime;
        return true;
    });
    return latest;
}

QList<StoredGazeSample> GazeSampleStore::trackingSamples(const Filter& filter) const {
    QList<StoredGazeSample> out;
    walk([&](const StoredGazeSample& s) {
        if (passes(s, filter)) out.append(s);
        return true;
    });
    return out;
}

GazeSidecarClient& GazeSidecarClient::shared() { return ServiceRegistry::instance().resolve<GazeSidecarClient>(); }

void GazeSidecarClient::receive(const StoredGazeSample& sample) {
    assertMainThread();
    GazeSampleStore::shared().store(sample);
    // A listener may remove itself or another while it is told.
    const auto listeners = listeners_;
    for (auto it = listeners.cbegin(); it != listeners.cend(); ++it)
        if (listeners_.contains(it.key())) it.value()(sample);
}

std::optional<Screen> resolveGazeDisplayScreen(const QString& binding) {
    const WindowServer& server = Platform::shared().windowServer();
    const QList<Screen> screens = server.screens();
    if (screens.isEmpty()) return std::nullopt;
    if (binding.startsWith(QLatin1String("display:"))) {
        bool ok = false;
        const quint32 number = binding.mid(8).toUInt(&ok);
        for (const Screen& s : screens)
            if (ok && s.number == number) return s;
    }
    return server.mainScreen();
}

} // namespace ostrel
