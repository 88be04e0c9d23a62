#pragma once
// Bodies of "/api/transcribe" and "/api/dictaline/scene/prefetch", and the prefetch reply.

#include "backend/DictalineContext.h"
#include "runtime/json/EnumText.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace ostrel {

enum class DictalineTranscribeInputMode { audio, materialsOnly };
constexpr auto enumText(DictalineTranscribeInputMode) {
    using enum DictalineTranscribeInputMode;
    return std::to_array<EnumCase<DictalineTranscribeInputMode>>({{audio, "audio"}, {materialsOnly, "materials_only"}});
}

enum class DictalineClientCapability { materialsOnlyV1, deixisBatchV1 };
constexpr auto enumText(DictalineClientCapability) {
    using enum DictalineClientCapability;
    return std::to_array<EnumCase<DictalineClientCapability>>({
        {materialsOnlyV1, "dictaline.materials_only.v1"},
        {deixisBatchV1, "dictaline.deixis.batch.v1"},
    });
}

// Written only; every field optional. The record declares its snake_case keys.
struct TranscribeRequest {
    std::optional<QString> audioData{}; // WAV bytes, standard base64
    std::optional<QString> language{};
    std::optional<bool> polish{};
    std::optional<QString> sessionID{};
    std::optional<QList<QString>> activeMaterialIDs{};
    std::optional<DictalineContext> context{};
    std::optional<QList<DictalineRecentSpeechContext>> recentSpeechContext{}; // never sent empty
    std::optional<DictalineTranscribeInputMode> inputMode{};
    std::optional<QList<DictalineClientCapability>> clientCapabilities{};
    std::optional<bool> requireWordTimestamps{};
    std::optional<bool> preserveMaterialSession{};
    std::optional<UserProfileSnapshot> userProfile{};
    std::optional<QString> polishMode{}; // "faithful", "polished" or "auto"
    std::optional<QString> targetBundleID{};
    std::optional<QString> targetAppName{};
    std::optional<QString> scenePrefetchID{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const TranscribeRequest&, const TranscribeRequest&) = default;
};

// Written only; the record declares its snake_case keys.
struct DictalineScenePrefetchRequest {
    QString sessionID{};
    QString scenePrefetchID{};
    std::optional<DictalineContext> context{};
    std::optional<UserProfileSnapshot> userProfile{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const DictalineScenePrefetchRequest&, const DictalineScenePrefetchRequest&) = default;
};

// The prefetch reply's data. Read only.
struct DictalineScenePrefetchResponse {
    QString scenePrefetchID{};
    QString status{};

    static DictalineScenePrefetchResponse fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineScenePrefetchResponse&, const DictalineScenePrefetchResponse&) = default;
};

} // namespace ostrel
