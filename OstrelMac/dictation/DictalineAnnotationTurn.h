#pragma once
// The spatial annotation timeline of one dictation turn, as far as the recording manager drives
// it: selection gestures open pending selections, committed materials become numbered
// annotations, deleted ones leave. Each applied event moves the projection's generation on, so
// a boundary captured against an older projection is recognised as stale. GUI thread (the
// recording manager applies events under its tap lock).

#include "dictation/DictalineAnnotationSeal.h"
#include "dictation/SelectionGestureToken.h"

#include <QList>
#include <QSet>
#include <QUuid>
#include <optional>
#include <variant>

namespace ostrel {

struct DictalineAnnotationEvent {
    struct SelectionBegan {
        SelectionGestureToken token;
        friend bool operator==(const SelectionBegan&, const SelectionBegan&) = default;
    };
    struct MaterialCommitted {
        SelectionGestureToken token;
        QUuid materialID;
        friend bool operator==(const MaterialCommitted&, const MaterialCommitted&) = default;
    };
    struct SelectionCancelled {
        SelectionGestureToken token;
        friend bool operator==(const SelectionCancelled&, const SelectionCancelled&) = default;
    };
    struct MaterialDeleted {
        QUuid materialID;
        friend bool operator==(const MaterialDeleted&, const MaterialDeleted&) = default;
    };
    std::variant<SelectionBegan, MaterialCommitted, SelectionCancelled, MaterialDeleted> value;

    static DictalineAnnotationEvent selectionBegan(SelectionGestureToken token) { return {SelectionBegan{token}}; }
    static DictalineAnnotationEvent materialCommitted(SelectionGestureToken token, QUuid materialID) {
        return {MaterialCommitted{token, materialID}};
    }
    static DictalineAnnotationEvent selectionCancelled(SelectionGestureToken token) {
        return {SelectionCancelled{token}};
    }
    static DictalineAnnotationEvent materialDeleted(QUuid materialID) { return {MaterialDeleted{materialID}}; }
    friend bool operator==(const DictalineAnnotationEvent&, const DictalineAnnotationEvent&) = default;
};

class DictalineAnnotationTurn {
public:
    struct Annotation {
        QUuid materialID;
        int ordinal = 0; // 1 for the first material annotated in the turn
        friend bool operator==(const Annotation&, const Annotation&) = default;
    };
    struct Projection {
        quint64 generation = 0;
        QList<Annotation> annotations; // one per live annotated material, in commit order
        QList<SelectionGestureToken> pendingSelections;
        bool contains(const QUuid& materialID) const;
    };

    DictalineAnnotationTurn() = default;
    DictalineAnnotationTurn(quint64 audioGeneration, double silenceThresholdSeconds)
        : audioGeneration_(audioGeneration), silenceThresholdSeconds_(silenceThresholdSeconds) {}

    quint64 audioGeneration() const { return audioGeneration_; }
    double silenceThresholdSeconds() const { return silenceThresholdSeconds_; }
    const Projection& projection() const { return projection_; }
    // False (nothing changes) when the event does not fit: a commit or cancel of a gesture that
    // is not pending, a second commit of one material, a deletion of a material not annotated.
    bool apply(const DictalineAnnotationEvent& event);

private:
    quint64 audioGeneration_ = 0;
    double silenceThresholdSeconds_ = 0;
    Projection projection_;
    int nextOrdinal_ = 1;
};

// What applying one event left: the projection the overlay draws and, for a seal, the seal.
struct DictalineAnnotationTransition {
    DictalineAnnotationTurn::Projection projection;
    std::optional<DictalineAnnotationSeal> seal;
};

} // namespace ostrel
