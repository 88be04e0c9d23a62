#include "promptbuilder/AudioLevelMonitor.h"

#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

namespace ostrel {

AudioLevelMonitor::AudioLevelMonitor(QObject* parent) : ObservableObject(parent) {}

AudioLevelMonitor::~AudioLevelMonitor() { timer_.cancel(); }

AudioLevelMonitor& AudioLevelMonitor::shared() { return ServiceRegistry::instance().resolve<AudioLevelMonitor>(); }

void AudioLevelMonitor::setLatestRMS(float level) {
    std::lock_guard lock(mutex_);
    latestRMS_ = level;
}

float AudioLevelMonitor::latestRMS() const {
    std::lock_guard lock(mutex_);
    return latestRMS_;
}

void AudioLevelMonitor::start() {
    assertMainThread();
    timer_.cancel();
    running_ = true;
    timer_ = Clock::shared().every(std::chrono::nanoseconds(1'000'000'000 / 30), this, [this] { tick(); });
}

void AudioLevelMonitor::stop() {
    assertMainThread();
    timer_.cancel();
    running_ = false;
    ownsTap_ = false;
    {
        std::lock_guard lock(mutex_);
        latestRMS_ = 0;
        history_ = QList<float>(barCount, 0.0f);
    }
    auto main = Executor::main();
    QPointer<AudioLevelMonitor> self(this);
    auto refresh = [self] {
        if (!self) return;
        std::unique_lock lock(self->mutex_);
        const QList<float> bars = self->history_;
        lock.unlock();
        self->levels.set(bars);
    };
    if (!main || !main->post(refresh)) refresh();
}

void AudioLevelMonitor::tick() {
    QList<float> bars;
    {
        std::lock_guard lock(mutex_);
        history_.removeFirst();
        history_.append(latestRMS_);
        bars = history_;
    }
    levels.set(bars);
}

} // namespace ostrel
