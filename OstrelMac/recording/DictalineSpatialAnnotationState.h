#pragma once
// What a dictation with spatial annotations keeps beside its annotation turn: the selection
// gesture being annotated, the overlay's per-material anchors and waveforms, the closing boundary
// and seal of its audio, and the barrier its material mutations pass one at a time.

#include "dictation/DictalineAnnotationSeal.h"
#include "dictation/DictalineCaptureGeometry.h"
#include "dictation/DictalineMaterialMutationBarrier.h"
#include "dictation/DictalineScreenshotLeaseLedger.h"
#include "dictation/SelectionGestureToken.h"
#include "platform/InputEvents.h"
#include "recording/DictalineScreenshotAnnotation.h"
#include "runtime/Task.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class DictalineStreamingSpeechAdapter;
class SerialQueue;

struct DictalineSpatialAnnotationState {
    // Read at the start of a dictation from "dictaline.spatialAnnotations"; false for other modes.
    bool dictalineSpatialAnnotationsEnabledForTurn = false;

    // The selection gesture in progress and the window each gesture's intent was seen in.
    std::optional<SelectionGestureToken> pendingDictalineSelectionGestureToken;
    QHash<SelectionGestureToken, QString> dictalineSelectionIntentWindowKeys;
    int pendingDictalineOrdinarySelectionBoundaryCount = 0;
    // Gestures that ended in this turn, and those whose closing boundary is settled or queued
    // (a gesture is closed once).
    QSet<SelectionGestureToken> endedDictalineSelectionGestureTokens;
    QSet<SelectionGestureToken> dictalineSelectionTerminalBoundaryTokens;

    // The speech adapter of the running spatial turn and the serial queue it classifies on (kept
    // for the manager's life; each turn's adapter fences out the work of the one before).
    std::shared_ptr<DictalineStreamingSpeechAdapter> dictalineStreamingSpeechAdapter;
    std::shared_ptr<SerialQueue> dictalineStreamingSpeechQueue;

    // Screenshots taken while speaking: their leases on the audio time line, what the release
    // waits for, and the annotations not yet closed (by lease id).
    DictalineScreenshotLeaseLedger dictalineScreenshotLeaseLedger;
    std::optional<DictalineScreenshotDrain> dictalineScreenshotDrain;
    QHash<QUuid, PendingDictalineScreenshotAnnotation> pendingDictalineScreenshotAnnotations;

    // The overlay's view of the turn's materials.
    QHash<QUuid, QPointF> dictalineAnnotationSelectionAnchorPointsByMaterialID;
    QHash<QUuid, QList<float>> dictalineAnnotationWaveformLevelsByMaterialID;
    QSet<QUuid> pendingDictalineAnnotationDeletedMaterialIDs;
    bool dictalineAnnotationOverlayIsActive = false;
    bool dictalineAnnotationOverlayHiddenForCapture = false;
    // Levels heard while a selection was pending, moved to its material once committed.
    QHash<QUuid, QList<float>> dictalineAnnotationPendingWaveformLevelsByToken;
    QHash<SelectionGestureToken, QPointF> dictalineSelectionAnchorPointsByGestureToken;
    bool dictalineSelectionGestureInProgress = false;
    // Geometries that may no longer match the screen; kept for the whole turn.
    QSet<DictalineCaptureGeometry::Token> dictalineAnnotationInvalidatedGeometryTokens;
    MonitorToken dictalineAnnotationScrollEventMonitor = 0;
    std::optional<QMetaObject::Connection> dictalineAnnotationSpaceObserver;
    // The frontmost window as the window list gives it (display space, y down).
    std::optional<QRectF> dictalineAnnotationTrackedWindowBounds;
    bool dictalineAnnotationBottomWaveWidgetVisible = false;
    // Injected in place of the screens (window space), the wave widget and the deletion.
    std::optional<QList<QRectF>> dictalineAnnotationScreenFramesOverride;
    std::function<void(bool visible)> dictalineAnnotationWaveWidgetVisibilitySink;
    std::function<void(const QUuid& materialID)> dictalineAnnotationDeleteIntentSink;

    // The end of the turn's audio: whether this manager set the tap's closing boundary, whether
    // the spatial audio could not be sealed consistently (the submission then treats it as
    // failed), and the last seal taken.
    bool ownsDictalineAnnotationClosingBoundary = false;
    bool dictalineSpatialAudioMustFailClosed = false;
    std::optional<DictalineAnnotationSeal> lastDictalineAnnotationSeal;

    // Material mutations of the turn, one at a time through the barrier. Per session, the newest
    // admission; each waits for the one before, so mutations reach the barrier in the order they
    // were asked for.
    DictalineMaterialMutationBarrier dictalineMaterialMutationBarrier;
    QHash<QString, TaskHandle<void>> dictalineMaterialMutationAdmissionTails;
};

} // namespace ostrel
