#include "recording/TranscriptRequestContext.h"

#include "history/HistoryItem.h"
#include "runtime/Text.h"

#include <algorithm>

namespace ostrel {

namespace {
TranscriptRequestContext withActiveDefaults(TranscriptRequestContext copy, const QList<QString>& candidates) {
    copy.activeMaterialIDs = TranscriptRequestContext::defaultActiveMaterialIDs(candidates, copy.materials);
    return copy;
}
} // namespace

QList<QString> TranscriptRequestContext::defaultActiveMaterialIDs(const QList<QString>& candidates,
                                                                  const QList<DLMaterial>& materials) {
    if (!candidates.isEmpty()) return candidates;
    QList<QString> ids;
    for (const DLMaterial& m : materials)
        if (m.type.kind != DLMaterialType::Kind::ocrText) ids.append(uuidUpper(m.id));
    return ids;
}

TranscriptRequestContext TranscriptRequestContext::withTurnGeneration(std::optional<quint64> generation) const {
    TranscriptRequestContext copy = *this;
    copy.turnGeneration = generation;
    return withActiveDefaults(std::move(copy), activeMaterialIDs);
}

TranscriptRequestContext
TranscriptRequestContext::withRecentSpeechContext(std::optional<QList<DictalineRecentSpeechContext>> context) const {
    TranscriptRequestContext copy = *this;
    copy.recentSpeechContext = std::move(context);
    return withActiveDefaults(std::move(copy), activeMaterialIDs);
}

TranscriptRequestContext TranscriptRequestContext::withFocusSnapshot(std::optional<FocusSnapshot> snapshot) const {
    TranscriptRequestContext copy = *this;
    copy.focusSnapshot = std::move(snapshot);
    return withActiveDefaults(std::move(copy), activeMaterialIDs);
}

TranscriptRequestContext TranscriptRequestContext::withAppendedMaterials(const QList<DLMaterial>& added,
                                                                         QList<QString> candidates) const {
    TranscriptRequestContext copy = *this;
    copy.materials.append(added);
    return withActiveDefaults(std::move(copy), candidates);
}

TranscriptRequestContext TranscriptRequestContext::withHistoryItemID(std::optional<QUuid> id) const {
    TranscriptRequestContext copy = *this;
    copy.historyItemID = id;
    return withActiveDefaults(std::move(copy), activeMaterialIDs);
}

void sortMaterialsByCaptureOrder(QList<DLMaterial>& materials) {
    std::sort(materials.begin(), materials.end(), [](const DLMaterial& a, const DLMaterial& b) {
        if (a.capturedAt != b.capturedAt) return a.capturedAt < b.capturedAt;
        return uuidUpper(a.id) < uuidUpper(b.id);
    });
}

void sortHistoryItemsByTimestamp(QList<HistoryItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const HistoryItem& a, const HistoryItem& b) { return a.timestamp < b.timestamp; });
}

void sortUuidsByText(QList<QUuid>& ids) {
    std::sort(ids.begin(), ids.end(), [](const QUuid& a, const QUuid& b) { return uuidUpper(a) < uuidUpper(b); });
}

} // namespace ostrel
