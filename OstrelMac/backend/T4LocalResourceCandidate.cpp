#include "backend/T4LocalResourceCandidate.h"

namespace ostrel {

QJsonObject T4LocalArtifact::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", id)
        .put(u"type", type)
        .put(u"label", label)
        .put(u"textContent", textContent)
        .put(u"localPath", localPath)
        .put(u"inlineCandidate", inlineCandidate)
        .put(u"selected", selected);
    return w.take();
}

T4LocalArtifact T4LocalArtifact::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    T4LocalArtifact a;
    a.id = r.required<QString>(u"id");
    a.type = r.required<T4ArtifactType>(u"type");
    a.label = r.required<QString>(u"label");
    a.textContent = r.optional<QString>(u"textContent");
    a.localPath = r.optional<QString>(u"localPath");
    a.inlineCandidate = r.required<bool>(u"inlineCandidate");
    a.selected = r.required<bool>(u"selected");
    return a;
}

QJsonObject T4LocalResourceCandidate::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", id)
        .put(u"sourceName", sourceName)
        .put(u"sourceType", sourceType)
        .put(u"artifacts", artifacts)
        .put(u"localPath", localPath)
        .put(u"windowId", windowId)
        .put(u"bundleID", bundleID)
        .put(u"previewImagePath", previewImagePath)
        .put(u"openURL", openURL)
        .put(u"strategy", strategy)
        .put(u"evidence", evidence)
        .put(u"confidence", confidence);
    return w.take();
}

T4LocalResourceCandidate T4LocalResourceCandidate::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    T4LocalResourceCandidate c;
    c.id = r.required<QString>(u"id");
    c.sourceName = r.required<QString>(u"sourceName");
    c.sourceType = r.required<T4SourceType>(u"sourceType");
    c.artifacts = r.required<QList<T4LocalArtifact>>(u"artifacts");
    c.localPath = r.optional<QString>(u"localPath");
    c.windowId = r.optional<QString>(u"windowId");
    c.bundleID = r.optional<QString>(u"bundleID");
    c.previewImagePath = r.optional<QString>(u"previewImagePath");
    c.openURL = r.optional<QString>(u"openURL");
    c.strategy = r.optional<T4Strategy>(u"strategy");
    c.evidence = r.required<QList<QString>>(u"evidence");
    c.confidence = r.required<double>(u"confidence");
    return c;
}

} // namespace ostrel
