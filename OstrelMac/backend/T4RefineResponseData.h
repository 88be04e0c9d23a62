#pragma once
// The refine endpoint's reply data: the transcript, the refined text and the references the
// backend resolved, each tied to a candidate's id where it could be. Read strictly, snake_case or
// camelCase keys alike.
//
//   {"session_id": "6F1C...", "raw_transcript": "fix that file", "refined_text": "Fix report.py",
//    "references": [{"original_phrase": "that file", "corrected_phrase": "report.py",
//                    "corrections": [], "resource_id": "res_001"}],
//    "debug_info": {"gemini_elapsed_s": 1.2}}

#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct T4RefineDebugInfo {
    std::optional<QString> wordTimestamps{};
    std::optional<QString> assembledSystemPrompt{};
    std::optional<QString> assembledUserPrompt{};
    std::optional<double> whisperElapsedS{};
    std::optional<double> geminiElapsedS{};
    std::optional<QString> geminiRawOutput{};

    static T4RefineDebugInfo fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const T4RefineDebugInfo&, const T4RefineDebugInfo&) = default;
};

struct T4ReferenceSelection {
    QString originalPhrase{};
    QString correctedPhrase{};
    QList<QString> corrections{};
    std::optional<QString> resourceId{}; // a candidate's id, or none
    std::optional<QString> mergeNote{};

    // The phrase followed directly by the resource id, or by "nil" when there is none.
    QString id() const;

    // Written with the field names as keys.
    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static T4ReferenceSelection fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const T4ReferenceSelection&, const T4ReferenceSelection&) = default;
};

// Read only.
struct T4RefineResponseData {
    QString sessionId{};
    std::optional<QString> rawTranscript{};
    QString refinedText{};
    QList<T4ReferenceSelection> references{};
    std::optional<T4RefineDebugInfo> debugInfo{};

    static T4RefineResponseData fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const T4RefineResponseData&, const T4RefineResponseData&) = default;
};

// A refine call's outcome; no JSON form.
struct T4RefineResult {
    QString sessionId{};
    QString rawTranscript{}; // empty when the reply had none
    QString refinedText{};
    QList<T4ReferenceSelection> references{};
    std::optional<T4RefineDebugInfo> debugInfo{};

    static T4RefineResult from(const T4RefineResponseData& data);
    friend bool operator==(const T4RefineResult&, const T4RefineResult&) = default;
};

} // namespace ostrel
