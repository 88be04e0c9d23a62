#include "dictation/DictalineAnnotationTurn.h"

#include <algorithm>

namespace ostrel {

bool DictalineAnnotationTurn::Projection::contains(const QUuid& materialID) const {
    return std::any_of(annotations.begin(), annotations.end(),
                       [&](const Annotation& a) { return a.materialID == materialID; });
}

bool DictalineAnnotationTurn::apply(const DictalineAnnotationEvent& event) {
    using E = DictalineAnnotationEvent;
    QList<SelectionGestureToken>& pending = projection_.pendingSelections;
    const bool applied = std::visit(
        [&](const auto& e) -> bool {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::SelectionBegan>) {
                if (pending.contains(e.token)) return false;
                pending.append(e.token);
                return true;
            } else if constexpr (std::is_same_v<T, E::MaterialCommitted>) {
                if (!pending.contains(e.token) || projection_.contains(e.materialID)) return false;
                pending.removeOne(e.token);
                projection_.annotations.append({e.materialID, nextOrdinal_++});
                return true;
            } else if constexpr (std::is_same_v<T, E::SelectionCancelled>) {
                return pending.removeOne(e.token);
            } else {
                return projection_.annotations.removeIf(
                           [&](const Annotation& a) { return a.materialID == e.materialID; }) > 0;
            }
        },
        event.value);
    if (applied) ++projection_.generation;
    return applied;
}

} // namespace ostrel
