#pragma once
// Positions on a turn's accepted-audio time line, counted in frames of accepted audio.

#include <QtGlobal>

namespace ostrel {

struct DictalineAudioPoint {
    qint64 frame = 0;
    friend bool operator==(const DictalineAudioPoint&, const DictalineAudioPoint&) = default;
};

// Frames [start, end) of the accepted-audio time line.
struct DictalineAudioRange {
    qint64 start = 0;
    qint64 end = 0;

    bool isEmpty() const { return end <= start; }
    friend bool operator==(const DictalineAudioRange&, const DictalineAudioRange&) = default;
};

} // namespace ostrel
