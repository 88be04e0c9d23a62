#pragma once
// The microphone level shown as 13 bars. The recording tap writes the latest level (already a
// display level in [0, 1]) from its audio thread under the monitor's own lock (always taken
// after the tap's lock); a 1/30 s tick on the injected clock samples it on the GUI thread into
// a scrolling history, oldest bar first, and publishes it with a small jitter so the bars keep
// moving at a steady level.

#include "runtime/Clock.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QList>
#include <mutex>

namespace ostrel {

class AudioLevelMonitor : public ObservableObject {
    Q_OBJECT
public:
    static constexpr int barCount = 13;
    static constexpr double jitter = 0.05;

    explicit AudioLevelMonitor(QObject* parent = nullptr);
    ~AudioLevelMonitor() override;
    static AudioLevelMonitor& shared();

    // Any thread.
    void setLatestRMS(float level);
    float latestRMS() const;

    // GUI thread. start() schedules the level tick; stop() ends it, zeroes the level and the bars.
    void start();
    void stop();
    bool isRunning() const { return running_; }
    // Whether the monitor runs its own microphone tap (false while a recording's tap feeds it).
    bool ownsTap() const { return ownsTap_; }
    void setOwnsTap(bool owns) { ownsTap_ = owns; }

    Published<QList<float>> levels{this, QList<float>(barCount, 0.0f)};

private:
    void tick();

    void publish(QList<float> bars);

    mutable std::mutex mutex_;
    float latestRMS_ = 0;                                 // guarded by mutex_
    QList<float> history_ = QList<float>(barCount, 0.0f); // GUI thread
    TimerHandle timer_;
    bool running_ = false;
    bool ownsTap_ = false;
};

} // namespace ostrel
