#pragma once
// The values a spatial dictation keeps per screenshot annotation and per boundary action: what
// a screenshot taken while speaking holds until its selection is closed on the audio time line,
// and the moments of that time line the manager asks the speech adapter to place.

#include "dictation/DictalineAudioPoint.h"
#include "dictation/DictalineScreenshotLeaseLedger.h"
#include "dictation/SelectionGestureToken.h"

#include <QUuid>
#include <optional>

namespace ostrel {

enum class ScreenshotCaptureMode { region, activeWindow };

// How a screenshot annotation ended: with the material it became, or without one.
struct DictalineScreenshotAnnotationTerminal {
    std::optional<QUuid> committedMaterialID; // none: cancelled

    bool isCommitted() const { return committedMaterialID.has_value(); }
    static DictalineScreenshotAnnotationTerminal committed(const QUuid& materialID) { return {materialID}; }
    static DictalineScreenshotAnnotationTerminal cancelled() { return {}; }
    friend bool operator==(const DictalineScreenshotAnnotationTerminal&,
                           const DictalineScreenshotAnnotationTerminal&) = default;
};

struct PendingDictalineScreenshotAnnotation {
    DictalineScreenshotLease lease;
    SelectionGestureToken token;
    ScreenshotCaptureMode mode = ScreenshotCaptureMode::region;
    DictalineAudioPoint beginBoundaryPoint;
    std::optional<DictalineScreenshotAnnotationTerminal> terminal;
    // The audio generation the terminal's boundary is queued for; a terminal is queued at most
    // once per generation.
    std::optional<quint64> terminalQueuedGeneration;
    friend bool operator==(const PendingDictalineScreenshotAnnotation&,
                           const PendingDictalineScreenshotAnnotation&) = default;
};

// One moment of the annotation time line, applied at the point the adapter resolved for it.
struct DictalineAnnotationBoundaryAction {
    enum class Kind { selectionBegan, materialCommitted, selectionCancelled, materialDeleted };
    Kind kind = Kind::selectionBegan;
    QUuid token;      // every kind but materialDeleted
    QUuid materialID; // materialCommitted and materialDeleted

    static DictalineAnnotationBoundaryAction selectionBegan(const QUuid& token) {
        return {Kind::selectionBegan, token, {}};
    }
    static DictalineAnnotationBoundaryAction materialCommitted(const QUuid& token, const QUuid& materialID) {
        return {Kind::materialCommitted, token, materialID};
    }
    static DictalineAnnotationBoundaryAction selectionCancelled(const QUuid& token) {
        return {Kind::selectionCancelled, token, {}};
    }
    static DictalineAnnotationBoundaryAction materialDeleted(const QUuid& materialID) {
        return {Kind::materialDeleted, {}, materialID};
    }
    friend bool operator==(const DictalineAnnotationBoundaryAction&,
                           const DictalineAnnotationBoundaryAction&) = default;
};

} // namespace ostrel
