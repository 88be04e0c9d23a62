// The final batch: which of the transcript's pointing candidates to believe, which earlier crops
// still serve them, the wait for the rest and the materials the transcript confirms.

#include "dictation/DictalineDeixisTurn.h"

#include "runtime/MainActor.h"
#include "runtime/Text.h"

#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

quint64 saturatingAdd(quint64 a, quint64 b) {
    return b > std::numeric_limits<quint64>::max() - a ? std::numeric_limits<quint64>::max() : a + b;
}

qint64 distance(qint64 a, qint64 b) { return a > b ? a - b : b - a; }

QList<QString> idsOf(const QList<DictalineDeixisFinalCandidate>& candidates) {
    QList<QString> ids;
    ids.reserve(candidates.size());
    for (const DictalineDeixisFinalCandidate& c : candidates) ids.append(c.candidateID);
    return ids;
}

} // namespace

const QStringList& DictalineDeixisTurn::allowedHeadClasses() {
    static const QStringList classes = {QStringLiteral("image"),   QStringLiteral("chart"),  QStringLiteral("table"),
                                        QStringLiteral("formula"), QStringLiteral("code"),   QStringLiteral("text"),
                                        QStringLiteral("ui"),      QStringLiteral("unknown")};
    return classes;
}

bool DictalineDeixisTurn::candidatesMatch(const DictalineDeixisFinalCandidate& a,
                                          const DictalineDeixisFinalCandidate& b) {
    const QString phrase = deixisNormalizedText(a.phrase);
    if (phrase.isEmpty() || phrase != deixisNormalizedText(b.phrase)) return false;
    const QString unknown = QStringLiteral("unknown");
    if (a.headClass != b.headClass && a.headClass != unknown && b.headClass != unknown) return false;
    return distance(a.mentionStartMs, b.mentionStartMs) <= 1500 && distance(a.mentionEndMs, b.mentionEndMs) <= 1500;
}

QList<std::pair<QString, DictalineDeixisTurn::TrackedCandidate>>
DictalineDeixisTurn::sortedByMention(QList<std::pair<QString, TrackedCandidate>> list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& l, const auto& r) {
        const DictalineDeixisFinalCandidate& a = l.second.candidate;
        const DictalineDeixisFinalCandidate& b = r.second.candidate;
        if (a.mentionStartMs != b.mentionStartMs) return a.mentionStartMs < b.mentionStartMs;
        if (a.mentionEndMs != b.mentionEndMs) return a.mentionEndMs < b.mentionEndMs;
        return a.candidateID < b.candidateID;
    });
    return list;
}

bool DictalineDeixisTurn::confirmedByTranscript(const DictalineDeixisFinalCandidate& candidate,
                                                const QString& normalizedRawText,
                                                const QList<WordTimestamp>& words) const {
    const QString phrase = deixisNormalizedText(candidate.phrase);
    return !phrase.isEmpty() && normalizedRawText.contains(phrase) &&
           phraseFoundInWordTimeline(candidate, phrase, words);
}

QList<DictalineDeixisFinalCandidate>
DictalineDeixisTurn::admittedFinalCandidates(const QList<DictalineDeixisFinalCandidate>& candidates,
                                             const TranscriptionData& transcription) const {
    QList<DictalineDeixisFinalCandidate> admitted;
    if (!transcription.rawText || !transcription.words || transcription.words->isEmpty()) return admitted;
    const QString raw = deixisNormalizedText(*transcription.rawText);
    QSet<QString> kept;
    for (const DictalineDeixisFinalCandidate& c : candidates) {
        if (trimmedWhitespaceAndNewlines(c.candidateID).isEmpty() || c.revision != 1) continue;
        if (!confirmedByTranscript(c, raw, *transcription.words)) continue;
        if (c.mentionStartMs < 0 || c.mentionEndMs < c.mentionStartMs) continue;
        if (!allowedHeadClasses().contains(c.headClass)) continue;
        if (!std::isfinite(c.confidence) || !(c.confidence >= minConfidence_) || c.confidence > 1.0) continue;
        if (kept.contains(c.candidateID)) continue;
        kept.insert(c.candidateID);
        admitted.append(c);
    }
    return admitted;
}

bool DictalineDeixisTurn::canReuse(const QString& candidateID, const TrackedCandidate& tracked,
                                   const QSet<QString>& claimed, const QSet<QString>& ambiguous,
                                   const DictalineDeixisFinalCandidate& final) const {
    if (claimed.contains(candidateID) || ambiguous.contains(candidateID)) return false;
    if (tracked.state != CandidateState::pending || tracked.crops.isEmpty()) return false;
    for (const LocatedCrop& crop : tracked.crops)
        if (!QFileInfo::exists(crop.path)) return false;
    return candidatesMatch(tracked.candidate, final);
}

std::optional<QString> DictalineDeixisTurn::nearestCandidate(const QList<QString>& ids,
                                                             const DictalineDeixisFinalCandidate& to) const {
    std::optional<QString> best;
    qint64 bestDistance = 0;
    for (const QString& id : ids) {
        const DictalineDeixisFinalCandidate& c = candidates_.value(id).candidate;
        const qint64 d = distance(c.mentionStartMs, to.mentionStartMs) + distance(c.mentionEndMs, to.mentionEndMs);
        if (!best || d < bestDistance || (d == bestDistance && id < *best)) {
            best = id;
            bestDistance = d;
        }
    }
    return best;
}

QSet<QString> DictalineDeixisTurn::reconcileFinalBatch(const QList<DictalineDeixisFinalCandidate>& admitted) {
    assertMainThread();
    finalBatchActive_ = true;
    if (transport_) transport_->cancel();
    ++candidateGeneration_;
    cancelLocateTasks();

    QSet<QString> ambiguous;
    for (auto it = candidates_.cbegin(); it != candidates_.cend(); ++it) {
        const auto matches = std::count_if(admitted.cbegin(), admitted.cend(),
                                           [&](const auto& f) { return candidatesMatch(it->candidate, f); });
        if (matches >= 2) ambiguous.insert(it.key());
    }

    QHash<QString, TrackedCandidate> next;
    QSet<QString> claimed;
    QSet<QString> reused;
    for (const DictalineDeixisFinalCandidate& f : admitted) {
        QList<QString> eligible;
        for (auto it = candidates_.cbegin(); it != candidates_.cend(); ++it)
            if (canReuse(it.key(), *it, claimed, ambiguous, f)) eligible.append(it.key());
        const std::optional<QString> nearest = nearestCandidate(eligible, f);
        if (!nearest) continue;
        claimed.insert(*nearest);
        reused.insert(f.candidateID);
        const TrackedCandidate& earlier = candidates_[*nearest];
        next.insert(f.candidateID, TrackedCandidate{f, candidateGeneration_, CandidateState::pending, earlier.evidence,
                                                    earlier.crops});
    }

    QSet<QString> keep;
    for (const TrackedCandidate& tracked : std::as_const(next))
        for (const LocatedCrop& crop : tracked.crops) keep.insert(crop.path);
    for (const TrackedCandidate& tracked : std::as_const(candidates_))
        for (const LocatedCrop& crop : tracked.crops)
            if (!keep.contains(crop.path)) QFile::remove(crop.path);
    candidates_ = std::move(next);
    if (keep.isEmpty()) cropper_.removeTurnDirectory(turnID_);
    streamFailed_ = false;
    return reused;
}

bool DictalineDeixisTurn::hasUnsettledCandidates(const QSet<QString>& ids) const {
    return std::any_of(ids.cbegin(), ids.cend(), [&](const QString& id) {
        const auto found = candidates_.constFind(id);
        return found != candidates_.cend() &&
               (found->state == CandidateState::detected || found->state == CandidateState::locating);
    });
}

QList<DLMaterial> DictalineDeixisTurn::attachmentMaterials(const TranscriptionData& transcription) {
    assertMainThread();
    if (cancelled_ || streamFailed_ || !transcription.rawText || !transcription.words ||
        transcription.words->isEmpty()) {
        discardPendingCandidates();
        return {};
    }
    const QString raw = deixisNormalizedText(*transcription.rawText);
    QList<std::pair<QString, TrackedCandidate>> entries;
    for (auto it = candidates_.cbegin(); it != candidates_.cend(); ++it) entries.append({it.key(), *it});
    QList<DLMaterial> materials;
    for (const auto& [id, tracked] : sortedByMention(std::move(entries))) {
        if (tracked.state != CandidateState::pending || tracked.crops.isEmpty()) continue;
        if (!confirmedByTranscript(tracked.candidate, raw, *transcription.words)) {
            discardCandidate(id, true);
            continue;
        }
        const double capturedAt = double(tracked.candidate.mentionStartMs) / 1000.0;
        for (const LocatedCrop& crop : tracked.crops)
            materials.append(
                DLMaterial{QUuid::createUuid(), capturedAt, std::nullopt, DLMaterialType::imageFile(crop.path)});
        TrackedCandidate& entry = candidates_[id];
        entry.state = CandidateState::attached;
        entry.evidence.reset();
    }
    return materials;
}

QCoro::Task<QList<DLMaterial>> DictalineDeixisTurn::finalizeBatch(QList<DictalineDeixisFinalCandidate> finalCandidates,
                                                                  TranscriptionData transcription,
                                                                  quint64 timeoutNanoseconds, CancellationToken token) {
    assertMainThread();
    // The caller may drop the turn while the batch waits; it lives until the batch is done.
    const std::shared_ptr<DictalineDeixisTurn> keep = weak_from_this().lock();
    if (closed_ || cancelled_) co_return QList<DLMaterial>{};
    const QList<DictalineDeixisFinalCandidate> admitted = admittedFinalCandidates(finalCandidates, transcription);
    const QSet<QString> reused = reconcileFinalBatch(admitted);
    if (admitted.isEmpty()) co_return QList<DLMaterial>{};
    const QList<QString> admittedIDs = idsOf(admitted);

    for (const DictalineDeixisFinalCandidate& f : admitted) {
        if (reused.contains(f.candidateID)) continue;
        if (token.isCancelled()) {
            discardCandidates(admittedIDs);
            co_return QList<DLMaterial>{};
        }
        if (closed_ || cancelled_) continue;
        candidates_.insert(f.candidateID, TrackedCandidate{f, candidateGeneration_, CandidateState::detected,
                                                           std::nullopt, QList<LocatedCrop>{}});
        startLocate(f, candidateGeneration_, saturatingAdd(uptimeNanoseconds(), timeoutNanoseconds));
    }

    const QSet<QString> ids(admittedIDs.cbegin(), admittedIDs.cend());
    while (hasUnsettledCandidates(ids)) {
        bool interrupted = token.isCancelled();
        if (!interrupted) {
            try {
                auto nap = clock_->sleep(settlePollInterval, token);
                co_await std::move(nap);
            } catch (const CancellationError&) {
                interrupted = true;
            }
        }
        if (interrupted) {
            discardCandidates(admittedIDs);
            co_return QList<DLMaterial>{};
        }
    }
    if (!token.isCancelled() && !closed_ && !cancelled_) co_return attachmentMaterials(transcription);
    discardCandidates(admittedIDs);
    co_return QList<DLMaterial>{};
}

} // namespace ostrel
