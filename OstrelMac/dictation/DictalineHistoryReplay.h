#pragma once
// A dictation turn rebuilt from its history item, for a retry and for reopening the item.
// Items of different versions keep different records; each read goes through them in one fixed
// order: the replay snapshot, then the older flat fields, then the serialized materials.

#include "backend/DLMaterial.h"
#include "backend/DictalineContext.h"
#include "backend/DictalineMaterialEvent.h"
#include "history/HistoryItem.h"
#include "history/SerializedDLMaterial.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

// The events to send with the retried request under `sessionID`, in replay order.
QList<DictalineMaterialEventRequest> dictalineReplayMaterialEvents(const HistoryItem& item, const QString& sessionID);
// The active material ids of the retried request, trimmed and without repeats.
QList<QString> dictalineReplayActiveMaterialIDs(const HistoryItem& item,
                                                const QList<DictalineMaterialEventRequest>& events);
// Whether the retried request runs the material-aware pipeline.
bool dictalineUsesMaterialAware(const HistoryItem& item);

// The selected-text event of a stored selection: its trimmed text cut to the event limit,
// captured at the item's time plus the material's offset. Nothing for other kinds or a blank text.
std::optional<DictalineMaterialEventRequest> replayMaterialEvent(const SerializedDLMaterial& material,
                                                                 const HistoryItem& item, const QString& sessionID,
                                                                 const std::optional<DictalineContext>& context);

struct DictalineHistoryMaterials {
    QList<DLMaterial> materials;
    QList<QString> activeMaterialIDs;
};
// The item's materials and its active ids (the rebuilt materials' own when the stored ones name
// none of them).
DictalineHistoryMaterials dictalineMaterials(const HistoryItem& item);

struct DictalineReplayedMaterials {
    QList<DLMaterial> materials;
    QHash<QString, QString> materialIDsByEventMaterialID; // event id -> the rebuilt material's id
};
// Text events become selected-text materials; an event id that is not a UUID gets a new one.
DictalineReplayedMaterials materialsFromReplayEvents(const QList<DictalineMaterialEventRequest>& events);

// Selections and file references come back; screenshots and image files do not.
std::optional<DLMaterial> materialFromSerialized(const SerializedDLMaterial& material);

// The item's text with the lines of its active text materials under it.
QString historyDeliveryText(const HistoryItem& item);

// The full draft of a reopened dictation: the item's text and the summaries of all its
// materials, a blank line between; the text alone when none has a summary.
QString composeFullDraftText(const HistoryItem& item);

} // namespace ostrel
