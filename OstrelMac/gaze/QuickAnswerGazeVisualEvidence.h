#pragma once
// The one piece of visual evidence of a Quick Answer turn: the newest tracked gaze sample inside
// a window, the frame of that window captured closest to it, and the gaze-frame material that
// points at that frame with the gaze as its hint.

#include "backend/QuickAnswerAttentionEvidence.h"

#include <QHash>
#include <QList>
#include <optional>

namespace ostrel {

struct QuickAnswerGazeVisualEvidence {
    QuickAnswerGazeSample sample;
    QuickAnswerFrame frame;
    QuickAnswerAttentionMaterial material;

    // None when no tracked sample has a window point and a frame of its window that decodes.
    // Frames as close in time are chosen by frame id, so the choice never depends on the
    // order a map hands them out.
    static std::optional<QuickAnswerGazeVisualEvidence> make(const QList<QuickAnswerGazeSample>& samples,
                                                             const QHash<QString, QuickAnswerFrame>& framesByID);
};

} // namespace ostrel
