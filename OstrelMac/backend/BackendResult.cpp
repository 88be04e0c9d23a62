#include "backend/BackendResult.h"

namespace ostrel {

QJsonObject PromptReferenceData::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"originalPhrase", originalPhrase)
        .put(u"correctedPhrase", correctedPhrase)
        .put(u"corrections", corrections)
        .put(u"resourceId", resourceId)
        .put(u"mergeNote", mergeNote);
    return w.take();
}

PromptReferenceData PromptReferenceData::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    PromptReferenceData p;
    p.originalPhrase = r.required<QString>(u"originalPhrase");
    p.correctedPhrase = r.required<QString>(u"correctedPhrase");
    p.corrections = r.optional<QList<QString>>(u"corrections");
    p.resourceId = r.optional<QString>(u"resourceId");
    p.mergeNote = r.optional<QString>(u"mergeNote");
    return p;
}

QJsonObject PromptRefineData::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"refinedText", refinedText).put(u"references", references);
    return w.take();
}

PromptRefineData PromptRefineData::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return {r.required<QString>(u"refinedText"), r.required<QList<PromptReferenceData>>(u"references")};
}

} // namespace ostrel
