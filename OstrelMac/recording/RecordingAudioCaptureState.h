#pragma once
// The audio engine of a recording and its health watchdog: a route that delivers no audio within
// the delay is rebuilt once, at most once per cool-down.

#include "platform/Devices.h"
#include "runtime/Clock.h"

#include <memory>
#include <optional>

namespace ostrel {

struct RecordingAudioCaptureState {
    std::unique_ptr<AudioEngine> audioEngine;
    std::optional<TimerHandle> audioHealthWatchdog;
    bool audioWatchdogRetried = false;
    static constexpr double audioHealthWatchdogDelay = 0.8;
    static constexpr float audioDeadRouteRMSThreshold = 0.000001f;
    double lastAudioEngineRebuildAt = 0; // uptime seconds
    static constexpr double audioEngineRebuildCooldown = 1.0;
};

} // namespace ostrel
