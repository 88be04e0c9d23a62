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
    l.targets = r.optional<QList<DictalineDeixisLocateTarget>>(u"targets").value_or(QList<DictalineDeixisLocateTarget>());
    l.bboxNorm = r.optional<DictalineDeixisBBoxNorm>(u"bboxNorm");
    l.confidence = r.optional<double>(u"confidence");
    return l;
}

qint64 DictalineDeixisAudioChunkMessage::milliseconds(qint64 samplePosition) {
    return static_cast<qint64>(static_cast<double>(samplePosition) / sampleRateHz * 1000.0);
}

QJsonObject DictalineDeixisStartMessage::toJson() const {
    return {{QStringLiteral("v"), v},
            {QStringLiteral("type"), type},
            {QStringLiteral("turn_id"), turnID},
            {QStringLiteral("codec"), codec},
            {QStringLiteral("sample_rate_hz"), sampleRateHz},
            {QStringLiteral("channels"), channels},
            {QStringLiteral("time_origin"), timeOrigin}};
}

DictalineDeixisStartMessage DictalineDeixisStartMessage::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    DictalineDeixisStartMessage m;
    m.v = r.int64(u"v");
    m.type = r.string(u"type");
    m.turnID = r.string(u"turn_id");
    m.codec = r.string(u"codec");
    m.sampleRateHz = r.int64(u"sample_rate_hz");
    m.channels = r.int64(u"channels");
    m.timeOrigin = r.string(u"time_origin");
    return m;
}

QJsonObject DictalineDeixisAudioChunkMessage::toJson() const {
    return {{QStringLiteral("v"), v},
            {QStringLiteral("type"), type},
            {QStringLiteral("turn_id"), turnID},
            {QStringLiteral("seq"), seq},
            {QStringLiteral("t0_ms"), t0Ms},
            {QStringLiteral("t1_ms"), t1Ms},
            {QStringLiteral("audio_b64"), audioB64}};
}

DictalineDeixisAudioChunkMessage DictalineDeixisAudioChunkMessage::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    DictalineDeixisAudioChunkMessage m;
    m.v = r.int64(u"v");
    m.type = r.string(u"type");
    m.turnID = r.string(u"turn_id");
    m.seq = r.int64(u"seq");
    m.t0Ms = r.int64(u"t0_ms");
    m.t1Ms = r.int64(u"t1_ms");
    m.audioB64 = r.string(u"audio_b64");
    return m;
}

QJsonObject DictalineDeixisEndMessage::toJson() const {
    return {{QStringLiteral("v"), v},
            {QStringLiteral("type"), type},
            {QStringLiteral("turn_id"), turnID},
            {QStringLiteral("last_seq"), lastSeq}};
}

DictalineDeixisEndMessage DictalineDeixisEndMessage::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    DictalineDeixisEndMessage m;
    m.v = r.int64(u"v");
    m.type = r.string(u"type");
    m.turnID = r.string(u"turn_id");
    m.lastSeq = r.int64(u"last_seq");
    return m;
}

QJsonObject DictalineDeixisCancelMessage::toJson() const {
    return {{QStringLiteral("v"), v}, {QStringLiteral("type"), type}, {QStringLiteral("turn_id"), turnID}};
}

DictalineDeixisCancelMessage DictalineDeixisCancelMessage::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    DictalineDeixisCancelMessage m;
    m.v = r.int64(u"v");
    m.type = r.string(u"type");
    m.turnID = r.string(u"turn_id");
    return m;
}

} // namespace ostrel
