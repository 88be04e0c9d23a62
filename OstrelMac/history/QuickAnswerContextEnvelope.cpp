#include "history/QuickAnswerContextEnvelope.h"

#include "history/HistoryCoding.h"
#include "runtime/json/Json.h"

namespace ostrel {

using namespace historycoding;

QJsonObject QuickAnswerZoteroProvenance::toJson() const {
    QJsonObject o;
    json::putOptional(o, QStringLiteral("paperKey"), paperKey);
    json::putOptional(o, QStringLiteral("sectionPath"), sectionPath);
    json::putOptional(o, QStringLiteral("blockType"), blockType);
    json::putOptional(o, QStringLiteral("pageIndex"), pageIndex);
    if (bbox) o.insert(QStringLiteral("bbox"), json::arrayOf(*bbox, QStringLiteral("bbox")));
    return o;
}

QuickAnswerZoteroProvenance QuickAnswerZoteroProvenance::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    QuickAnswerZoteroProvenance p;
    p.paperKey = r.optString(u"paperKey");
    p.sectionPath = r.optString(u"sectionPath");
    p.blockType = r.optString(u"blockType");
    p.pageIndex = r.optInt64(u"pageIndex");
    p.bbox = r.optList(u"bbox", json::doubleElement);
    return p;
}

QJsonObject QuickAnswerEvidenceItem::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    json::putOptional(o, QStringLiteral("kind"), kind);
    json::putOptional(o, QStringLiteral("label"), label);
    json::putOptional(o, QStringLiteral("textPreview"), textPreview);
    json::putOptional(o, QStringLiteral("sourceTitle"), sourceTitle);
    json::putOptional(o, QStringLiteral("sourceURL"), sourceURL);
    json::putOptional(o, QStringLiteral("frameId"), frameId);
    json::putOptional(o, QStringLiteral("imageFilename"), imageFilename);
    putRecord(o, QStringLiteral("gazePoint"), gazePoint);
    json::putOptional(o, QStringLiteral("provenance"), provenance);
    json::putOptional(o, QStringLiteral("isUsed"), isUsed);
    json::putOptional(o, QStringLiteral("sourceProcessName"), sourceProcessName);
    return o;
}

QuickAnswerEvidenceItem QuickAnswerEvidenceItem::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    QuickAnswerEvidenceItem e;
    e.id = r.string(u"id");
    e.kind = r.optString(u"kind");
    e.label = r.optString(u"label");
    e.textPreview = r.optString(u"textPreview");
    e.sourceTitle = r.optString(u"sourceTitle");
    e.sourceURL = r.optString(u"sourceURL");
    e.frameId = r.optString(u"frameId");
    e.imageFilename = r.optString(u"imageFilename");
    e.gazePoint = optRecord<QAPointCodable>(r, u"gazePoint");
    e.provenance = r.optString(u"provenance");
    e.isUsed = r.optBoolean(u"isUsed");
    e.sourceProcessName = r.optString(u"sourceProcessName");
    return e;
}

QJsonObject QuickAnswerContextEnvelope::toJson() const {
    QJsonObject o;
    json::putOptional(o, QStringLiteral("schemaVersion"), schemaVersion);
    json::putOptional(o, QStringLiteral("sessionId"), sessionId);
    json::putOptional(o, QStringLiteral("conversationGroupId"), conversationGroupId);
    json::putOptional(o, QStringLiteral("turnId"), turnId);
    json::putOptional(o, QStringLiteral("rawQuestion"), rawQuestion);
    json::putOptional(o, QStringLiteral("refinedQuestion"), refinedQuestion);
    json::putOptional(o, QStringLiteral("answerModel"), answerModel);
    putStrings(o, QStringLiteral("usedMaterialIds"), usedMaterialIds);
    if (evidenceItems)
        o.insert(QStringLiteral("evidenceItems"),
                 json::arrayOf(*evidenceItems, [](const QuickAnswerEvidenceItem& e) { return e.toJson(); }));
    putRecords(o, QStringLiteral("rendering"), rendering);
    putRecords(o, QStringLiteral("references"), references);
    if (referencePreviewFilenames) {
        QJsonObject names;
        for (auto it = referencePreviewFilenames->cbegin(); it != referencePreviewFilenames->cend(); ++it)
            names.insert(it.key(), it.value());
        o.insert(QStringLiteral("referencePreviewFilenames"), names);
    }
    json::putOptional(o, QStringLiteral("activeWindowFramePath"), activeWindowFramePath);
    putRecord(o, QStringLiteral("gazePointAtQuestion"), gazePointAtQuestion);
    json::putOptional(o, QStringLiteral("selectedText"), selectedText);
    if (zoteroProvenance) o.insert(QStringLiteral("zoteroProvenance"), zoteroProvenance->toJson());
    if (zoteroReferents)
        o.insert(QStringLiteral("zoteroReferents"),
                 json::arrayOf(*zoteroReferents, [](const QuickAnswerZoteroProvenance& p) { return p.toJson(); }));
    json::putOptional(o, QStringLiteral("sourceProcessName"), sourceProcessName);
    json::putOptional(o, QStringLiteral("sourceWindowTitle"), sourceWindowTitle);
    json::putOptional(o, QStringLiteral("sourceBrowserURL"), sourceBrowserURL);
    json::putOptional(o, QStringLiteral("sourceDocumentURL"), sourceDocumentURL);
    json::putOptional(o, QStringLiteral("questionLanguage"), questionLanguage);
    return o;
}

QuickAnswerContextEnvelope QuickAnswerContextEnvelope::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    QuickAnswerContextEnvelope e;
    e.schemaVersion = r.optInt64(u"schemaVersion");
    e.sessionId = r.optString(u"sessionId");
    e.conversationGroupId = r.optString(u"conversationGroupId");
    e.turnId = r.optString(u"turnId");
    e.rawQuestion = r.optString(u"rawQuestion");
    e.refinedQuestion = r.optString(u"refinedQuestion");
    e.answerModel = r.optString(u"answerModel");
    e.usedMaterialIds = optStrings(r, u"usedMaterialIds");
    e.evidenceItems = r.optList(u"evidenceItems", json::recordElement<QuickAnswerEvidenceItem>);
    e.rendering = optRecords<QuickAnswerRenderingDirective>(r, u"rendering");
    e.references = optRecords<QuickAnswerResolvedReference>(r, u"references");
    if (const auto names = r.optObject(u"referencePreviewFilenames")) {
        QMap<QString, QString> map;
        const QString path = r.pathFor(u"referencePreviewFilenames");
        for (auto it = names->begin(); it != names->end(); ++it)
            map.insert(it.key(), json::readString(it.value(), json::childPath(path, it.key())));
        e.referencePreviewFilenames = std::move(map);
    }
    e.activeWindowFramePath = r.optString(u"activeWindowFramePath");
    e.gazePointAtQuestion = optRecord<QAPointCodable>(r, u"gazePointAtQuestion");
    e.selectedText = r.optString(u"selectedText");
    e.zoteroProvenance = r.optRecord<QuickAnswerZoteroProvenance>(u"zoteroProvenance");
    e.zoteroReferents = r.optList(u"zoteroReferents", json::recordElement<QuickAnswerZoteroProvenance>);
    e.sourceProcessName = r.optString(u"sourceProcessName");
    e.sourceWindowTitle = r.optString(u"sourceWindowTitle");
    e.sourceBrowserURL = r.optString(u"sourceBrowserURL");
    e.sourceDocumentURL = r.optString(u"sourceDocumentURL");
    e.questionLanguage = r.optString(u"questionLanguage");
    return e;
}

} // namespace ostrel
