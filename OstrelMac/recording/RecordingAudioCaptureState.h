#pragma once
// The audio engine of a recording and its health watchdog: a route that stays silent for the
// delay after its first buffer, or sends no buffer at all within the first-buffer limit, is
// rebuilt once, at most once per cool-down. The delay counts from the first buffer because an
// audio server can take seconds to start a working input; the limit counts from the ask for the
// start, since the server may hold the start itself up for as long as it likes.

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
    static constexpr double audioFirstBufferTimeout = 3.0;
    // While no buffer has come, how often the watchdog looks for the first one.
    static constexpr double audioFirstBufferPollInterval = 0.1;
    Clock::Duration audioEngineStartedAt{}; // uptime of the ask for the start the watchdog watches
    // Raised by every start asked and every engine swap: the outcome of another start is stale.
    quint64 audioEngineStartAttempt = 0;
    // The current engine's start was asked and its outcome has not come.
    bool audioEngineStartPending = false;
    static constexpr float audioDeadRouteRMSThreshold = 0.000001f;
    double lastAudioEngineRebuildAt = 0; // uptime seconds
    static constexpr double audioEngineRebuildCooldown = 1.0;
};

} // namespace ostrel
