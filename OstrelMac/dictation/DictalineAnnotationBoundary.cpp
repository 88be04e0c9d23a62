#include "dictation/DictalineAnnotationBoundary.h"

namespace ostrel {

DictalineScheduledAnnotationBoundary::Outcome DictalineScheduledAnnotationBoundary::resolve(
    DictalineAudioPoint point, std::optional<quint64> turnGeneration,
    const std::function<bool(const DictalineAnnotationEvent&, DictalineAudioPoint)>& apply) const {
    if (!turnGeneration || *turnGeneration != audioGeneration) return Outcome::dropped;
    if (admission && !admission(point)) {
        if (completion) completion(false);
        return Outcome::refused;
    }
    const bool applied = action && apply(action(point), point);
    if (applied && afterApply) afterApply();
    if (completion) completion(applied);
    return applied ? Outcome::applied : Outcome::notApplied;
}

} // namespace ostrel
