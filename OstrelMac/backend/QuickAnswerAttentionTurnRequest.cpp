#include "backend/QuickAnswerAttentionTurnRequest.h"

namespace ostrel {

QJsonObject QuickAnswerAttentionAudioPayload::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"format", format)
        .put(u"base64", base64)
        .put(u"duration_sec", durationSec)
        .put(u"turn_start_offset_sec", turnStartOffsetSec);
    return w.take();
}

QuickAnswerAttentionAudioPayload QuickAnswerAttentionAudioPayload::fromJson(const QJsonObject& object,
                                                                            KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerAttentionAudioPayload a;
    a.format = r.required<QString>(u"format");
    a.base64 = r.required<QString>(u"base64");
    a.durationSec = r.required<double>(u"duration_sec");
    a.turnStartOffsetSec = r.required<double>(u"turn_start_offset_sec");
    return a;
}

QList<QuickAnswerGazeSample>
QuickAnswerAttentionCapturePayload::thinnedGazeSamples(const QList<QuickAnswerGazeSample>& samples, qsizetype limit) {
    const qsizetype n = samples.size();
    if (limit <= 0 || n <= limit) return samples;
    const qsizetype step = (n + limit - 1) / limit;
    QList<QuickAnswerGazeSample> out;
    out.reserve(n / step + 2);
    for (qsizetype i = 0; i < n; i += step) out.push_back(samples[i]);
    if ((n - 1) % step != 0) out.push_back(samples[n - 1]);
    return out;
}

QJsonObject QuickAnswerAttentionCapturePayload::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"time_origin", timeOrigin)
        .put(u"gaze_samples", gazeSamples)
        .put(u"timeline", timeline)
        .put(u"frames", frames)
        .put(u"materials", materials)
        .put(u"active_material_ids", activeMaterialIds)
        .put(u"missing_current_frame", missingCurrentFrame)
        .put(u"stale_current_frame", staleCurrentFrame);
    return w.take();
}

QuickAnswerAttentionCapturePayload QuickAnswerAttentionCapturePayload::fromJson(const QJsonObject& object,
                                                                                KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerAttentionCapturePayload c;
    c.timeOrigin = r.required<QString>(u"time_origin");
    c.gazeSamples = r.required<QList<QuickAnswerGazeSample>>(u"gaze_samples");
    c.timeline = r.required<QList<QuickAnswerTimelineEvent>>(u"timeline");
    c.frames = r.required<QMap<QString, QuickAnswerFrame>>(u"frames");
    c.materials = r.required<QList<QuickAnswerAttentionMaterial>>(u"materials");
    c.activeMaterialIds = r.required<QList<QString>>(u"active_material_ids");
    c.missingCurrentFrame = r.required<bool>(u"missing_current_frame");
    c.staleCurrentFrame = r.required<bool>(u"stale_current_frame");
    return c;
}

QJsonObject QuickAnswerAttentionDictalineMaterialPayload::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"current_turn_ids", currentTurnIds).put(u"active_ids", activeIds);
    return w.take();
}

QuickAnswerAttentionDictalineMaterialPayload
QuickAnswerAttentionDictalineMaterialPayload::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerAttentionDictalineMaterialPayload p;
    p.currentTurnIds = r.optional<QList<QString>>(u"current_turn_ids");
    p.activeIds = r.optional<QList<QString>>(u"active_ids");
    return p;
}

QJsonObject QAAttentionHistoryMessage::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"role", role).put(u"content", content);
    return w.take();
}

QAAttentionHistoryMessage QAAttentionHistoryMessage::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return {r.required<QString>(u"role"), r.required<QString>(u"content")};
}

QJsonObject QAAttentionWord::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"word", word).put(u"start", start).put(u"end", end);
    return w.take();
}

QAAttentionWord QAAttentionWord::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return {r.required<QString>(u"word"), r.required<double>(u"start"), r.required<double>(u"end")};
}

QJsonObject QuickAnswerAttentionTurnRequest::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"schema_version", schemaVersion)
        .put(u"session_id", sessionId)
        .put(u"turn_id", turnId)
        .put(u"audio", audio)
        .put(u"history", history)
        .put(u"capture", capture)
        .put(u"dictaline_material", dictalineMaterial)
        .put(u"transcription_context", transcriptionContext)
        .put(u"answer_model_tier", answerModelTier)
        .put(u"user_profile", userProfile);
    return w.take();
}

QuickAnswerAttentionTurnRequest QuickAnswerAttentionTurnRequest::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerAttentionTurnRequest t;
    t.schemaVersion = r.required<QString>(u"schema_version");
    t.sessionId = r.required<QString>(u"session_id");
    t.turnId = r.required<QString>(u"turn_id");
    t.audio = r.required<QuickAnswerAttentionAudioPayload>(u"audio");
    t.history = r.required<QList<QAAttentionHistoryMessage>>(u"history");
    t.capture = r.required<QuickAnswerAttentionCapturePayload>(u"capture");
    t.dictalineMaterial = r.required<QuickAnswerAttentionDictalineMaterialPayload>(u"dictaline_material");
    t.transcriptionContext = r.optional<DictalineContext>(u"transcription_context");
    t.answerModelTier = r.optional<QString>(u"answer_model_tier");
    t.userProfile = r.optional<UserProfileSnapshot>(u"user_profile");
    return t;
}

QJsonObject QuickAnswerAttentionBundle::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"schema_version", schemaVersion)
        .put(u"session_id", sessionId)
        .put(u"turn_id", turnId)
        .put(u"transcript", transcript)
        .put(u"words", words)
        .put(u"history", history)
        .put(u"gaze_samples", gazeSamples)
        .put(u"timeline", timeline)
        .put(u"active_material_ids", activeMaterialIds)
        .put(u"frames", frames)
        .put(u"materials", materials)
        .put(u"missing_current_frame", missingCurrentFrame)
        .put(u"stale_current_frame", staleCurrentFrame)
        .put(u"current_turn_dictaline_material_ids", currentTurnDictalineMaterialIds)
        .put(u"active_dictaline_material_ids", activeDictalineMaterialIds);
    return w.take();
}

QuickAnswerAttentionBundle QuickAnswerAttentionBundle::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuickAnswerAttentionBundle b;
    b.schemaVersion = r.required<QString>(u"schema_version");
    b.sessionId = r.required<QString>(u"session_id");
    b.turnId = r.required<QString>(u"turn_id");
    b.transcript = r.required<QString>(u"transcript");
    b.words = r.required<QList<QAAttentionWord>>(u"words");
    b.history = r.required<QList<QAAttentionHistoryMessage>>(u"history");
    b.gazeSamples = r.required<QList<QuickAnswerGazeSample>>(u"gaze_samples");
    b.timeline = r.required<QList<QuickAnswerTimelineEvent>>(u"timeline");
    b.activeMaterialIds = r.required<QList<QString>>(u"active_material_ids");
    b.frames = r.required<QMap<QString, QuickAnswerFrame>>(u"frames");
    b.materials = r.required<QList<QuickAnswerAttentionMaterial>>(u"materials");
    b.missingCurrentFrame = r.required<bool>(u"missing_current_frame");
    b.staleCurrentFrame = r.required<bool>(u"stale_current_frame");
    b.currentTurnDictalineMaterialIds = r.optional<QList<QString>>(u"current_turn_dictaline_material_ids");
    b.activeDictalineMaterialIds = r.optional<QList<QString>>(u"active_dictaline_material_ids");
    return b;
}

} // namespace ostrel
