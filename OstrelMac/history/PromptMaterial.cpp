#include "history/PromptMaterial.h"

#include "runtime/json/Json.h"

namespace ostrel {

CodablePromptMaterial::CodablePromptMaterial(const PromptMaterial& material)
    : id(material.id), filePath(material.fileURL), stored(material.stored) {}

PromptMaterial::PromptMaterial(const CodablePromptMaterial& stored)
    : id(stored.id), fileURL(stored.filePath), stored(stored.stored) {}

QJsonObject CodablePromptMaterial::toJson() const {
    QJsonObject o = stored;
    o.insert(QStringLiteral("id"), id);
    if (filePath) o.insert(QStringLiteral("filePath"), *filePath);
    else o.remove(QStringLiteral("filePath"));
    return o;
}

CodablePromptMaterial CodablePromptMaterial::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    CodablePromptMaterial m;
    m.id = r.string(u"id");
    m.filePath = r.optString(u"filePath");
    m.stored = object;
    m.stored.remove(QStringLiteral("id"));
    m.stored.remove(QStringLiteral("filePath"));
    return m;
}

QJsonObject T4RefineContext::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("sessionId"), sessionId);
    // Absent parts are left out, never written as null.
    if (!timeline.isUndefined() && !timeline.isNull()) o.insert(QStringLiteral("timeline"), timeline);
    if (!availableResources.isUndefined() && !availableResources.isNull())
        o.insert(QStringLiteral("availableResources"), availableResources);
    return o;
}

} // namespace ostrel
