#pragma once
// One resource the user may have meant in a prompt capture, with its captured pieces. Stored in a
// prompt item's refine context with the field names as keys:
//
//   {"id": "res_001", "sourceName": "report.pdf", "sourceType": "file", "artifacts": [
//      {"id": "res_001_art_001", "type": "file", "label": "report.pdf", "localPath": "/home/u/report.pdf",
//       "inlineCandidate": false, "selected": true}],
//    "localPath": "/home/u/report.pdf", "evidence": ["3.2s saw it in Files"], "confidence": 0.8}

#include "backend/T4Strategy.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct T4LocalArtifact {
    QString id{}; // the resource id, "_art_" and a three-digit running number
    T4ArtifactType type = T4ArtifactType::file;
    QString label{}; // for a url piece, the address itself
    std::optional<QString> textContent{};
    std::optional<QString> localPath{};
    bool inlineCandidate = false;
    bool selected = false;

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static T4LocalArtifact fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const T4LocalArtifact&, const T4LocalArtifact&) = default;
};

struct T4LocalResourceCandidate {
    QString id{}; // "res_" and a three-digit running number; the backend refers to it
    QString sourceName{};
    T4SourceType sourceType = T4SourceType::file;
    QList<T4LocalArtifact> artifacts{};
    std::optional<QString> localPath{};
    std::optional<QString> windowId{};
    std::optional<QString> bundleID{};
    std::optional<QString> previewImagePath{};
    std::optional<QString> openURL{};
    std::optional<T4Strategy> strategy{}; // none lets the card choose its default
    QList<QString> evidence{};
    double confidence = 0; // 0 to 1

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static T4LocalResourceCandidate fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const T4LocalResourceCandidate&, const T4LocalResourceCandidate&) = default;
};

} // namespace ostrel
