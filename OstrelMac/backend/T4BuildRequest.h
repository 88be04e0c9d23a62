#pragma once
// The build endpoint's request and reply: the refined text with one resource per material card
// and the target; back come the final prompt and the plan of which pieces go with it. The request
// is written only, the reply read strictly ("order" a whole number).
//
//   {"session_id": "...", "refined_text": "...", "target_llm": "Claude Code CLI", "resources": [
//      {"resource_id": "res_001", "source_name": "report.py", "source_type": "file",
//       "strategy": "Full File", "artifacts": [...], "preprocessed_text": "..."}]}
//   reply: {"session_id": "...", "task_type": "code", "final_prompt": "...",
//           "attachment_plan": [{"resource_id": "res_001", "artifact_id": "res_001_art_001",
//                                "order": 1, "label": "report.py", "inline": true}]}

#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct T4BuildArtifact {
    QString artifactId{};
    QString type{}; // a T4ArtifactType text
    QString label{};
    bool selected = false;
    bool inlineCandidate = false;
    std::optional<QString> textContent{};
    std::optional<QString> desc{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const T4BuildArtifact&, const T4BuildArtifact&) = default;
};

struct T4BuildResource {
    QString resourceId{};
    QString sourceName{};
    QString sourceType{};
    QString strategy{}; // a T4Strategy text
    QList<T4BuildArtifact> artifacts{};
    std::optional<QString> preprocessedText{};
    std::optional<bool> sendOriginalFile{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const T4BuildResource&, const T4BuildResource&) = default;
};

// The body of "/api/v1/prompt/build".
struct T4BuildRequest {
    QString sessionId{}; // a new UUID text per build
    QString refinedText{};
    QList<T4BuildResource> resources{};
    QString targetLlm{}; // the chosen target's label

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const T4BuildRequest&, const T4BuildRequest&) = default;
};

struct T4AttachmentPlanItem {
    QString resourceId{};
    QString artifactId{};
    qint64 order = 0;
    QString label{};
    bool inline_ = false; // "inline": written into the prompt instead of attached

    // resourceId, "_" and artifactId.
    QString id() const;

    static T4AttachmentPlanItem fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const T4AttachmentPlanItem&, const T4AttachmentPlanItem&) = default;
};

struct T4BuildResponseData {
    QString sessionId{};
    QString taskType{};
    QString finalPrompt{};
    QList<T4AttachmentPlanItem> attachmentPlan{}; // as the backend sends it, never checked against the request

    static T4BuildResponseData fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const T4BuildResponseData&, const T4BuildResponseData&) = default;
};

// Held by the panel; no JSON form.
struct T4BuildResult {
    QString sessionId{};
    QString taskType{};
    QString finalPrompt{};
    QList<T4AttachmentPlanItem> attachmentPlan{};

    static T4BuildResult from(const T4BuildResponseData& data);
    friend bool operator==(const T4BuildResult&, const T4BuildResult&) = default;
};

} // namespace ostrel
