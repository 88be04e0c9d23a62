#include "backend/QuickAnswerStreamRecords.h"

namespace ostrel {

QJsonObject QuickAnswerRenderingDirective::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"type", type)
        .put(u"materialId", materialId)
        .put(u"frameId", frameId)
        .put(u"label", label)
        .put(u"scale", scale)
        .put(u"centerNorm", centerNorm)
        .put(u"referenceId", referenceId)
        .put(u"phrase", phrase)
        .put(u"gazeId", gazeId)
        .put(u"gazeSampleTimeSec", gazeSampleTimeSec)
        .put(u"bindingStatus", bindingStatus);
    return w.take();
}

QuickAnswerRenderingDirective QuickAnswerRenderingDirective::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerRenderingDirective d;
    d.type = r.required<QString>(u"type");
    d.materialId = r.required<QString>(u"materialId");
    d.frameId = r.optional<QString>(u"frameId");
    d.label = r.optional<QString>(u"label");
    d.scale = r.optional<QString>(u"scale");
    d.centerNorm = r.optional<QAPointCodable>(u"centerNorm");
    d.referenceId = r.optional<QString>(u"referenceId");
    d.phrase = r.optional<QString>(u"phrase");
    d.gazeId = r.optional<QString>(u"gazeId");
    d.gazeSampleTimeSec = r.optional<double>(u"gazeSampleTimeSec");
    d.bindingStatus = r.optional<QString>(u"bindingStatus");
    return d;
}

QJsonObject QuickAnswerResolvedReference::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"referenceId", referenceId)
        .put(u"phrase", phrase)
        .put(u"materialId", materialId)
        .put(u"frameId", frameId)
        .put(u"gazeId", gazeId)
        .put(u"probeSource", probeSource)
        .put(u"renderType", renderType)
        .put(u"scale", scale)
        .put(u"confidence", confidence)
        .put(u"centerNorm", centerNorm)
        .put(u"gazeSampleTimeSec", gazeSampleTimeSec)
        .put(u"bindingStatus", bindingStatus)
        .put(u"renderedImageIndex", renderedImageIndex);
    return w.take();
}

QuickAnswerResolvedReference QuickAnswerResolvedReference::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerResolvedReference ref;
    ref.referenceId = r.optional<QString>(u"referenceId");
    ref.phrase = r.optional<QString>(u"phrase");
    ref.materialId = r.optional<QString>(u"materialId");
    ref.frameId = r.optional<QString>(u"frameId");
    ref.gazeId = r.optional<QString>(u"gazeId");
    ref.probeSource = r.optional<QString>(u"probeSource");
    ref.renderType = r.optional<QString>(u"renderType");
    ref.scale = r.optional<QString>(u"scale");
    ref.confidence = r.optional<double>(u"confidence");
    ref.centerNorm = r.optional<QAPointCodable>(u"centerNorm");
    ref.gazeSampleTimeSec = r.optional<double>(u"gazeSampleTimeSec");
    ref.bindingStatus = r.optional<QString>(u"bindingStatus");
    ref.renderedImageIndex = r.optional<qint64>(u"renderedImageIndex");
    return ref;
}

QJsonObject QuickAnswerAttentionMeta::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"usedMaterialIds", usedMaterialIds)
        .put(u"rendering", rendering)
        .put(u"refinedQuestion", refinedQuestion)
        .put(u"references", references);
    return w.take();
}

QuickAnswerAttentionMeta QuickAnswerAttentionMeta::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerAttentionMeta m;
    m.usedMaterialIds = r.required<QList<QString>>(u"usedMaterialIds");
    m.rendering = r.optional<QList<QuickAnswerRenderingDirective>>(u"rendering");
    m.refinedQuestion = r.optional<QString>(u"refinedQuestion");
    m.references = r.optional<QList<QuickAnswerResolvedReference>>(u"references");
    return m;
}

QJsonObject QuickAnswerReferencePreview::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"referenceId", referenceId).put(u"renderedImageIndex", renderedImageIndex).put(u"imageBase64", imageBase64);
    return w.take();
}

QuickAnswerReferencePreview QuickAnswerReferencePreview::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerReferencePreview p;
    p.referenceId = r.optional<QString>(u"referenceId");
    p.renderedImageIndex = r.optional<qint64>(u"renderedImageIndex");
    p.imageBase64 = r.required<QString>(u"imageBase64");
    return p;
}

QuickAnswerReferencePreviewsPayload QuickAnswerReferencePreviewsPayload::fromJson(const QJsonObject& object,
                                                                                  KeyCoding coding) {
    const RecordReader r(object, coding);
    return {r.required<QList<QuickAnswerReferencePreview>>(u"previews")};
}

QJsonObject QuickAnswerReanswerEvidence::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"label", label).put(u"text", text).put(u"sourceTitle", sourceTitle).put(u"sourceUrl", sourceUrl);
    return w.take();
}

QuickAnswerReanswerEvidence QuickAnswerReanswerEvidence::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerReanswerEvidence e;
    e.label = r.optional<QString>(u"label");
    e.text = r.optional<QString>(u"text");
    e.sourceTitle = r.optional<QString>(u"sourceTitle");
    e.sourceUrl = r.optional<QString>(u"sourceUrl");
    return e;
}

QJsonObject QuickAnswerReanswerReference::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"phrase", phrase).put(u"materialId", materialId).put(u"imageIndex", imageIndex);
    return w.take();
}

QuickAnswerReanswerReference QuickAnswerReanswerReference::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerReanswerReference ref;
    ref.phrase = r.optional<QString>(u"phrase");
    ref.materialId = r.optional<QString>(u"materialId");
    ref.imageIndex = r.optional<qint64>(u"imageIndex");
    return ref;
}

QJsonObject QuickAnswerReanswerRequest::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"sessionId", sessionId)
        .put(u"turnId", turnId)
        .put(u"question", question)
        .put(u"refinedQuestion", refinedQuestion)
        .put(u"textEvidence", textEvidence)
        .put(u"images", images)
        .put(u"references", references)
        .put(u"answerModelTier", answerModelTier);
    return w.take();
}

QuickAnswerReanswerRequest QuickAnswerReanswerRequest::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerReanswerRequest q;
    q.sessionId = r.optional<QString>(u"sessionId");
    q.turnId = r.optional<QString>(u"turnId");
    q.question = r.required<QString>(u"question");
    q.refinedQuestion = r.optional<QString>(u"refinedQuestion");
    q.textEvidence = r.required<QList<QuickAnswerReanswerEvidence>>(u"textEvidence");
    q.images = r.required<QList<QString>>(u"images");
    q.references = r.required<QList<QuickAnswerReanswerReference>>(u"references");
    q.answerModelTier = r.optional<QString>(u"answerModelTier");
    return q;
}

QAHTTPRequest QAHTTPRequest::make(const QString& question, const std::optional<ContextParts>& context) {
    QAHTTPRequest request;
    request.question = question;
    if (!context) return request;
    request.url = context->url;
    request.selectedText = context->selectedText;
    if (!context->screenshots.isEmpty())
        request.images = context->screenshots;
    else if (context->selectedText.value_or(QString()).isEmpty())
        request.activeWindowImage = context->activeWindowImage;
    return request;
}

QJsonObject QAHTTPRequest::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"question", question)
        .put(u"activeWindowImage", activeWindowImage)
        .put(u"url", url)
        .put(u"selectedText", selectedText)
        .put(u"images", images);
    return w.take();
}

} // namespace ostrel
