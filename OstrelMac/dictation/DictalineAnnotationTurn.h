#pragma once
// The spatial annotation bookkeeping of one dictation turn: a value state machine fed with
// selection gestures, committed and deleted materials, classified slices of accepted audio,
// timeline resets, the seal and cancellation. It ties each material to the stretches of speech
// spoken while it was the subject, and answers every event with the projection the overlay
// draws and, once, the seal. No timers, queues or locks: the owner serialises every call.
//
//   DictalineAnnotationTurn turn(1.2, tapGeneration);
//   turn.apply(DictalineAnnotationEvent::selectionBegan(token, point));
//   turn.apply(DictalineAnnotationEvent::acceptedPCM(generation, range, 48000, true));
//   turn.apply(DictalineAnnotationEvent::materialCommitted(token, materialID, point));
//   const auto sealed = turn.apply(DictalineAnnotationEvent::seal(point)).seal;
//
// An event that carries a point takes effect only when the point is the turn's audio cursor
// (every earlier slice has been applied); one that does not fit the state changes nothing.

#include "dictation/DictalineAnnotationSeal.h"
#include "dictation/DictalineAudioPoint.h"
#include "dictation/SelectionGestureToken.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>
#include <optional>
#include <variant>

namespace ostrel {

enum class DictalineAnnotationTurnPhase { active, sealed, cancelled };
enum class DictalineAnnotationDisplayState { active, frozen };

struct DictalineAnnotationEvent {
    // Without a point (`at` absent) an event applies at the turn's cursor: for callers that do
    // not yet place their boundaries in the audio.
    struct SelectionBegan {
        QUuid token;
        std::optional<DictalineAudioPoint> at;
        friend bool operator==(const SelectionBegan&, const SelectionBegan&) = default;
    };
    struct MaterialCommitted {
        QUuid token;
        QUuid materialID;
        std::optional<DictalineAudioPoint> at;
        friend bool operator==(const MaterialCommitted&, const MaterialCommitted&) = default;
    };
    struct SelectionCancelled {
        QUuid token;
        std::optional<DictalineAudioPoint> at;
        friend bool operator==(const SelectionCancelled&, const SelectionCancelled&) = default;
    };
    struct AcceptedPCM {
        quint64 generation = 0;
        DictalineAudioRange range;
        double sampleRate = 0;
        bool isSpeech = false;
        friend bool operator==(const AcceptedPCM&, const AcceptedPCM&) = default;
    };
    struct MaterialDeleted {
        QUuid materialID;
        DictalineAudioPoint at; // carried, not used
        friend bool operator==(const MaterialDeleted&, const MaterialDeleted&) = default;
    };
    struct AudioTimelineReset {
        quint64 generation = 0;
        friend bool operator==(const AudioTimelineReset&, const AudioTimelineReset&) = default;
    };
    struct Seal {
        DictalineAudioPoint at;
        friend bool operator==(const Seal&, const Seal&) = default;
    };
    struct Cancel {
        friend bool operator==(const Cancel&, const Cancel&) = default;
    };

    std::variant<SelectionBegan, MaterialCommitted, SelectionCancelled, AcceptedPCM, MaterialDeleted,
                 AudioTimelineReset, Seal, Cancel>
        value;

    static DictalineAnnotationEvent selectionBegan(QUuid token, DictalineAudioPoint at) {
        return {SelectionBegan{token, at}};
    }
    static DictalineAnnotationEvent materialCommitted(QUuid token, QUuid materialID, DictalineAudioPoint at) {
        return {MaterialCommitted{token, materialID, at}};
    }
    static DictalineAnnotationEvent selectionCancelled(QUuid token, DictalineAudioPoint at) {
        return {SelectionCancelled{token, at}};
    }
    static DictalineAnnotationEvent acceptedPCM(quint64 generation, DictalineAudioRange range, double sampleRate,
                                                bool isSpeech) {
        return {AcceptedPCM{generation, range, sampleRate, isSpeech}};
    }
    static DictalineAnnotationEvent materialDeleted(QUuid materialID, DictalineAudioPoint at = {}) {
        return {MaterialDeleted{materialID, at}};
    }
    static DictalineAnnotationEvent audioTimelineReset(quint64 generation) { return {AudioTimelineReset{generation}}; }
    static DictalineAnnotationEvent seal(DictalineAudioPoint at) { return {Seal{at}}; }
    static DictalineAnnotationEvent cancel() { return {Cancel{}}; }

    // At the turn's cursor.
    static DictalineAnnotationEvent selectionBegan(SelectionGestureToken token) {
        return {SelectionBegan{token.rawValue, std::nullopt}};
    }
    static DictalineAnnotationEvent materialCommitted(SelectionGestureToken token, QUuid materialID) {
        return {MaterialCommitted{token.rawValue, materialID, std::nullopt}};
    }
    static DictalineAnnotationEvent selectionCancelled(SelectionGestureToken token) {
        return {SelectionCancelled{token.rawValue, std::nullopt}};
    }

    friend bool operator==(const DictalineAnnotationEvent&, const DictalineAnnotationEvent&) = default;
};

struct DictalineAnnotationProjectionItem {
    QUuid materialID;
    int ordinal = 0;
    DictalineAnnotationDisplayState displayState = DictalineAnnotationDisplayState::frozen;
    QList<DictalineAudioRange> speechRanges;

    friend bool operator==(const DictalineAnnotationProjectionItem&,
                           const DictalineAnnotationProjectionItem&) = default;
};

struct DictalineAnnotationProjection {
    DictalineAnnotationTurnPhase phase = DictalineAnnotationTurnPhase::active;
    quint64 audioGeneration = 0;
    DictalineAudioPoint currentAudioOffset;
    std::optional<QUuid> pendingSelectionToken;           // none once the pending selection detached
    QList<DictalineAnnotationProjectionItem> annotations; // live materials, in commit order
    QList<DictalineAudioRange> globalSpeechRanges;
    // Moves on with every event that changes the turn: something read from an older projection
    // is stale.
    quint64 generation = 0;

    bool contains(const QUuid& materialID) const;
    friend bool operator==(const DictalineAnnotationProjection&, const DictalineAnnotationProjection&) = default;
};

// What applying one event left.
struct DictalineAnnotationTransition {
    DictalineAnnotationProjection projection;
    std::optional<DictalineAnnotationSeal> seal; // only in the answer to the seal that sealed the turn
    bool applied = false;                        // false: the event did not fit and changed nothing

    operator bool() const { return applied; }
};

class DictalineAnnotationTurn {
public:
    // A turn that follows no audio yet (generation 0) and freezes at the first silence.
    DictalineAnnotationTurn() = default;
    DictalineAnnotationTurn(double silenceThreshold, quint64 audioGeneration)
        : silenceThreshold_(silenceThreshold), audioGeneration_(audioGeneration) {}
    // The order is (threshold, generation); the other one is refused at compile time.
    DictalineAnnotationTurn(quint64, double) = delete;

    double silenceThreshold() const { return silenceThreshold_; }
    DictalineAnnotationTurnPhase phase() const { return phase_; }
    quint64 audioGeneration() const { return audioGeneration_; }
    const std::optional<DictalineAnnotationSeal>& sealedSnapshot() const { return sealedSnapshot_; }

    DictalineAnnotationTransition apply(const DictalineAnnotationEvent& event);
    DictalineAnnotationProjection projection() const;
    // Recorded and not deleted.
    bool isLiveMaterial(const QUuid& materialID) const;

private:
    struct PendingSelection {
        QUuid token;
        DictalineAudioPoint beganAt;
        std::optional<DictalineAudioPoint> backfillGlobalEpochStart;
        QList<DictalineAudioRange> speechRanges;
        bool isDetached = false;
    };
    struct AnnotationRecord {
        QUuid materialID;
        int ordinal = 0;
        QList<DictalineAudioRange> speechRanges;
        bool isDeleted = false;
    };

    bool acceptPCM(const DictalineAnnotationEvent::AcceptedPCM& e);
    bool beginSelection(const QUuid& token, DictalineAudioPoint at);
    bool commitMaterial(const QUuid& token, const QUuid& materialID, DictalineAudioPoint at);
    bool cancelSelection(const QUuid& token, DictalineAudioPoint at);
    bool deleteMaterial(const QUuid& materialID);
    bool resetTimeline(quint64 generation);
    std::optional<DictalineAnnotationSeal> sealAt(DictalineAudioPoint at);
    void cancelTurn();

    bool silenceLongEnough(DictalineAudioPoint at) const;
    void abandonPendingSelection();
    void attribute(const DictalineAudioRange& range);
    void detachRule(DictalineAudioPoint at);
    void epochCloseRule(DictalineAudioPoint at);
    QList<DictalineAudioRange> takeBackfill(DictalineAudioPoint from);

    double silenceThreshold_ = 0; // seconds
    DictalineAnnotationTurnPhase phase_ = DictalineAnnotationTurnPhase::active;
    quint64 audioGeneration_ = 0;
    DictalineAudioPoint audioCursor_;
    std::optional<double> acceptedSampleRate_;
    bool currentAudioIsSpeech_ = false;
    std::optional<DictalineAudioPoint> silenceStart_;
    int nextOrdinal_ = 1;
    QList<QUuid> materialOrder_;
    QHash<QUuid, AnnotationRecord> recordsByMaterialID_;
    QSet<QUuid> deletedMaterialIDs_;
    std::optional<QUuid> activeMaterialID_;
    std::optional<PendingSelection> pendingSelection_;
    QList<DictalineAudioRange> globalSpeechRanges_;
    std::optional<DictalineAudioPoint> openGlobalEpochStart_;
    std::optional<DictalineAnnotationSeal> sealedSnapshot_;
    quint64 changes_ = 0;
};

// Range lists of the turn: append-merge joins a range that starts where the last one ends;
// normalising sorts by start and merges touching and overlapping ranges.
void appendMergeRange(QList<DictalineAudioRange>& ranges, const DictalineAudioRange& range);
QList<DictalineAudioRange> normalizedAudioRanges(QList<DictalineAudioRange> ranges);

} // namespace ostrel
