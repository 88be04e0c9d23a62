// Screenshots taken while speaking in a spatial dictation: each opens a selection on the audio
// time line at the press and closes it where its material arrives (or without one), backed by a
// lease of the turn's ledger. The release waits for the leases still in flight, and an audio
// engine rebuild places what is still open on the new time line.

#include "recording/RecordingStateManager.h"

#include "capture/SelectionCaptureCoordinator.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <algorithm>

namespace ostrel {

namespace {

QList<QUuid> sortedByText(QList<QUuid> ids) {
    std::sort(ids.begin(), ids.end(), [](const QUuid& a, const QUuid& b) { return uuidUpper(a) < uuidUpper(b); });
    return ids;
}

} // namespace

std::optional<QUuid> RecordingStateManager::openDictalineScreenshotAnnotation(ScreenshotCaptureMode mode) {
    assertMainThread();
    DictalineSpatialAnnotationState& a = spatialAnnotations;
    if (!a.dictalineSpatialAnnotationsEnabledForTurn || recordingMode.get() != RecordingMode::transcript ||
        !isRecording.get() || !activeTranscriptSessionID || !a.pendingDictalineScreenshotAnnotations.isEmpty())
        return std::nullopt;

    // The screenshot takes over from a text selection in progress.
    SelectionCaptureCoordinator& coordinator = SelectionCaptureCoordinator::shared();
    if (coordinator.isTracking()) {
        coordinator.selectionEventObserver().cancelPendingTriggerDelivery();
        coordinator.flushKeyboardSelectionCapture();
    }
    flushPendingTranscriptSelection(std::nullopt);
    if (const auto pending = a.pendingDictalineSelectionGestureToken) {
        coordinator.cancelSelectionGesture(*pending);
        if (a.pendingDictalineSelectionGestureToken == pending) endDictalineSelectionGesture(pending);
    }
    a.dictalineSelectionGestureInProgress = false;

    const auto failClosed = [&]() -> std::optional<QUuid> {
        a.dictalineSpatialAudioMustFailClosed = true;
        updateDictalineAnnotationOverlay();
        return std::nullopt;
    };
    const std::optional<quint64> generation = dictalineAnnotationAudioGeneration();
    if (!generation) return failClosed();
    const QUuid leaseID = QUuid::createUuid();
    const SelectionGestureToken token{QUuid::createUuid()};
    const QString sessionID = *activeTranscriptSessionID;

    // Held from reading the point to queueing its boundary: the tap cannot move in between.
    const bool opened = audioTapLock->withLock([&](AudioTapState& s) {
        if (s.generation != *generation) return false;
        const DictalineAudioPoint point(s.acceptedAudioFrameCount);
        const auto lease = a.dictalineScreenshotLeaseLedger.acquire(leaseID, point);
        if (!lease || lease->sessionID != sessionID) {
            if (lease) a.dictalineScreenshotLeaseLedger.cancel(*lease);
            return false;
        }
        a.pendingDictalineScreenshotAnnotations.insert(
            leaseID, PendingDictalineScreenshotAnnotation{*lease, token, mode, point, std::nullopt, std::nullopt});
        DictalineScheduledAnnotationBoundary boundary;
        boundary.manager = this;
        boundary.audioGeneration = *generation;
        const QUuid raw = token.rawValue;
        boundary.action = [raw](DictalineAudioPoint) { return DictalineAnnotationBoundaryAction::selectionBegan(raw); };
        if (queueDictalineAnnotationBoundary(point, std::move(boundary))) return true;
        a.dictalineScreenshotLeaseLedger.cancel(*lease);
        a.pendingDictalineScreenshotAnnotations.remove(leaseID);
        return false;
    });
    if (!opened) return failClosed();
    updateDictalineAnnotationOverlay();
    return leaseID;
}

bool RecordingStateManager::acceptsDictalineScreenshotCommit(const QUuid& leaseID) {
    assertMainThread();
    const auto it = spatialAnnotations.pendingDictalineScreenshotAnnotations.constFind(leaseID);
    if (it == spatialAnnotations.pendingDictalineScreenshotAnnotations.constEnd() || !activeTranscriptSessionID ||
        it->lease.sessionID != *activeTranscriptSessionID)
        return false;
    if (isRecording.get() &&
        spatialAnnotations.dictalineScreenshotLeaseLedger.phase == DictalineScreenshotLeaseLedger::Phase::accepting)
        return true;
    return audioTapLock->withLock([&](AudioTapState& s) {
        return s.dictalineAnnotationClosingBoundary &&
               s.dictalineAnnotationClosingBoundary->allowedScreenshotLeaseIDs.contains(leaseID);
    });
}

void RecordingStateManager::finishPendingDictalineScreenshotAnnotation(const QUuid& leaseID,
                                                                       const std::optional<QUuid>& materialID) {
    assertMainThread();
    auto it = spatialAnnotations.pendingDictalineScreenshotAnnotations.find(leaseID);
    if (it == spatialAnnotations.pendingDictalineScreenshotAnnotations.end() || it->terminal) return;
    it->terminal = materialID ? DictalineScreenshotAnnotationTerminal::committed(*materialID)
                              : DictalineScreenshotAnnotationTerminal::cancelled();
    queueDictalineScreenshotTerminal(leaseID);
}

void RecordingStateManager::queueDictalineScreenshotTerminal(const QUuid& leaseID) {
    assertMainThread();
    DictalineSpatialAnnotationState& a = spatialAnnotations;
    auto it = a.pendingDictalineScreenshotAnnotations.find(leaseID);
    const auto& turn = materialSession.dictalineSessionCoordinator.annotationTurn();
    if (it == a.pendingDictalineScreenshotAnnotations.end() || !it->terminal || !turn) return;
    const quint64 generation = turn->projection().audioGeneration;
    if (it->terminalQueuedGeneration == generation) return;
    it->terminalQueuedGeneration = generation;

    const PendingDictalineScreenshotAnnotation captured = *it;
    const QUuid token = captured.token.rawValue;
    QPointer<RecordingStateManager> self(this);
    DictalineScheduledAnnotationBoundary boundary;
    // Settles the lease at the resolved point; only the annotation as it was queued may.
    boundary.admission = [self, captured, leaseID](DictalineAudioPoint point) {
        if (!self) return false;
        DictalineSpatialAnnotationState& state = self->spatialAnnotations;
        const auto current = state.pendingDictalineScreenshotAnnotations.constFind(leaseID);
        if (current == state.pendingDictalineScreenshotAnnotations.constEnd() || current->token != captured.token ||
            current->lease != captured.lease)
            return false;
        if (!captured.terminal->isCommitted()) return state.dictalineScreenshotLeaseLedger.cancel(captured.lease);
        if (state.dictalineScreenshotLeaseLedger.commit(captured.lease, point)) return true;
        state.dictalineSpatialAudioMustFailClosed = true;
        return false;
    };
    const auto terminal = *captured.terminal;
    boundary.action = [token, terminal](DictalineAudioPoint) {
        return terminal.isCommitted()
                   ? DictalineAnnotationBoundaryAction::materialCommitted(token, *terminal.committedMaterialID)
                   : DictalineAnnotationBoundaryAction::selectionCancelled(token);
    };
    // Retires the annotation on every outcome, refused admissions included: a selection the
    // turn did not close is cancelled at the cursor, so it cannot stay open.
    boundary.completion = [self, leaseID, captured, terminal](bool applied) {
        if (!self) return;
        DictalineSpatialAnnotationState& state = self->spatialAnnotations;
        const auto current = state.pendingDictalineScreenshotAnnotations.constFind(leaseID);
        if (current == state.pendingDictalineScreenshotAnnotations.constEnd() || current->token != captured.token)
            return;
        if (!applied) {
            DictalineSessionCoordinator& coordinator = self->materialSession.dictalineSessionCoordinator;
            if (const auto& t = coordinator.annotationTurn())
                coordinator.cancelAnnotationSelection(captured.token.rawValue, t->projection().currentAudioOffset);
            if (terminal.isCommitted()) state.dictalineSpatialAudioMustFailClosed = true;
        }
        state.pendingDictalineScreenshotAnnotations.remove(leaseID);
    };
    if (placeDictalineAnnotationBoundary(token, leaseID, std::move(boundary))) return;
    // Left finished: a later time-line reset may queue it again.
    if (auto again = a.pendingDictalineScreenshotAnnotations.find(leaseID);
        again != a.pendingDictalineScreenshotAnnotations.end())
        again->terminalQueuedGeneration.reset();
    a.dictalineSpatialAudioMustFailClosed = true;
    updateDictalineAnnotationOverlay();
}

void RecordingStateManager::emitDictalineMaterialDeletedBoundary(const QUuid& materialID) {
    assertMainThread();
    if (!spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs.contains(materialID)) return;
    QPointer<RecordingStateManager> self(this);
    DictalineScheduledAnnotationBoundary boundary;
    boundary.action = [materialID](DictalineAudioPoint) {
        return DictalineAnnotationBoundaryAction::materialDeleted(materialID);
    };
    // Cleared only once applied, so the next time-line reset can place a failed one again.
    boundary.completion = [self, materialID](bool applied) {
        if (self && applied) self->spatialAnnotations.pendingDictalineAnnotationDeletedMaterialIDs.remove(materialID);
    };
    if (!placeDictalineAnnotationBoundary(std::nullopt, std::nullopt, std::move(boundary)))
        spatialAnnotations.dictalineSpatialAudioMustFailClosed = true;
}

QCoro::Task<void> RecordingStateManager::awaitDictalineScreenshotDrain(QString sessionID, Clock::Duration timeout,
                                                                       std::function<bool()> isCancelled) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    const auto finishAllCaptures = [&] {
        const auto ids = screenshots.pendingScreenshotCaptureOperations.keys();
        finishScreenshotCaptureOperation(QSet<QUuid>(ids.cbegin(), ids.cend()));
    };
    if (!spatialAnnotations.dictalineSpatialAnnotationsEnabledForTurn || !spatialAnnotations.dictalineScreenshotDrain ||
        spatialAnnotations.dictalineScreenshotDrain->sessionID != sessionID) {
        finishAllCaptures();
        spatialAnnotations.dictalineSpatialAudioMustFailClosed = true;
        co_return;
    }
    const DictalineScreenshotDrain drain = *spatialAnnotations.dictalineScreenshotDrain;
    const Clock::Duration start = clock().uptime();
    while (true) {
        const DictalineScreenshotLeaseLedger& ledger = self->spatialAnnotations.dictalineScreenshotLeaseLedger;
        const bool complete = ledger.sessionID == drain.sessionID && ledger.generation == drain.generation &&
                              ledger.finalAudioPoint == drain.finalAudioPoint &&
                              (ledger.phase == DictalineScreenshotLeaseLedger::Phase::releasing ||
                               ledger.phase == DictalineScreenshotLeaseLedger::Phase::settled) &&
                              ledger.pendingByID.isEmpty();
        if (complete || self->clock().uptime() >= start + timeout) break;
        if (isCancelled && isCancelled()) co_return;
        auto pause = self->clock().sleep(std::chrono::nanoseconds(dictalineScreenshotDrainPollNanoseconds));
        try {
            co_await std::move(pause);
        } catch (const CancellationError&) {
            // The check above returns on the next turn of the loop.
        }
        if (!self) co_return;
    }
    DictalineSpatialAnnotationState& a = self->spatialAnnotations;
    if (a.dictalineScreenshotLeaseLedger.isDrained(drain)) co_return;
    const QList<DictalineScreenshotLease> expired = a.dictalineScreenshotLeaseLedger.settle(drain);
    for (const DictalineScreenshotLease& lease : expired) {
        self->finishScreenshotCaptureOperation({lease.id});
        const auto it = a.pendingDictalineScreenshotAnnotations.find(lease.id);
        if (it == a.pendingDictalineScreenshotAnnotations.end()) continue;
        const PendingDictalineScreenshotAnnotation removed = *it;
        a.pendingDictalineScreenshotAnnotations.erase(it);
        // Its material exists, but its selection was never closed on the time line.
        if (removed.terminal && removed.terminal->isCommitted()) a.dictalineSpatialAudioMustFailClosed = true;
        DictalineScheduledAnnotationBoundary boundary;
        const QUuid token = removed.token.rawValue;
        boundary.action = [token](DictalineAudioPoint) {
            return DictalineAnnotationBoundaryAction::selectionCancelled(token);
        };
        if (!self->placeDictalineAnnotationBoundary(token, lease.id, std::move(boundary)))
            a.dictalineSpatialAudioMustFailClosed = true;
    }
    self->updateDictalineAnnotationOverlay();
}

void RecordingStateManager::resetDictalineAnnotationAudioTimeline(const std::optional<QString>& sessionID,
                                                                  quint64 ledgerGeneration) {
    assertMainThread();
    DictalineSpatialAnnotationState& a = spatialAnnotations;
    if (a.dictalineSpatialAnnotationsEnabledForTurn &&
        (!sessionID || sessionID != activeTranscriptSessionID ||
         a.dictalineScreenshotLeaseLedger.sessionID != sessionID ||
         a.dictalineScreenshotLeaseLedger.generation != ledgerGeneration))
        return;
    auto deixis = audioTapLock->withLock([](AudioTapState& s) {
        s.maxObservedRMS = 0;
        return s.startEmptyTimeline();
    });
    a.ownsDictalineAnnotationClosingBoundary = false;
    if (deixis) deixis->cancel();
    const auto adapter = a.dictalineStreamingSpeechAdapter;
    if (!a.dictalineSpatialAnnotationsEnabledForTurn || !adapter) return;

    if (a.pendingDictalineOrdinarySelectionBoundaryCount > 0) {
        // Those boundaries were lost with the old generation.
        a.dictalineSpatialAudioMustFailClosed = true;
        a.pendingDictalineOrdinarySelectionBoundaryCount = 0;
    }
    const quint64 generation = audioTapLock->withLock([](AudioTapState& s) { return s.generation; });
    adapter->reset(generation);
    materialSession.dictalineSessionCoordinator.resetAnnotationAudioTimeline(generation);

    QList<QUuid> reanchored;
    const bool live = audioTapLock->withLock([&](AudioTapState& s) {
        if (s.generation != generation) return false;
        s.dictalineAnnotationClosingBoundary.reset();
        s.dictalineSpeechSink = dictalineSpeechSink(adapter);
        const DictalineAudioPoint point(s.acceptedAudioFrameCount);
        QHash<QUuid, DictalineScreenshotLease> rebased;
        if (sessionID)
            for (const auto& lease :
                 a.dictalineScreenshotLeaseLedger.rebasePending(*sessionID, ledgerGeneration, point))
                rebased.insert(lease.id, lease);
        for (const QUuid& id : sortedByText(a.pendingDictalineScreenshotAnnotations.keys())) {
            const auto lease = rebased.constFind(id);
            if (lease == rebased.constEnd()) {
                a.dictalineSpatialAudioMustFailClosed = true;
                continue;
            }
            auto& entry = a.pendingDictalineScreenshotAnnotations[id];
            entry.lease = *lease;
            entry.beginBoundaryPoint = point;
            entry.terminalQueuedGeneration.reset();
            DictalineScheduledAnnotationBoundary boundary;
            boundary.manager = this;
            boundary.audioGeneration = generation;
            const QUuid token = entry.token.rawValue;
            boundary.action = [token](DictalineAudioPoint) {
                return DictalineAnnotationBoundaryAction::selectionBegan(token);
            };
            if (queueDictalineAnnotationBoundary(point, std::move(boundary)))
                reanchored.append(id);
            else
                a.dictalineSpatialAudioMustFailClosed = true;
        }
        return true;
    });
    if (!live) {
        a.dictalineSpatialAudioMustFailClosed = true;
        return;
    }
    a.ownsDictalineAnnotationClosingBoundary = false;
    for (const QUuid& id : reanchored) queueDictalineScreenshotTerminal(id);
    for (const QUuid& id : sortedByText(a.pendingDictalineAnnotationDeletedMaterialIDs.values()))
        emitDictalineMaterialDeletedBoundary(id);
    updateDictalineAnnotationOverlay();
}

} // namespace ostrel
