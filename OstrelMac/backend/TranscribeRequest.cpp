#include "backend/TranscribeRequest.h"

namespace ostrel {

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
