#pragma once
// A finished prompt capture and the body of its refine request. The request carries summaries
// of the candidates, never the candidates: no local path, window, bundle identifier, preset
// strategy or image leaves the machine, and texts are cut to 200 characters. The capture is
// kept whole beside the history item as its refine context ("refine_context.json"):
//
//   {"sessionId": "6F1C...", "timeline": ["0.4s ..."], "availableResources": [<candidate>, ...]}

#include "backend/T4LocalResourceCandidate.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

// Written only; always described as 16 kHz mono WAV whatever the audio holds.
struct T4AudioPayload {
    QString format = QStringLiteral("wav");
    qint64 sampleRate = 16000;
    qint64 channels = 1;
    QString audioDataBase64{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const T4AudioPayload&, const T4AudioPayload&) = default;
};

struct T4ArtifactSummary {
    QString artifactId{};
    QString type{};
    QString label{};
    std::optional<QString> textExcerpt{};
    std::optional<QString> desc{};
    bool inlineCandidate = false;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static T4ArtifactSummary fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const T4ArtifactSummary&, const T4ArtifactSummary&) = default;
};

struct T4ResourceSummary {
    QString id{};
    QString sourceName{};
    QString sourceType{};
    QList<T4ArtifactSummary> artifacts{};
    std::optional<QList<QString>> evidence{};
    std::optional<double> confidence{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static T4ResourceSummary fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const T4ResourceSummary&, const T4ResourceSummary&) = default;
};

// The body of "/api/v1/prompt/refine". Written only.
struct T4RefineRequest {
    QString sessionId{};
    T4AudioPayload audio{};
    QList<QString> timeline{};
    QList<T4ResourceSummary> availableResources{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const T4RefineRequest&, const T4RefineRequest&) = default;
};

// No JSON form.
struct T4CaptureBundle {
    QString sessionId{};   // a new UUID text per capture
    QString audioBase64{}; // the WAV file, standard Base64
    QList<QString> timeline{};
    QList<T4LocalResourceCandidate> availableResources{};

    // Pure: the audio is passed on unread; every artifact is summarised, chosen or not.
    T4RefineRequest makeRefineRequest() const;
    friend bool operator==(const T4CaptureBundle&, const T4CaptureBundle&) = default;
};

// The capture kept with a prompt item; every key required on reading.
struct T4RefineContext {
    QString sessionId{};
    QList<QString> timeline{};
    QList<T4LocalResourceCandidate> availableResources{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static T4RefineContext fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const T4RefineContext&, const T4RefineContext&) = default;
};

} // namespace ostrel
