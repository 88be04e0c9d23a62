#include "promptbuilder/AudioLevelMonitor.h"

#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"

#include <QPointer>
#include <QRandomGenerator>
#include <algorithm>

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
    // Never two ticks side by side.
    timer_.cancel();
    running_ = true;
    QPointer<AudioLevelMonitor> self(this);
    timer_ = Clock::shared().every(std::chrono::nanoseconds(1'000'000'000 / 30), this, [self] {
        if (self) self->tick();
    });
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
    // Queued after any earlier tick's bars, so a stopped monitor ends with zero bars.
    publish(QList<float>(barCount, 0.0f));
}

void AudioLevelMonitor::tick() {
    float latest = 0;
    {
        std::lock_guard lock(mutex_);
        latest = latestRMS_;
    }
    history_.removeFirst();
    history_.append(latest);
    QList<float> bars;
    bars.reserve(barCount);
    QRandomGenerator* random = QRandomGenerator::global();
    for (float level : history_) {
        const double noise = -jitter + 2 * jitter * random->generateDouble();
        bars.append(float(std::clamp(double(level) + noise, 0.0, 1.0)));
    }
    publish(std::move(bars));
}

void AudioLevelMonitor::publish(QList<float> bars) {
    QPointer<AudioLevelMonitor> self(this);
    auto apply = [self, bars = std::move(bars)] {
        if (self) self->levels.set(bars);
    };
    auto main = Executor::main();
    if (!main || !main->post(apply)) apply();
}

} // namespace ostrel
