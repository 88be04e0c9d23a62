#include "backend/T4RefineResponseData.h"

namespace ostrel {

T4RefineDebugInfo T4RefineDebugInfo::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    T4RefineDebugInfo d;
    d.wordTimestamps = r.optional<QString>(u"wordTimestamps");
    d.assembledSystemPrompt = r.optional<QString>(u"assembledSystemPrompt");
    d.assembledUserPrompt = r.optional<QString>(u"assembledUserPrompt");
    d.whisperElapsedS = r.optional<double>(u"whisperElapsedS");
    d.geminiElapsedS = r.optional<double>(u"geminiElapsedS");
    d.geminiRawOutput = r.optional<QString>(u"geminiRawOutput");
    return d;
}

QString T4ReferenceSelection::id() const { return originalPhrase + resourceId.value_or(QStringLiteral("nil")); }

QJsonObject T4ReferenceSelection::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"originalPhrase", originalPhrase)
        .put(u"correctedPhrase", correctedPhrase)
        .put(u"corrections", corrections)
        .put(u"resourceId", resourceId)
        .put(u"mergeNote", mergeNote);
    return w.take();
}

T4ReferenceSelection T4ReferenceSelection::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    T4ReferenceSelection s;
    s.originalPhrase = r.required<QString>(u"originalPhrase");
    s.correctedPhrase = r.required<QString>(u"correctedPhrase");
    s.corrections = r.required<QList<QString>>(u"corrections");
    s.resourceId = r.optional<QString>(u"resourceId");
    s.mergeNote = r.optional<QString>(u"mergeNote");
    return s;
}

T4RefineResponseData T4RefineResponseData::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    T4RefineResponseData d;
    d.sessionId = r.required<QString>(u"sessionId");
    d.rawTranscript = r.optional<QString>(u"rawTranscript");
    d.refinedText = r.required<QString>(u"refinedText");
    d.references = r.required<QList<T4ReferenceSelection>>(u"references");
    d.debugInfo = r.optional<T4RefineDebugInfo>(u"debugInfo");
    return d;
}

T4RefineResult T4RefineResult::from(const T4RefineResponseData& data) {
    return T4RefineResult{data.sessionId, data.rawTranscript.value_or(QString()), data.refinedText, data.references,
                          data.debugInfo};
}

} // namespace ostrel
