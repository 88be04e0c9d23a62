#pragma once
// The gaze companion link as far as dictation delivery needs it: the samples it received (kept
// in one ring for the process), the listeners told of each on the GUI thread, the owners that
// hold its stream, and the display the gaze is bound to. No companion process is spoken to here
// yet: samples come in through receive().

#include "platform/WindowServer.h"

#include <QHash>
#include <QString>
#include <QUuid>
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace ostrel {

struct StoredGazeSample {
    CGPoint screenNorm;               // normalised on the gaze display, origin top left
    std::optional<double> accuracyPx; // pixels
    quint64 receivedAtUptime = 0;     // nanoseconds of monotonic uptime
    quint64 generation = 0;           // stream generation
    bool isTracking = false;
};

enum class GazeStreamOwner { dictalineDelivery, dictalineCapture, quickAnswer, testGaze };

class GazeSampleStore {
public:
    static constexpr int capacity = 512;

    struct Filter {
        std::optional<quint64> generation;
        std::optional<quint64> earliest; // inclusive
        std::optional<quint64> latest;   // inclusive
    };

    static GazeSampleStore& shared();

    void store(const StoredGazeSample& sample);
    void clear();
    // Tracking samples passing the filter, oldest first, counted up to `limit`.
    int countSamples(const Filter& filter, int limit) const;
    std::optional<quint64> latestTrackingSample() const;
    // Tracking samples passing the filter, oldest first.
    QList<StoredGazeSample> trackingSamples(const Filter& filter) const;

private:
    template <typename Visit>
    void walk(Visit visit) const; // oldest to newest, under the lock

    mutable std::mutex lock_;
    std::array<std::optional<StoredGazeSample>, capacity> ring_{};
    int head_ = 0;
    int count_ = 0;
};

class GazeSidecarClient {
public:
    using Listener = std::function<void(const StoredGazeSample&)>;

    static GazeSidecarClient& shared();

    void addListener(const QUuid& id, Listener listener) { listeners_.insert(id, std::move(listener)); }
    void removeListener(const QUuid& id) { listeners_.remove(id); }
    bool hasListener(const QUuid& id) const { return listeners_.contains(id); }

    void acquireStream(GazeStreamOwner owner) { owners_.insert(owner); }
    void releaseStream(GazeStreamOwner owner) { owners_.erase(owner); }
    bool isStreaming() const { return !owners_.empty(); }
    const std::set<GazeStreamOwner>& streamOwners() const { return owners_; }

    QString lastStatus() const { return lastStatus_; }
    void setLastStatus(QString status) { lastStatus_ = std::move(status); }

    // A sample from the companion: stored, then every listener is told (GUI thread).
    void receive(const StoredGazeSample& sample);

private:
    QHash<QUuid, Listener> listeners_;
    std::set<GazeStreamOwner> owners_;
    QString lastStatus_ = QStringLiteral("disconnected");
};

// The screen "gaze.display.binding" names ("auto", "main", "builtIn", "external", "display:<n>"),
// else the main screen; none without screens.
std::optional<Screen> resolveGazeDisplayScreen(const QString& binding);

} // namespace ostrel
