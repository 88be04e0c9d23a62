// The annotation turn of a spatial dictation: the speech adapter fed from the microphone tap, its
// results applied to the turn, the tap detached at release with the closing boundary, and the
// per-turn reset.

#include "recording/RecordingStateManager.h"

#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/SerialQueue.h"

#include <algorithm>

namespace ostrel {

// Holds the adapter weakly: a sink left in the tap never keeps a finished turn's adapter alive.
AudioTapState::SpeechSink
RecordingStateManager::dictalineSpeechSink(const std::shared_ptr<DictalineStreamingSpeechAdapter>& adapter) {
    std::weak_ptr<DictalineStreamingSpeechAdapter> weak = adapter;
    return [weak](const RecordingAudioChunk& buffer, quint64 generation, DictalineAudioRange range) {
        if (auto a = weak.lock()) a->submit(buffer, generation, range);
    };
}

void RecordingStateManager::startDictalineStreamingSpeechAdapter(quint64 generation) {
    assertMainThread();
    if (!spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn) return;
    if (!spatialAnnotations.dictalineStreamingSpeechQueue)
        spatialAnnotations.dictalineStreamingSpeechQueue =
            std::make_shared<SerialQueue>(DictalineStreamingSpeechAdapter::workerQueueLabel);
    QPointer<RecordingStateManager> self(this);
    auto adapter = DictalineStreamingSpeechAdapter::make(
        generation, spatialAnnotations.dictalineStreamingSpeechQueue->executor(), Executor::main(),
        [self](const DictalineStreamingSpeechResult& result) {
            if (self) self->applyDictalineStreamingSpeechResult(result);
        },
        deps_.dictalineSpeechBatchClassifier);
    spatialAnnotations.dictalineStreamingSpeechAdapter = adapter;
    const bool installed = audioTapLock->withLock([&](AudioTapState& s) {
        if (s.generation != generation) return false;
        s.dictalineAnnotationClosingBoundary.reset();
        s.dictalineSpeechSink = dictalineSpeechSink(adapter);
        return true;
    });
    if (installed) spatialAnnotations.ownsDictalineAnnotationClosingBoundary = false;
}

void RecordingStateManager::applyDictalineStreamingSpeechResult(const DictalineStreamingSpeechResult& result) {
    assertMainThread();
    DictalineSessionCoordinator& coordinator = materialSession.dictalineSessionCoordinator;
    if (!spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn || !coordinator.annotationTurn()) return;
    // The turn keeps its generation after release until it is sealed, so late results still count.
    if (coordinator.annotationTurn()->projection().audioGeneration != result.generation) return;
    coordinator.applyAnnotationEvent(
        DictalineAnnotationEvent::acceptedPCM(result.generation, result.range, result.sampleRate, result.isSpeech));
    updateDictalineAnnotationOverlay();
}

QSet<QUuid> RecordingStateManager::dictalineClosingBoundarySelectionTokens() const {
    QSet<QUuid> tokens;
    for (auto it = spatialAnnotations.dictalineSelectionIntentWindowKeys.cbegin();
         it != spatialAnnotations.dictalineSelectionIntentWindowKeys.cend(); ++it)
        tokens.insert(it.key().rawValue);
    if (spatialAnnotations.pendingDictalineSelectionGestureToken)
        tokens.insert(spatialAnnotations.pendingDictalineSelectionGestureToken->rawValue);
    if (selectionTracking.pendingTranscriptSelectionSnapshot &&
        selectionTracking.pendingTranscriptSelectionSnapshot->selectionGestureToken)
        tokens.insert(selectionTracking.pendingTranscriptSelectionSnapshot->selectionGestureToken->rawValue);
    if (const auto& turn = materialSession.dictalineSessionCoordinator.annotationTurn())
        if (const auto pending = turn->projection().pendingSelectionToken) tokens.insert(*pending);
    for (const auto& annotation : spatialAnnotations.pendingDictalineScreenshotAnnotations)
        tokens.insert(annotation.token.rawValue);
    return tokens;
}

void RecordingStateManager::detachDictalineAudioTapSinks(bool cancellingDeixisTurn, bool installingClosingBoundary) {
    assertMainThread();
    const std::shared_ptr<DictalineAnnotationTurn>& turn = materialSession.dictalineSessionCoordinator.annotationTurn();
    const bool hasTurn = turn != nullptr;
    const quint64 turnGeneration = hasTurn ? turn->projection().audioGeneration : 0;
    QSet<QUuid> tokens, leases;
    if (installingClosingBoundary) {
        tokens = dictalineClosingBoundarySelectionTokens();
        for (auto it = spatialAnnotations.pendingDictalineScreenshotAnnotations.cbegin();
             it != spatialAnnotations.pendingDictalineScreenshotAnnotations.cend(); ++it)
            leases.insert(it.key());
    }
    DictalineSpatialAnnotationState& a = spatialAnnotations;
    auto deixis = audioTapLock->withLock([&](AudioTapState& s) {
        if (installingClosingBoundary && a.dictalineSpatialAnnotationsEnabledForTurn && hasTurn &&
            turnGeneration == s.generation) {
            // The final point and the generation check belong to one audio state.
            a.dictalineScreenshotDrain =
                a.dictalineScreenshotLeaseLedger.beginRelease(s.acceptedAudioFrameCount, turnGeneration);
            if (!a.dictalineScreenshotDrain) a.dictalineSpatialAudioMustFailClosed = true;
            s.dictalineAnnotationClosingBoundary = AudioTapState::DictalineAnnotationClosingBoundary{
                turnGeneration, s.acceptedAudioFrameCount, tokens, leases};
            a.ownsDictalineAnnotationClosingBoundary = true;
        } else if (!a.ownsDictalineAnnotationClosingBoundary) {
            a.dictalineScreenshotDrain.reset();
            s.dictalineAnnotationClosingBoundary.reset();
        }
        s.dictalineSpeechSink = nullptr;
        ++s.generation;
        return std::exchange(s.deixisSink, nullptr);
    });
    if (!deixis) return;
    if (cancellingDeixisTurn)
        deixis->cancel();
    else
        deixis->endTurn();
}

void RecordingStateManager::clearDictalineAnnotationClosingBoundary() {
    assertMainThread();
    audioTapLock->withLock([](AudioTapState& s) { s.dictalineAnnotationClosingBoundary.reset(); });
    spatialAnnotations.dictalineScreenshotDrain.reset();
    spatialAnnotations.ownsDictalineAnnotationClosingBoundary = false;
}

void RecordingStateManager::resetDictalineAnnotationState() {
    assertMainThread();
    DictalineSpatialAnnotationState& a = spatialAnnotations;
    // No capture of the turn may keep selection capture suspended or the overlay hidden.
    finishPendingScreenshotCaptureOperations();
    stopDictalineAnnotationOverlayTracking();
    if (a.dictalineSpatialAnnotationsEnabledForTurn) cancelDictalineMaterialMutations(activeTranscriptSessionID);
    audioTapLock->withLock([](AudioTapState& s) {
        s.dictalineSpeechSink = nullptr;
        s.dictalineAnnotationClosingBoundary.reset();
    });
    a.ownsDictalineAnnotationClosingBoundary = false;
    if (auto adapter = std::exchange(a.dictalineStreamingSpeechAdapter, nullptr)) {
        // Batches, results and boundaries still queued for the old generation become stale.
        const quint64 generation = audioTapLock->withLock([](AudioTapState& s) { return s.generation; });
        adapter->reset(generation + 1);
    }
    a.dictalineScreenshotLeaseLedger.cancelAll(activeTranscriptSessionID);
    a.dictalineScreenshotDrain.reset();
    materialSession.dictalineSessionCoordinator.cancelAnnotationTurn();
    a.dictalineSpatialAnnotationsEnabledForTurn = false;
    a.pendingDictalineSelectionGestureToken.reset();
    a.endedDictalineSelectionGestureTokens.clear();
    a.dictalineSelectionTerminalBoundaryTokens.clear();
    a.dictalineSelectionIntentWindowKeys.clear();
    a.dictalineSelectionGestureInProgress = false;
    a.pendingDictalineScreenshotAnnotations.clear();
    a.pendingDictalineOrdinarySelectionBoundaryCount = 0;
    a.pendingDictalineAnnotationDeletedMaterialIDs.clear();
    a.lastDictalineAnnotationSeal.reset();
    a.dictalineSpatialAudioMustFailClosed = false;
}

} // namespace ostrel
