#include "backend/DictalineDeixisRecords.h"

namespace ostrel {

QJsonObject DictalineDeixisBBoxNorm::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"xMin", xMin).put(u"yMin", yMin).put(u"xMax", xMax).put(u"yMax", yMax);
    return w.take();
}

DictalineDeixisBBoxNorm DictalineDeixisBBoxNorm::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return {r.required<double>(u"xMin"), r.required<double>(u"yMin"), r.required<double>(u"xMax"),
            r.required<double>(u"yMax")};
}

QJsonObject DictalineDeixisLocateRequest::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"profile", profile)
        .put(u"turn_id", turnID)
        .put(u"candidate_id", candidateID)
        .put(u"revision", revision)
        .put(u"phrase", phrase)
        .put(u"head_class", headClass)
        .put(u"frame_id", frameID)
        .put(u"locator_image_base64", locatorImageBase64)
        .put(u"locator_width", locatorWidth)
        .put(u"locator_height", locatorHeight)
        .put(u"gaze_point_norm", gazePointNorm)
        .put(u"app_name", appName)
        .put(u"bundle_id", bundleID)
        .put(u"window_title", windowTitle)
        .put(u"browser_url", browserURL);
    return w.take();
}

DictalineDeixisLocateTarget DictalineDeixisLocateTarget::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return {r.required<QString>(u"targetId"), r.required<DictalineDeixisBBoxNorm>(u"bboxNorm")};
}

DictalineDeixisLocateResponse DictalineDeixisLocateResponse::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineDeixisLocateResponse l;
    l.turnID = r.required<QString>(u"turnId");
    l.candidateID = r.required<QString>(u"candidateId");
    l.revision = r.required<qint64>(u"revision");
    l.frameID = r.required<QString>(u"frameId");
    l.found = r.required<bool>(u"found");
    l.targets =
        r.optional<QList<DictalineDeixisLocateTarget>>(u"targets").value_or(QList<DictalineDeixisLocateTarget>());
    l.bboxNorm = r.optional<DictalineDeixisBBoxNorm>(u"bboxNorm");
    l.confidence = r.optional<double>(u"confidence");
    return l;
}

qint64 DictalineDeixisAudioChunkMessage::milliseconds(qint64 samplePosition) {
    return static_cast<qint64>(static_cast<double>(samplePosition) / sampleRateHz * 1000.0);
}

QJsonObject DictalineDeixisStartMessage::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"v", v)
        .put(u"type", type)
        .put(u"turn_id", turnID)
        .put(u"codec", codec)
        .put(u"sample_rate_hz", sampleRateHz)
        .put(u"channels", channels)
        .put(u"time_origin", timeOrigin);
    return w.take();
}

DictalineDeixisStartMessage DictalineDeixisStartMessage::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineDeixisStartMessage m;
    m.v = r.required<qint64>(u"v");
    m.type = r.required<QString>(u"type");
    m.turnID = r.required<QString>(u"turn_id");
    m.codec = r.required<QString>(u"codec");
    m.sampleRateHz = r.required<qint64>(u"sample_rate_hz");
    m.channels = r.required<qint64>(u"channels");
    m.timeOrigin = r.required<QString>(u"time_origin");
    return m;
}

QJsonObject DictalineDeixisAudioChunkMessage::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"v", v)
        .put(u"type", type)
        .put(u"turn_id", turnID)
        .put(u"seq", seq)
        .put(u"t0_ms", t0Ms)
        .put(u"t1_ms", t1Ms)
        .put(u"audio_b64", audioB64);
    return w.take();
}

DictalineDeixisAudioChunkMessage DictalineDeixisAudioChunkMessage::fromJson(const QJsonObject& object,
                                                                            KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineDeixisAudioChunkMessage m;
    m.v = r.required<qint64>(u"v");
    m.type = r.required<QString>(u"type");
    m.turnID = r.required<QString>(u"turn_id");
    m.seq = r.required<qint64>(u"seq");
    m.t0Ms = r.required<qint64>(u"t0_ms");
    m.t1Ms = r.required<qint64>(u"t1_ms");
    m.audioB64 = r.required<QString>(u"audio_b64");
    return m;
}

QJsonObject DictalineDeixisEndMessage::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"v", v).put(u"type", type).put(u"turn_id", turnID).put(u"last_seq", lastSeq);
    return w.take();
}

DictalineDeixisEndMessage DictalineDeixisEndMessage::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineDeixisEndMessage m;
    m.v = r.required<qint64>(u"v");
    m.type = r.required<QString>(u"type");
    m.turnID = r.required<QString>(u"turn_id");
    m.lastSeq = r.required<qint64>(u"last_seq");
    return m;
}

QJsonObject DictalineDeixisCancelMessage::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"v", v).put(u"type", type).put(u"turn_id", turnID);
    return w.take();
}

DictalineDeixisCancelMessage DictalineDeixisCancelMessage::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineDeixisCancelMessage m;
    m.v = r.required<qint64>(u"v");
    m.type = r.required<QString>(u"type");
    m.turnID = r.required<QString>(u"turn_id");
    return m;
}

} // namespace ostrel
