#include "backend/TranscribeRequest.h"

namespace ostrel {

QString toString(DictalineTranscribeInputMode mode) {
    switch (mode) {
    case DictalineTranscribeInputMode::audio: return QStringLiteral("audio");
    case DictalineTranscribeInputMode::materialsOnly: return QStringLiteral("materials_only");
    }
    return {};
}

template <>
std::optional<DictalineTranscribeInputMode> fromString<DictalineTranscribeInputMode>(QStringView text) {
    if (text == u"audio") return DictalineTranscribeInputMode::audio;
    if (text == u"materials_only") return DictalineTranscribeInputMode::materialsOnly;
    return std::nullopt;
}

QString toString(DictalineClientCapability capability) {
    switch (capability) {
    case DictalineClientCapability::materialsOnlyV1: return QStringLiteral("dictaline.materials_only.v1");
    case DictalineClientCapability::deixisBatchV1: return QStringLiteral("dictaline.deixis.batch.v1");
    }
    return {};
}

template <>
std::optional<DictalineClientCapability> fromString<DictalineClientCapability>(QStringView text) {
    if (text == u"dictaline.materials_only.v1") return DictalineClientCapability::materialsOnlyV1;
    if (text == u"dictaline.deixis.batch.v1") return DictalineClientCapability::deixisBatchV1;
    return std::nullopt;
}

QJsonObject TranscribeRequest::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"audio_data", audioData)
        .put(u"language", language)
        .put(u"polish", polish)
        .put(u"session_id", sessionID)
        .put(u"active_material_ids", activeMaterialIDs)
        .put(u"context", context);
    if (recentSpeechContext && !recentSpeechContext->isEmpty()) w.put(u"recent_speech_context", *recentSpeechContext);
    w.put(u"input_mode", inputMode)
        .put(u"client_capabilities", clientCapabilities)
        .put(u"require_word_timestamps", requireWordTimestamps)
        .put(u"preserve_material_session", preserveMaterialSession)
        .put(u"user_profile", userProfile)
        .put(u"polish_mode", polishMode)
        .put(u"target_bundle_id", targetBundleID)
        .put(u"target_app_name", targetAppName)
        .put(u"scene_prefetch_id", scenePrefetchID);
    return w.take();
}

QJsonObject DictalineScenePrefetchRequest::toJson(KeyCoding coding) const {
    RecordWriter w(coding);
    w.put(u"session_id", sessionID)
        .put(u"scene_prefetch_id", scenePrefetchID)
        .put(u"context", context)
        .put(u"user_profile", userProfile);
    return w.take();
}

DictalineScenePrefetchResponse DictalineScenePrefetchResponse::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    DictalineScenePrefetchResponse p;
    p.scenePrefetchID = r.required<QString>(u"scenePrefetchId");
    p.status = r.required<QString>(u"status");
    return p;
}

} // namespace ostrel
