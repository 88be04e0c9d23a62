#pragma once
// The prompt builder's refine call: the capture it starts from, the request body and the reply.
// The capture's resource candidates are kept whole; a refine request offers no resource summaries
// until the resource builder exists.

#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct T4AudioPayload {
    QString format = QStringLiteral("wav");
    qint64 sampleRate = 16000;
    qint64 channels = 1;
    QString audioDataBase64;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const T4AudioPayload&, const T4AudioPayload&) = default;
};

struct T4ArtifactSummary {
    QString artifactId;
    QString type;
    QString label;
    std::optional<QString> textExcerpt;
    std::optional<QString> desc;
    bool inlineCandidate = false;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const T4ArtifactSummary&, const T4ArtifactSummary&) = default;
};

struct T4ResourceSummary {
    QString id;
    QString sourceName;
    QString sourceType;
    QList<T4ArtifactSummary> artifacts;
    std::optional<QList<QString>> evidence;
    std::optional<double> confidence;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const T4ResourceSummary&, const T4ResourceSummary&) = default;
};

// The body of "/api/v1/prompt/refine". Written only.
struct T4RefineRequest {
    QString sessionId;
    T4AudioPayload audio;
    QList<QString> timeline;
    QList<T4ResourceSummary> availableResources;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const T4RefineRequest&, const T4RefineRequest&) = default;
};

// A local resource the prompt capture offered; kept whole until the resource builder exists.
struct T4LocalResourceCandidate {
    static inline const QString screenRegionSourceType = QStringLiteral("screen_region");

    QJsonObject object;

    QString id() const { return object.value(QStringLiteral("id")).toString(); }
    // "file", "url", "window", "selection", "screen_region" or "mixed".
    QString sourceType() const { return object.value(QStringLiteral("sourceType")).toString(); }
    friend bool operator==(const T4LocalResourceCandidate&, const T4LocalResourceCandidate&) = default;
};

// A finished prompt capture. No JSON form.
struct T4CaptureBundle {
    QString sessionId;
    QString audioBase64; // the WAV file, standard base64
    QList<QString> timeline;
    QList<T4LocalResourceCandidate> availableResources;

    // Pure: the audio is passed on as it is, always described as 16 kHz mono WAV.
    T4RefineRequest makeRefineRequest() const;
};

struct T4RefineDebugInfo {
    std::optional<QString> wordTimestamps;
    std::optional<QString> assembledSystemPrompt;
    std::optional<QString> assembledUserPrompt;
    std::optional<double> whisperElapsedS;
    std::optional<double> geminiElapsedS;
    std::optional<QString> geminiRawOutput;

    static T4RefineDebugInfo fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const T4RefineDebugInfo&, const T4RefineDebugInfo&) = default;
};

struct T4ReferenceSelection {
    QString originalPhrase;
    QString correctedPhrase;
    QList<QString> corrections;
    std::optional<QString> resourceId;
    std::optional<QString> mergeNote;

    // The phrase followed by the resource id, or by "nil" when there is none.
    QString id() const;

    static T4ReferenceSelection fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const T4ReferenceSelection&, const T4ReferenceSelection&) = default;
};

// The data of the refine reply. Read only.
struct T4RefineResponseData {
    QString sessionId;
    std::optional<QString> rawTranscript;
    QString refinedText;
    QList<T4ReferenceSelection> references;
    std::optional<T4RefineDebugInfo> debugInfo;

    static T4RefineResponseData fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const T4RefineResponseData&, const T4RefineResponseData&) = default;
};

// A refine call's outcome; a reply without a transcript gives an empty one.
struct T4RefineResult {
    QString sessionId;
    QString rawTranscript;
    QString refinedText;
    QList<T4ReferenceSelection> references;
    std::optional<T4RefineDebugInfo> debugInfo;

    static T4RefineResult from(const T4RefineResponseData& data);
    friend bool operator==(const T4RefineResult&, const T4RefineResult&) = default;
};

} // namespace ostrel
