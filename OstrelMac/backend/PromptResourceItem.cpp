#include "backend/PromptResourceItem.h"

namespace ostrel {

QJsonObject PromptArtifactItem::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"type", type).put(u"path", path).put(u"desc", desc);
    return w.take();
}

PromptArtifactItem PromptArtifactItem::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return PromptArtifactItem{r.required<QString>(u"type"), r.required<QString>(u"path"), r.required<QString>(u"desc")};
}

QJsonObject PromptResourceItem::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", id).put(u"source", source).put(u"artifacts", artifacts);
    return w.take();
}

PromptResourceItem PromptResourceItem::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return PromptResourceItem{r.required<QString>(u"id"), r.required<QString>(u"source"),
                              r.required<QList<PromptArtifactItem>>(u"artifacts")};
}

} // namespace ostrel
