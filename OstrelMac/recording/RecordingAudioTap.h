#pragma once
// The microphone tap: the state the audio thread shares with the GUI thread, the lock that owns
// it, and the per-buffer work done on the audio thread.

#include "backend/DictalineDeixisTransporting.h"
#include "dictation/DictalineAudioPoint.h"
#include "platform/Devices.h"
#include "runtime/Clock.h"

#include <QSet>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel {

class AudioLevelMonitor;

// One accepted microphone buffer, owned; chunks are shared, never copied, on their way out.
using RecordingAudioChunk = std::shared_ptr<const AudioBuffer>;

// State the microphone tap (audio thread) shares with the GUI thread; only under its lock.
struct AudioTapState {
    using SpeechSink =
        std::function<void(const RecordingAudioChunk& buffer, quint64 generation, DictalineAudioRange range)>;
    using LevelSink = std::function<void(float level)>;

    struct DictalineAnnotationClosingBoundary {
        quint64 generation = 0;
        DictalineAudioPoint point;
        QSet<QUuid> allowedSelectionTokens;
        QSet<QUuid> allowedScreenshotLeaseIDs;
    };

    quint64 generation = 0;
    std::vector<RecordingAudioChunk> chunks;
    Clock::Duration firstChunkUptime{}; // when the first of `chunks` arrived (while there is one)
    double acceptedAudioDuration = 0;   // seconds
    qint64 acceptedAudioFrameCount = 0;
    std::vector<double> channelSquareSums;
    qint64 channelFrameCount = 0;
    float maxObservedRMS = 0;
    SpeechSink dictalineSpeechSink;
    std::optional<DictalineAnnotationClosingBoundary> dictalineAnnotationClosingBoundary;
    LevelSink audioLevelSink; // replaces the shared level monitor when set
    std::shared_ptr<DictalineDeixisTransporting> deixisSink;

    // A new generation with no accepted audio, no speech sink and no closing boundary; the
    // pointing transport is handed back for the caller to cancel after the lock.
    std::shared_ptr<DictalineDeixisTransporting> startEmptyTimeline();
};

// The lock that owns the tap state. Shared with the tap's callback, which holds it weakly:
// a buffer arriving after the manager is gone changes nothing.
class AudioTapLock {
public:
    AudioTapLock(Clock& clock, AudioLevelMonitor* levelMonitor) : clock_(clock), levelMonitor_(levelMonitor) {}

    template <class F>
    auto withLock(F&& f) {
        std::lock_guard lock(mutex_);
        return f(state_);
    }

    // The audio thread's work for one buffer of the tap installed under `generation`: an owned
    // copy, its levels (computed before the lock), the bookkeeping and the speech sink under
    // the lock, the level after it (the monitor's lock comes second), the pointing transport
    // outside it.
    void handleTapBuffer(const AudioBuffer& buffer, quint64 generation);

    // Per-buffer measurements, computed outside the lock.
    static std::vector<float> channelRMS(const AudioBuffer& buffer);
    struct ChannelSquareSums {
        std::vector<double> sums;
        qint64 frameCount = 0;
    };
    static std::optional<ChannelSquareSums> channelSquareSums(const AudioBuffer& buffer);
    // An owned copy of the buffer's samples; none without sample data.
    static std::optional<AudioBuffer> copyPCMBuffer(const AudioBuffer& buffer);

private:
    std::mutex mutex_;
    AudioTapState state_;
    Clock& clock_;
    AudioLevelMonitor* levelMonitor_;
};

} // namespace ostrel
