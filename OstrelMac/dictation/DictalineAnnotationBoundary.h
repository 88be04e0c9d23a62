#pragma once
// One boundary of a turn's annotation timeline, waiting in the streaming speech adapter until
// every slice of audio before its point has been classified; then it is resolved at that point
// on the GUI thread. What it needs is carried as functions: an optional admission check, the
// action to apply, an optional completion told whether the action took effect, and an optional
// hook run only after an action that took effect.
//
// The completion runs on every outcome the boundary reaches, refused admissions included, so
// whoever waits on it (a pending screenshot, a count of open boundaries) is always released.
// A boundary of another audio generation than the turn's is dropped: nothing runs at all.

#include "dictation/DictalineAnnotationTurn.h"
#include "dictation/DictalineAudioPoint.h"

#include <functional>
#include <optional>

namespace ostrel {

struct DictalineScheduledAnnotationBoundary {
    enum class Outcome { dropped, refused, applied, notApplied };

    quint64 audioGeneration = 0; // the turn's when the boundary was scheduled
    std::function<bool(DictalineAudioPoint)> admission;
    std::function<DictalineAnnotationEvent(DictalineAudioPoint)> action;
    std::function<void(bool applied)> completion;
    std::function<void()> afterApply;

    // `turnGeneration` is the live turn's audio generation (none: no turn, or annotation is off
    // for the turn); `apply` applies the built action at the point and tells whether it took
    // effect.
    Outcome resolve(DictalineAudioPoint point, std::optional<quint64> turnGeneration,
                    const std::function<bool(const DictalineAnnotationEvent&, DictalineAudioPoint)>& apply) const;
};

} // namespace ostrel
