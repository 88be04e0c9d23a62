#include "dictation/DictalineHistoryReplay.h"

#include "backend/SelectedTextMaterialEvent.h"
#include "dictation/DictalineMaterialBlock.h"
#include "dictation/DictalineSessionCoordinator.h"
#include "history/DictalineContextEnvelope.h"
#include "runtime/Text.h"
#include "transport/BackendCoding.h"

#include <QSet>

namespace ostrel {

namespace {

QUuid uuidOrNew(const std::optional<QString>& text) {
    const QUuid id = text ? QUuid::fromString(*text) : QUuid();
    return id.isNull() ? QUuid::createUuid() : id;
}

std::optional<QList<DictalineMaterialEventRequest>> storedEvents(const HistoryItem& item) {
    if (item.dictalineReplaySnapshot) {
        QList<DictalineMaterialEventRequest> events = item.dictalineReplaySnapshot->materialEvents();
        if (!events.isEmpty()) return events;
    }
    if (item.dictalineMaterialEvents && !item.dictalineMaterialEvents->isEmpty()) return *item.dictalineMaterialEvents;
    return std::nullopt;
}

QList<SerializedDLMaterial> serializedOf(const HistoryItem& item) {
    return item.serializedMaterials.value_or(QList<SerializedDLMaterial>());
}

} // namespace

QList<DictalineMaterialEventRequest> dictalineReplayMaterialEvents(const HistoryItem& item, const QString& sessionID) {
    QList<DictalineMaterialEventRequest> events;
    if (auto stored = storedEvents(item)) {
        events = std::move(*stored);
        for (DictalineMaterialEventRequest& e : events) e.sessionID = sessionID;
    } else {
        std::optional<DictalineContext> context;
        if (item.dictalineReplaySnapshot) context = item.dictalineReplaySnapshot->context();
        if (!context) context = item.dictalineContext;
        for (const SerializedDLMaterial& m : serializedOf(item))
            if (auto event = replayMaterialEvent(m, item, sessionID, context)) events << *event;
    }
    sortInReplayOrder(events);
    return events;
}

QList<QString> dictalineReplayActiveMaterialIDs(const HistoryItem& item,
                                                const QList<DictalineMaterialEventRequest>& events) {
    if (item.dictalineReplaySnapshot) {
        const QList<QString> ids = item.dictalineReplaySnapshot->activeMaterialIDs();
        if (!ids.isEmpty()) return uniqueTrimmedStrings(ids);
    }
    if (item.dictalineActiveMaterialIDs && !item.dictalineActiveMaterialIDs->isEmpty())
        return uniqueTrimmedStrings(*item.dictalineActiveMaterialIDs);
    QList<QString> ids;
    for (const SerializedDLMaterial& m : serializedOf(item)) {
        const QString id = trimmedWhitespaceAndNewlines(m.materialID);
        if (!id.isEmpty()) ids << id;
    }
    if (ids.isEmpty()) {
        for (const DictalineMaterialEventRequest& e : events) {
            if (e.type != DictalineMaterialEventType::ocrText)
                ids << e.materialID;
            else if (!trimmedWhitespaceAndNewlines(e.sourceImageMaterialID).isEmpty())
                ids << *e.sourceImageMaterialID;
        }
    }
    return uniqueTrimmedStrings(ids);
}

bool dictalineUsesMaterialAware(const HistoryItem& item) {
    if (item.dictalineReplaySnapshot)
        if (const auto flag = item.dictalineReplaySnapshot->usesMaterialAwareDictaline()) return *flag;
    return !serializedOf(item).isEmpty() ||
           (item.dictalineMaterialEvents && !item.dictalineMaterialEvents->isEmpty()) ||
           (item.dictalineActiveMaterialIDs && !item.dictalineActiveMaterialIDs->isEmpty());
}

std::optional<DictalineMaterialEventRequest> replayMaterialEvent(const SerializedDLMaterial& material,
                                                                 const HistoryItem& item, const QString& sessionID,
                                                                 const std::optional<DictalineContext>& context) {
    if (material.kind != SerializedDLMaterial::Kind::selectedText || !material.text) return std::nullopt;
    QString text = trimmedWhitespaceAndNewlines(*material.text);
    if (text.isEmpty()) return std::nullopt;
    if (graphemeCount(text) > kSelectedTextEventCharacterLimit)
        text = graphemePrefix(text, kSelectedTextEventCharacterLimit);

    DictalineMaterialEventRequest event;
    event.sessionID = sessionID;
    event.materialID = material.materialID.value_or(newUuidUpper());
    event.type = DictalineMaterialEventType::selectedText;
    event.capturedAt = iso8601WithFractionalSeconds(
        item.timestamp.addMSecs(qint64(std::llround(material.capturedAt * 1000.0))), QStringLiteral("captured_at"));
    event.capturedAtOffsetSec = material.capturedAt;
    event.availableAtOffsetSec = material.availableAt;
    const auto metadata = DictalineSelectedTextPayloadMetadata::statistics(text);
    event.selectedText = DictalineSelectedTextPayload{text, metadata};
    event.payload = DictalineMaterialEventPayload{text, metadata};
    event.context = context;
    const auto [appName, windowTitle] = normalizedWindowTitle(material.source);
    event.source = DictalineMaterialEventSource{appName, context ? context->bundleID : std::nullopt, windowTitle,
                                                material.source, QStringLiteral("history_replay")};
    return event;
}

DictalineReplayedMaterials materialsFromReplayEvents(const QList<DictalineMaterialEventRequest>& events) {
    DictalineReplayedMaterials out;
    for (const DictalineMaterialEventRequest& e : events) {
        if (e.type != DictalineMaterialEventType::selectedText && e.type != DictalineMaterialEventType::clipboardText)
            continue;
        const std::optional<QString> text = e.selectedText ? std::optional(e.selectedText->text)
                                            : e.payload    ? e.payload->text
                                                           : std::nullopt;
        if (!text || text->isEmpty()) continue;
        const QUuid id = uuidOrNew(e.materialID);
        out.materialIDsByEventMaterialID.insert(e.materialID, uuidUpper(id));
        std::optional<QString> source;
        if (e.source)
            source = e.source->windowKey     ? e.source->windowKey
                     : e.source->windowTitle ? e.source->windowTitle
                                             : e.source->appName;
        out.materials << DLMaterial{id, e.capturedAtOffsetSec.value_or(0), e.availableAtOffsetSec,
                                    DLMaterialType::selectedText(*text, source)};
    }
    return out;
}

std::optional<DLMaterial> materialFromSerialized(const SerializedDLMaterial& material) {
    DLMaterial out{uuidOrNew(material.materialID), material.capturedAt, material.availableAt, {}};
    switch (material.kind) {
    case SerializedDLMaterial::Kind::selectedText:
        if (!material.text || material.text->isEmpty()) return std::nullopt;
        out.type = DLMaterialType::selectedText(*material.text, material.source);
        return out;
    case SerializedDLMaterial::Kind::fileReference: {
        const QString path = trimmedWhitespaceAndNewlines(material.filePath);
        if (path.isEmpty()) return std::nullopt;
        out.type = DLMaterialType::fileReference(path);
        return out;
    }
    case SerializedDLMaterial::Kind::screenshot:
    case SerializedDLMaterial::Kind::imageFile:
        return std::nullopt;
    }
    return std::nullopt;
}

DictalineHistoryMaterials dictalineMaterials(const HistoryItem& item) {
    DictalineHistoryMaterials out;
    const auto rebuild = [&](const QList<DictalineMaterialEventRequest>& events, const QList<QString>& activeIDs) {
        const DictalineReplayedMaterials replayed = materialsFromReplayEvents(events);
        out.materials = replayed.materials;
        for (const QString& id : activeIDs)
            if (const auto it = replayed.materialIDsByEventMaterialID.constFind(id);
                it != replayed.materialIDsByEventMaterialID.constEnd())
                out.activeMaterialIDs << *it;
    };
    const QList<DictalineMaterialEventRequest> snapshotEvents = item.dictalineReplaySnapshot
                                                                    ? item.dictalineReplaySnapshot->materialEvents()
                                                                    : QList<DictalineMaterialEventRequest>();
    if (!snapshotEvents.isEmpty())
        rebuild(snapshotEvents, item.dictalineReplaySnapshot->activeMaterialIDs());
    else if (item.dictalineMaterialEvents && !item.dictalineMaterialEvents->isEmpty())
        rebuild(*item.dictalineMaterialEvents, item.dictalineActiveMaterialIDs.value_or(QList<QString>()));
    else
        for (const SerializedDLMaterial& m : serializedOf(item))
            if (auto material = materialFromSerialized(m)) out.materials << *material;
    if (out.activeMaterialIDs.isEmpty())
        out.activeMaterialIDs = DictalineMaterialRegistry::activeMaterialIDs(out.materials);
    return out;
}

QString historyDeliveryText(const HistoryItem& item) {
    DictalineHistoryMaterials stored = dictalineMaterials(item);
    if (!stored.activeMaterialIDs.isEmpty()) {
        const QSet<QString> active(stored.activeMaterialIDs.cbegin(), stored.activeMaterialIDs.cend());
        stored.materials.removeIf([&](const DLMaterial& m) { return !active.contains(uuidUpper(m.id)); });
    }
    return composeDeliveryText(item.text, stored.materials);
}

QString composeFullDraftText(const HistoryItem& item) {
    return composeDeliveryText(item.text, dictalineMaterials(item).materials);
}

} // namespace ostrel
