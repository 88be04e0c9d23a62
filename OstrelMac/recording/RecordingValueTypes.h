#pragma once
// Small values a recording turn passes around: the practice box's result and status, what is
// known of the microphone at the end of a recording, the scene prefetch inputs, and the offset of
// a material on the recording's time line.

#include "backend/DLMaterial.h"
#include "delivery/PracticeTranscript.h"
#include "foundation/RecordingMode.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

// Seconds from the recording's start to `at`; 0 without a start or when `at` lies before it.
double materialOffset(const QDateTime& at, const std::optional<QDateTime>& recordingStart);

// The microphone and the loudest buffer of one recording, for the report of a silent or empty one.
struct AudioDiagnosticsSnapshot {
    QString inputDevice; // "unknown" without a default input device
    qint64 sampleRate = 0;
    qint64 channelCount = 0;
    double durationSec = 0;
    double rmsMax = 0;
    double rmsMaxNormalized = 0;
    bool isNearSilent = true;

    // The normalised level is formed in single precision and compared with 0.22 in double, so a
    // product that rounds to 0.22f still counts as near silent.
    static AudioDiagnosticsSnapshot make(const std::optional<QString>& inputDevice, double sampleRate, int channelCount,
                                         double durationSec, float rmsMax);

    friend bool operator==(const AudioDiagnosticsSnapshot&, const AudioDiagnosticsSnapshot&) = default;
};

namespace DictalineSceneCapture {
// What the scene prefetch sends besides the context.
struct SceneInputs {
    std::optional<QString> screenOcrText;
    std::optional<QString> selectedText;

    friend bool operator==(const SceneInputs&, const SceneInputs&) = default;
};
} // namespace DictalineSceneCapture

} // namespace ostrel
