#include "backend/T4BuildRequest.h"

namespace ostrel {

QJsonObject T4BuildArtifact::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"artifactId", artifactId)
        .put(u"type", type)
        .put(u"label", label)
        .put(u"selected", selected)
        .put(u"inlineCandidate", inlineCandidate)
        .put(u"textContent", textContent)
        .put(u"desc", desc);
    return w.take();
}

QJsonObject T4BuildResource::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"resourceId", resourceId)
        .put(u"sourceName", sourceName)
        .put(u"sourceType", sourceType)
        .put(u"strategy", strategy)
        .put(u"artifacts", artifacts)
        .put(u"preprocessedText", preprocessedText)
        .put(u"sendOriginalFile", sendOriginalFile);
    return w.take();
}

QJsonObject T4BuildRequest::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"sessionId", sessionId)
        .put(u"refinedText", refinedText)
        .put(u"resources", resources)
        .put(u"targetLlm", targetLlm);
    return w.take();
}

QString T4AttachmentPlanItem::id() const { return resourceId + QLatin1Char('_') + artifactId; }

T4AttachmentPlanItem T4AttachmentPlanItem::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    T4AttachmentPlanItem item;
    item.resourceId = r.required<QString>(u"resourceId");
    item.artifactId = r.required<QString>(u"artifactId");
    item.order = r.required<qint64>(u"order");
    item.label = r.required<QString>(u"label");
    item.inline_ = r.required<bool>(u"inline");
    return item;
}

T4BuildResponseData T4BuildResponseData::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    T4BuildResponseData d;
    d.sessionId = r.required<QString>(u"sessionId");
    d.taskType = r.required<QString>(u"taskType");
    d.finalPrompt = r.required<QString>(u"finalPrompt");
    d.attachmentPlan = r.required<QList<T4AttachmentPlanItem>>(u"attachmentPlan");
    return d;
}

T4BuildResult T4BuildResult::from(const T4BuildResponseData& data) {
    return T4BuildResult{data.sessionId, data.taskType, data.finalPrompt, data.attachmentPlan};
}

} // namespace ostrel
