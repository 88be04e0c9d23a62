#pragma once
// Silences the speech of deleted annotation materials in the audio of a sealed dictation turn
// before it is transcribed, and checks again whether speech is left. Masking works on copies:
// the recording's own buffers are never written. Inconsistent input (a negative total, an
// inverted range, frames that do not add up to the total, buffers of another format or rate,
// samples that are not finite) is never repaired: the audio then cannot be masked safely and
// the answer is nothing.
//
//   auto masked = maskExcludedAudio(chunks, seal.excludedAudioRanges, seal.finalAudioOffset.frame);
//   if (masked && maskedAudioContainsSpeech(masked->buffers, masked->maxRMS)) wav =
//   makeTranscriptionWAV(masked->buffers);

#include "dictation/DictalineAudioPoint.h"
#include "platform/Devices.h"

#include <QList>

#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

using DictalinePCMBuffers = std::vector<std::shared_ptr<const AudioBuffer>>;

struct DictalineMaskedAudio {
    DictalinePCMBuffers buffers;       // the input itself when there was nothing to mask
    QList<DictalineAudioRange> ranges; // the normalised ranges that were silenced
    float maxRMS = 0;                  // the largest channel RMS of `buffers`
};

std::optional<DictalineMaskedAudio> maskExcludedAudio(const DictalinePCMBuffers& buffers,
                                                      const QList<DictalineAudioRange>& excludedRanges,
                                                      qint64 totalFrames);
// The release speech check of the recording manager, on the masked audio.
bool maskedAudioContainsSpeech(const DictalinePCMBuffers& buffers, float maxRMS);
// Clipped to [0, total), empty ones dropped, sorted, touching and overlapping ones merged.
QList<DictalineAudioRange> normalizedExcludedRanges(const QList<DictalineAudioRange>& ranges, qint64 totalFrames);
// Nothing unless every buffer is non-interleaved float with channels, channel data and one
// sample rate (within 0.001 Hz), and the sum fits.
std::optional<qint64> totalFrameCount(const DictalinePCMBuffers& buffers);
std::optional<std::shared_ptr<AudioBuffer>> copyPCMBuffer(const AudioBuffer& buffer);
// Nothing when a buffer lacks channel data or a sample is not finite.
std::optional<float> peakChannelRMS(const DictalinePCMBuffers& buffers);

} // namespace ostrel
