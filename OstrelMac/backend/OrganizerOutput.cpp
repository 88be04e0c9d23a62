#include "backend/OrganizerOutput.h"

namespace ostrel {

QJsonObject OrganizerOutput::Entity::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"name", name).put(u"type", type).put(u"confidence", confidence);
    return w.take();
}

OrganizerOutput::Entity OrganizerOutput::Entity::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    Entity e;
    e.name = r.required<QString>(u"name");
    e.type = r.required<QString>(u"type");
    e.confidence = r.required<double>(u"confidence");
    return e;
}

QJsonObject OrganizerOutput::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"title", title)
        .put(u"summary", summary)
        .put(u"semanticTags", semanticTags)
        .put(u"entities", entities)
        .put(u"intent", intent)
        .put(u"sensitivity", sensitivity)
        .put(u"importance", importance)
        .put(u"shouldPromoteToLongTerm", shouldPromoteToLongTerm)
        .put(u"recallPhrases", recallPhrases)
        .put(u"visualText", visualText);
    return w.take();
}

OrganizerOutput OrganizerOutput::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    OrganizerOutput o;
    o.title = r.required<QString>(u"title");
    o.summary = r.required<QString>(u"summary");
    o.semanticTags = r.required<QList<QString>>(u"semanticTags");
    o.entities = r.required<QList<Entity>>(u"entities");
    o.intent = r.required<QString>(u"intent");
    o.sensitivity = r.required<Sensitivity>(u"sensitivity");
    o.importance = r.required<Importance>(u"importance");
    o.shouldPromoteToLongTerm = r.required<bool>(u"shouldPromoteToLongTerm");
    o.recallPhrases = r.required<QList<QString>>(u"recallPhrases");
    o.visualText = r.optional<QString>(u"visualText");
    return o;
}

} // namespace ostrel
