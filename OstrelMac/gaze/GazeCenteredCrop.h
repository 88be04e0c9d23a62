#pragma once
// A close-up of what was looked at: the part of a frame around the gaze point, 0.62 × 0.58 of
// the frame but at least 520 × 420 pixels (never more than the frame), shifted rather than
// shrunk near the edges, as JPEG, with the gaze point's place inside it.

#include "backend/QuickAnswerAttentionEvidence.h"
#include "runtime/Geometry.h"

#include <QByteArray>
#include <optional>

namespace ostrel {

struct GazeCenteredCrop {
    QByteArray jpeg;
    CGPoint gazeInCrop; // normalised to the crop's width and height
};

// None when the centre is outside [0, 1] or not finite, or the frame's image does not decode.
std::optional<GazeCenteredCrop> makeGazeCenteredCropJPEG(const QuickAnswerFrame& frame, CGPoint center,
                                                         CGSize sizeFraction = {0.62, 0.58},
                                                         CGSize minimumSize = {520, 420});

} // namespace ostrel
