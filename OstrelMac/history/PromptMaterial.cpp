#include "history/PromptMaterial.h"

#include "history/HistoryCoding.h"

namespace ostrel {

CodablePromptMaterial::CodablePromptMaterial(const PromptMaterial& material)
    : id(material.id), filePath(material.fileURL), stored(material.stored) {}

PromptMaterial::PromptMaterial(const CodablePromptMaterial& stored)
    : id(stored.id), fileURL(stored.filePath), stored(stored.stored) {}

PromptMaterial::PromptMaterial(const T4LocalResourceCandidate& candidate)
    : id(candidate.id()), stored(candidate.object) {
    if (const QJsonValue path = candidate.object.value(QStringLiteral("filePath")); path.isString())
        fileURL = path.toString();
    stored.remove(QStringLiteral("id"));
    stored.remove(QStringLiteral("filePath"));
}

QJsonObject CodablePromptMaterial::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", id).put(u"filePath", filePath);
    return historycoding::overStored(stored, w.take(), {u"filePath"});
}

CodablePromptMaterial CodablePromptMaterial::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    CodablePromptMaterial m;
    m.id = r.required<QString>(u"id");
    m.filePath = r.optional<QString>(u"filePath");
    m.stored = object;
    m.stored.remove(QStringLiteral("id"));
    m.stored.remove(QStringLiteral("filePath"));
    return m;
}

QJsonObject T4RefineContext::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"sessionId", sessionId);
    // Absent parts are left out, never written as null.
    if (!timeline.isUndefined() && !timeline.isNull()) w.put(u"timeline", timeline);
    if (!availableResources.isUndefined() && !availableResources.isNull())
        w.put(u"availableResources", availableResources);
    return w.take();
}

} // namespace ostrel
