#include "history/QuickAnswerContextEnvelope.h"

#include "runtime/Text.h"

namespace ostrel {

QJsonObject QuickAnswerZoteroProvenance::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"paperKey", paperKey)
        .put(u"sectionPath", sectionPath)
        .put(u"blockType", blockType)
        .put(u"pageIndex", pageIndex)
        .put(u"bbox", bbox);
    return w.take();
}

QuickAnswerZoteroProvenance QuickAnswerZoteroProvenance::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerZoteroProvenance p;
    p.paperKey = r.optional<QString>(u"paperKey");
    p.sectionPath = r.optional<QString>(u"sectionPath");
    p.blockType = r.optional<QString>(u"blockType");
    p.pageIndex = r.optional<qint64>(u"pageIndex");
    p.bbox = r.optional<QList<double>>(u"bbox");
    return p;
}

std::optional<QString> QuickAnswerEvidenceItem::textPreviewOf(const std::optional<QString>& text,
                                                              const std::optional<QString>& kind) {
    if (!text) return std::nullopt;
    const QStringView trimmed = trimmedWhitespaceAndNewlinesView(*text);
    if (trimmed.isEmpty()) return std::nullopt;
    const qsizetype limit = kind == QLatin1String("selected_text") ? selectedTextPreviewLimit : otherTextPreviewLimit;
    // Each character is at least one code unit: a text this short cannot be over the limit.
    if (trimmed.size() <= limit) return trimmed.toString();
    return graphemePrefix(trimmed, limit);
}

QJsonObject QuickAnswerEvidenceItem::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"id", id)
        .put(u"kind", kind)
        .put(u"label", label)
        .put(u"textPreview", textPreview)
        .put(u"sourceTitle", sourceTitle)
        .put(u"sourceURL", sourceURL)
        .put(u"frameId", frameId)
        .put(u"imageFilename", imageFilename)
        .put(u"gazePoint", gazePoint)
        .put(u"provenance", provenance)
        .put(u"isUsed", isUsed)
        .put(u"sourceProcessName", sourceProcessName);
    return w.take();
}

QuickAnswerEvidenceItem QuickAnswerEvidenceItem::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerEvidenceItem e;
    e.id = r.required<QString>(u"id");
    e.kind = r.optional<QString>(u"kind");
    e.label = r.optional<QString>(u"label");
    e.textPreview = r.optional<QString>(u"textPreview");
    e.sourceTitle = r.optional<QString>(u"sourceTitle");
    e.sourceURL = r.optional<QString>(u"sourceURL");
    e.frameId = r.optional<QString>(u"frameId");
    e.imageFilename = r.optional<QString>(u"imageFilename");
    e.gazePoint = r.optional<QAPointCodable>(u"gazePoint");
    e.provenance = r.optional<QString>(u"provenance");
    e.isUsed = r.optional<bool>(u"isUsed");
    e.sourceProcessName = r.optional<QString>(u"sourceProcessName");
    return e;
}

QJsonObject QuickAnswerContextEnvelope::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"schemaVersion", schemaVersion)
        .put(u"sessionId", sessionId)
        .put(u"conversationGroupId", conversationGroupId)
        .put(u"turnId", turnId)
        .put(u"rawQuestion", rawQuestion)
        .put(u"refinedQuestion", refinedQuestion)
        .put(u"answerModel", answerModel)
        .put(u"usedMaterialIds", usedMaterialIds)
        .put(u"evidenceItems", evidenceItems)
        .put(u"rendering", rendering)
        .put(u"references", references)
        .put(u"referencePreviewFilenames", referencePreviewFilenames)
        .put(u"activeWindowFramePath", activeWindowFramePath)
        .put(u"gazePointAtQuestion", gazePointAtQuestion)
        .put(u"selectedText", selectedText)
        .put(u"zoteroProvenance", zoteroProvenance)
        .put(u"zoteroReferents", zoteroReferents)
        .put(u"sourceProcessName", sourceProcessName)
        .put(u"sourceWindowTitle", sourceWindowTitle)
        .put(u"sourceBrowserURL", sourceBrowserURL)
        .put(u"sourceDocumentURL", sourceDocumentURL)
        .put(u"questionLanguage", questionLanguage);
    return w.take();
}

QuickAnswerContextEnvelope QuickAnswerContextEnvelope::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerContextEnvelope e;
    e.schemaVersion = r.optional<qint64>(u"schemaVersion");
    e.sessionId = r.optional<QString>(u"sessionId");
    e.conversationGroupId = r.optional<QString>(u"conversationGroupId");
    e.turnId = r.optional<QString>(u"turnId");
    e.rawQuestion = r.optional<QString>(u"rawQuestion");
    e.refinedQuestion = r.optional<QString>(u"refinedQuestion");
    e.answerModel = r.optional<QString>(u"answerModel");
    e.usedMaterialIds = r.optional<QList<QString>>(u"usedMaterialIds");
    e.evidenceItems = r.optional<QList<QuickAnswerEvidenceItem>>(u"evidenceItems");
    e.rendering = r.optional<QList<QuickAnswerRenderingDirective>>(u"rendering");
    e.references = r.optional<QList<QuickAnswerResolvedReference>>(u"references");
    e.referencePreviewFilenames = r.optional<QMap<QString, QString>>(u"referencePreviewFilenames");
    e.activeWindowFramePath = r.optional<QString>(u"activeWindowFramePath");
    e.gazePointAtQuestion = r.optional<QAPointCodable>(u"gazePointAtQuestion");
    e.selectedText = r.optional<QString>(u"selectedText");
    e.zoteroProvenance = r.optional<QuickAnswerZoteroProvenance>(u"zoteroProvenance");
    e.zoteroReferents = r.optional<QList<QuickAnswerZoteroProvenance>>(u"zoteroReferents");
    e.sourceProcessName = r.optional<QString>(u"sourceProcessName");
    e.sourceWindowTitle = r.optional<QString>(u"sourceWindowTitle");
    e.sourceBrowserURL = r.optional<QString>(u"sourceBrowserURL");
    e.sourceDocumentURL = r.optional<QString>(u"sourceDocumentURL");
    e.questionLanguage = r.optional<QString>(u"questionLanguage");
    return e;
}

} // namespace ostrel
