#pragma once
// The recorded buffers as the WAV a transcription request uploads: mono, 16000 Hz, signed 16-bit.

#include "platform/Devices.h"

#include <QByteArray>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

// Channels are averaged and the rate converted buffer by buffer, straight into the WAV's bytes, so
// a long recording is copied once on its way. A change of input format between buffers starts a
// new converter. None when no buffer holds a frame (or none can be converted).
std::optional<QByteArray> makeTranscriptionWAV(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers);

} // namespace ostrel
