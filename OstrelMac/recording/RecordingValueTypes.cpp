#include "recording/RecordingValueTypes.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

double materialOffset(const QDateTime& at, const std::optional<QDateTime>& recordingStart) {
    if (!recordingStart || !recordingStart->isValid() || !at.isValid()) return 0;
    const double seconds = double(recordingStart->msecsTo(at)) / 1000.0;
    return std::max(0.0, seconds);
}

AudioDiagnosticsSnapshot AudioDiagnosticsSnapshot::make(const std::optional<QString>& inputDevice, double sampleRate,
                                                        int channelCount, double durationSec, float rmsMax) {
    AudioDiagnosticsSnapshot s;
    s.inputDevice = inputDevice.value_or(QStringLiteral("unknown"));
    s.sampleRate = std::isfinite(sampleRate) ? qint64(std::llround(sampleRate)) : 0;
    s.channelCount = channelCount;
    s.durationSec = std::isfinite(durationSec) ? std::max(0.0, durationSec) : 0;
    s.rmsMax = double(rmsMax);
    const float normalized = std::min(rmsMax * 8.0f, 1.0f);
    s.rmsMaxNormalized = double(normalized);
    s.isNearSilent = double(normalized) < 0.22;
    return s;
}

} // namespace ostrel
