#include "dictation/DictalineAnnotationTurn.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

void appendMergeRange(QList<DictalineAudioRange>& ranges, const DictalineAudioRange& range) {
    if (!ranges.isEmpty() && ranges.last().end == range.start)
        ranges.last().end = range.end;
    else
        ranges.append(range);
}

QList<DictalineAudioRange> normalizedAudioRanges(QList<DictalineAudioRange> ranges) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const DictalineAudioRange& a, const DictalineAudioRange& b) { return a.start < b.start; });
    QList<DictalineAudioRange> out;
    for (const DictalineAudioRange& r : ranges) {
        if (out.isEmpty() || r.start > out.last().end)
            out.append(r);
        else
            out.last().end = std::max(out.last().end, r.end);
    }
    return out;
}

bool DictalineAnnotationProjection::contains(const QUuid& materialID) const {
    return std::any_of(annotations.begin(), annotations.end(),
                       [&](const DictalineAnnotationProjectionItem& a) { return a.materialID == materialID; });
}

DictalineAnnotationTransition DictalineAnnotationTurn::apply(const DictalineAnnotationEvent& event) {
    using E = DictalineAnnotationEvent;
    if (phase_ != DictalineAnnotationTurnPhase::active) return {projection(), std::nullopt, false};
    std::optional<DictalineAnnotationSeal> seal;
    const auto pointOr = [this](const std::optional<DictalineAudioPoint>& at) { return at.value_or(audioCursor_); };
    const bool applied = std::visit(
        [&](const auto& e) -> bool {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::SelectionBegan>) {
                return beginSelection(e.token, pointOr(e.at));
            } else if constexpr (std::is_same_v<T, E::MaterialCommitted>) {
                return commitMaterial(e.token, e.materialID, pointOr(e.at));
            } else if constexpr (std::is_same_v<T, E::SelectionCancelled>) {
                return cancelSelection(e.token, pointOr(e.at));
            } else if constexpr (std::is_same_v<T, E::AcceptedPCM>) {
                return acceptPCM(e);
            } else if constexpr (std::is_same_v<T, E::MaterialDeleted>) {
                return deleteMaterial(e.materialID);
            } else if constexpr (std::is_same_v<T, E::AudioTimelineReset>) {
                return resetTimeline(e.generation);
            } else if constexpr (std::is_same_v<T, E::Seal>) {
                seal = sealAt(e.at);
                return seal.has_value();
            } else {
                cancelTurn();
                return true;
            }
        },
        event.value);
    if (applied) ++changes_;
    return {projection(), std::move(seal), applied};
}

// ---- Rules ----

bool DictalineAnnotationTurn::silenceLongEnough(DictalineAudioPoint at) const {
    double elapsed = 0;
    if (silenceStart_ && acceptedSampleRate_ && at >= *silenceStart_)
        elapsed = static_cast<double>(at.frame - silenceStart_->frame) / *acceptedSampleRate_;
    return elapsed >= silenceThreshold_;
}

QList<DictalineAudioRange> DictalineAnnotationTurn::takeBackfill(DictalineAudioPoint from) {
    QList<DictalineAudioRange> taken;
    QList<DictalineAudioRange> kept;
    for (const DictalineAudioRange& r : std::as_const(globalSpeechRanges_))
        (r.end > from.frame ? taken : kept).append(r);
    globalSpeechRanges_ = std::move(kept);
    return taken;
}

void DictalineAnnotationTurn::abandonPendingSelection() {
    if (!pendingSelection_) return;
    const PendingSelection& p = *pendingSelection_;
    if (p.isDetached) {
        globalSpeechRanges_ = normalizedAudioRanges(globalSpeechRanges_ + p.speechRanges);
    } else {
        if (!openGlobalEpochStart_) {
            if (p.backfillGlobalEpochStart)
                openGlobalEpochStart_ = p.backfillGlobalEpochStart;
            else if (!p.speechRanges.isEmpty())
                openGlobalEpochStart_ = p.speechRanges.first().startPoint();
        }
        for (const DictalineAudioRange& r : p.speechRanges) appendMergeRange(globalSpeechRanges_, r);
    }
    pendingSelection_.reset();
}

void DictalineAnnotationTurn::attribute(const DictalineAudioRange& range) {
    if (pendingSelection_ && !pendingSelection_->isDetached) {
        appendMergeRange(pendingSelection_->speechRanges, range);
        return;
    }
    if (activeMaterialID_) {
        const auto record = recordsByMaterialID_.find(*activeMaterialID_);
        if (record != recordsByMaterialID_.end() && !record->isDeleted) {
            appendMergeRange(record->speechRanges, range);
            return;
        }
    }
    if (!openGlobalEpochStart_) openGlobalEpochStart_ = range.startPoint();
    appendMergeRange(globalSpeechRanges_, range);
}

void DictalineAnnotationTurn::detachRule(DictalineAudioPoint at) {
    if (!pendingSelection_ || pendingSelection_->isDetached || !silenceStart_ || !silenceLongEnough(at)) return;
    PendingSelection& p = *pendingSelection_;
    if (p.backfillGlobalEpochStart) {
        QList<DictalineAudioRange> ranges = takeBackfill(*p.backfillGlobalEpochStart);
        for (const DictalineAudioRange& r : std::as_const(p.speechRanges)) appendMergeRange(ranges, r);
        p.speechRanges = std::move(ranges);
        p.backfillGlobalEpochStart.reset();
    }
    p.isDetached = true;
    openGlobalEpochStart_.reset();
}

void DictalineAnnotationTurn::epochCloseRule(DictalineAudioPoint at) {
    if ((pendingSelection_ && !pendingSelection_->isDetached) || !silenceStart_) return;
    if (silenceLongEnough(at)) openGlobalEpochStart_.reset();
}

// ---- Events ----

bool DictalineAnnotationTurn::acceptPCM(const DictalineAnnotationEvent::AcceptedPCM& e) {
    const DictalineAudioRange& range = e.range;
    if (e.generation != audioGeneration_ || range.start < 0 || range.start >= range.end ||
        !std::isfinite(e.sampleRate) || e.sampleRate <= 0 || range.start != audioCursor_.frame)
        return false;
    if (acceptedSampleRate_ && std::abs(*acceptedSampleRate_ - e.sampleRate) >= 0.001) return false;
    if (!acceptedSampleRate_) acceptedSampleRate_ = e.sampleRate;
    audioCursor_ = range.endPoint();
    if (e.isSpeech) {
        currentAudioIsSpeech_ = true;
        silenceStart_.reset();
        attribute(range);
        return true;
    }
    if (currentAudioIsSpeech_ || !silenceStart_) silenceStart_ = range.startPoint();
    currentAudioIsSpeech_ = false;
    if (activeMaterialID_ && silenceLongEnough(range.endPoint())) activeMaterialID_.reset();
    detachRule(range.endPoint());
    epochCloseRule(range.endPoint());
    return true;
}

bool DictalineAnnotationTurn::beginSelection(const QUuid& token, DictalineAudioPoint at) {
    if (at != audioCursor_) return false;
    abandonPendingSelection();
    const bool hadActiveMaterial = activeMaterialID_.has_value();
    activeMaterialID_.reset();
    pendingSelection_ =
        PendingSelection{token, at, hadActiveMaterial ? std::nullopt : openGlobalEpochStart_, {}, false};
    silenceStart_ = currentAudioIsSpeech_ ? std::nullopt : std::optional(at);
    return true;
}

bool DictalineAnnotationTurn::commitMaterial(const QUuid& token, const QUuid& materialID, DictalineAudioPoint at) {
    if (at != audioCursor_ || !pendingSelection_ || pendingSelection_->token != token ||
        deletedMaterialIDs_.contains(materialID))
        return false;
    auto record = recordsByMaterialID_.find(materialID);
    if (record == recordsByMaterialID_.end()) {
        record = recordsByMaterialID_.insert(materialID, AnnotationRecord{materialID, nextOrdinal_++, {}, false});
        materialOrder_.append(materialID);
    }
    PendingSelection selection = std::move(*pendingSelection_);
    pendingSelection_.reset();
    QList<DictalineAudioRange> handed;
    if (selection.backfillGlobalEpochStart) handed = takeBackfill(*selection.backfillGlobalEpochStart);
    handed += selection.speechRanges;
    for (const DictalineAudioRange& r : std::as_const(handed)) appendMergeRange(record->speechRanges, r);
    if (selection.isDetached) {
        activeMaterialID_.reset();
    } else {
        openGlobalEpochStart_.reset();
        activeMaterialID_ = materialID;
        silenceStart_ = currentAudioIsSpeech_ ? std::nullopt : std::optional(at);
    }
    return true;
}

bool DictalineAnnotationTurn::cancelSelection(const QUuid& token, DictalineAudioPoint at) {
    if (at != audioCursor_ || !pendingSelection_ || pendingSelection_->token != token) return false;
    abandonPendingSelection();
    activeMaterialID_.reset();
    epochCloseRule(at);
    return true;
}

bool DictalineAnnotationTurn::deleteMaterial(const QUuid& materialID) {
    if (deletedMaterialIDs_.contains(materialID)) return false; // nothing left to change
    deletedMaterialIDs_.insert(materialID);
    if (const auto record = recordsByMaterialID_.find(materialID); record != recordsByMaterialID_.end())
        record->isDeleted = true;
    if (activeMaterialID_ == materialID) activeMaterialID_.reset();
    return true;
}

bool DictalineAnnotationTurn::resetTimeline(quint64 generation) {
    if (generation == audioGeneration_) return false;
    audioGeneration_ = generation;
    audioCursor_ = 0;
    acceptedSampleRate_.reset();
    currentAudioIsSpeech_ = false;
    silenceStart_ = activeMaterialID_ ? std::optional(DictalineAudioPoint(0)) : std::nullopt;
    globalSpeechRanges_.clear();
    openGlobalEpochStart_.reset();
    for (AnnotationRecord& record : recordsByMaterialID_) record.speechRanges.clear();
    if (pendingSelection_) {
        pendingSelection_->beganAt = 0;
        pendingSelection_->backfillGlobalEpochStart.reset();
        pendingSelection_->speechRanges.clear();
    }
    return true;
}

std::optional<DictalineAnnotationSeal> DictalineAnnotationTurn::sealAt(DictalineAudioPoint at) {
    if (at != audioCursor_) return std::nullopt;
    abandonPendingSelection();
    activeMaterialID_.reset();
    phase_ = DictalineAnnotationTurnPhase::sealed;
    DictalineAnnotationSeal seal{at, {}, {}};
    QList<DictalineAudioRange> excluded;
    for (const QUuid& id : std::as_const(materialOrder_)) {
        const AnnotationRecord& record = recordsByMaterialID_[id];
        if (record.isDeleted)
            excluded += record.speechRanges;
        else
            seal.associations.append({id, record.ordinal, record.speechRanges});
    }
    seal.excludedAudioRanges = normalizedAudioRanges(std::move(excluded));
    sealedSnapshot_ = seal;
    return seal;
}

void DictalineAnnotationTurn::cancelTurn() {
    phase_ = DictalineAnnotationTurnPhase::cancelled;
    activeMaterialID_.reset();
    pendingSelection_.reset();
    openGlobalEpochStart_.reset();
    silenceStart_.reset();
    sealedSnapshot_.reset();
    materialOrder_.clear();
    recordsByMaterialID_.clear();
    deletedMaterialIDs_.clear();
    globalSpeechRanges_.clear();
}

// ---- Reading ----

DictalineAnnotationProjection DictalineAnnotationTurn::projection() const {
    DictalineAnnotationProjection p;
    p.phase = phase_;
    p.audioGeneration = audioGeneration_;
    p.currentAudioOffset = audioCursor_;
    if (pendingSelection_ && !pendingSelection_->isDetached) p.pendingSelectionToken = pendingSelection_->token;
    for (const QUuid& id : materialOrder_) {
        const auto record = recordsByMaterialID_.constFind(id);
        if (record == recordsByMaterialID_.constEnd() || record->isDeleted) continue;
        p.annotations.append({id, record->ordinal,
                              activeMaterialID_ == id ? DictalineAnnotationDisplayState::active
                                                      : DictalineAnnotationDisplayState::frozen,
                              record->speechRanges});
    }
    p.globalSpeechRanges = globalSpeechRanges_;
    p.generation = changes_;
    return p;
}

bool DictalineAnnotationTurn::isLiveMaterial(const QUuid& materialID) const {
    const auto record = recordsByMaterialID_.constFind(materialID);
    return record != recordsByMaterialID_.constEnd() && !record->isDeleted;
}

} // namespace ostrel
