#pragma once
// The audio every transcription request carries: the turn's recorded buffers as one channel at
// 16 kHz, and that signal as a 16-bit PCM WAV file.
//
//   std::optional<QByteArray> wav = makeTranscriptionWAV(chunks);  // nullopt: nothing to send

#include "platform/Devices.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ostrel {

inline constexpr double kTranscriptionSampleRate = 16000;

// The buffers as mono samples at 16 kHz. Channels are averaged; each run of consecutive buffers
// of one rate is resampled linearly from that rate (an input-device change mid-recording leaves
// buffers of two rates). Buffers without frames, without channel data, or with a rate that is
// not positive and finite add nothing, as do null entries.
std::vector<float> transcriptionSamples(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers);

// True when every channel the format names has `frameLength` samples (channel data shorter
// than that is treated as missing, never read past).
bool hasFloatChannelData(const AudioBuffer& buffer);

// Appends the buffer's frames as one channel: channel 0 as it is, or the channels averaged
// frame by frame. The buffer must have its channel data.
void appendMonoSamples(const AudioBuffer& buffer, std::vector<float>& out);

// `samples` at `sourceRate`, linearly resampled to 16 kHz; unchanged within 1 Hz of it.
std::vector<float> resampleTo16k(std::span<const float> samples, double sourceRate);

// 16 kHz samples as the 44-byte-header WAV file; nullopt when the data would not fit its
// 32-bit size field.
std::optional<QByteArray> encodeTranscriptionWAV(std::span<const float> samples);

// The turn's WAV: nullopt when the buffers give no audio at all. A recording too short to keep
// one sample after resampling still gives a valid file with no samples.
std::optional<QByteArray> makeTranscriptionWAV(const std::vector<std::shared_ptr<const AudioBuffer>>& buffers);

} // namespace ostrel
