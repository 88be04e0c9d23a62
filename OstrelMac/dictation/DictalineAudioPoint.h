#pragma once
// Positions on a turn's accepted-audio time line, counted in frames of accepted audio of one
// audio generation (frame 0 is the first frame accepted in it).

#include <QtGlobal>

#include <compare>

namespace ostrel {

struct DictalineAudioPoint {
    qint64 frame = 0;

    constexpr DictalineAudioPoint() = default;
    constexpr DictalineAudioPoint(qint64 frame) : frame(frame) {}

    friend constexpr auto operator<=>(const DictalineAudioPoint&, const DictalineAudioPoint&) = default;
};

// Frames [start, end) of the accepted-audio time line; a stored range has start < end.
struct DictalineAudioRange {
    qint64 start = 0;
    qint64 end = 0;

    constexpr DictalineAudioPoint startPoint() const { return start; }
    constexpr DictalineAudioPoint endPoint() const { return end; }
    constexpr qint64 length() const { return end - start; }
    constexpr bool isEmpty() const { return end <= start; }
    friend constexpr bool operator==(const DictalineAudioRange&, const DictalineAudioRange&) = default;
};

} // namespace ostrel
