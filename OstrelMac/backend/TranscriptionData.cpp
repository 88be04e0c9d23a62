#include "backend/TranscriptionData.h"

namespace ostrel {

WordTimestamp WordTimestamp::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    WordTimestamp w;
    w.word = r.required<QString>(u"word");
    w.start = r.required<double>(u"start");
    w.end = r.required<double>(u"end");
    return w;
}

DictalineDeixisFinalCandidate DictalineDeixisFinalCandidate::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineDeixisFinalCandidate c;
    c.candidateID = r.required<QString>(u"candidateId");
    c.revision = r.required<qint64>(u"revision");
    c.phrase = r.required<QString>(u"phrase");
    c.mentionStartMs = r.required<qint64>(u"mentionStartMs");
    c.mentionEndMs = r.required<qint64>(u"mentionEndMs");
    c.headClass = r.required<QString>(u"headClass");
    c.confidence = r.required<double>(u"confidence");
    return c;
}

TranscriptionData TranscriptionData::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    TranscriptionData d;
    d.text = r.required<QString>(u"text");
    d.deliveryText = r.optional<QString>(u"deliveryText");
    d.rawText = r.optional<QString>(u"rawText");
    d.language = r.optional<QString>(u"language");
    d.confidence = r.optional<double>(u"confidence");
    d.start = r.optional<double>(u"start");
    d.end = r.optional<double>(u"end");
    d.words = r.optional<QList<WordTimestamp>>(u"words");
    d.deixisCandidates = r.optional<QList<DictalineDeixisFinalCandidate>>(u"deixisCandidates");
    d.resolvedMode = r.optional<QString>(u"resolvedMode");
    return d;
}

} // namespace ostrel
