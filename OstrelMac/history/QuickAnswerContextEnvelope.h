#pragma once
// The stored context of one Quick Answer turn: the question as spoken and as refined, the
// evidence offered with it, where the user was looking, the source application and, for a
// question about an open paper, where in the paper its referents lie. Kept on the turn's history
// item and replaced whole.
//
// Keys are the field names; every field may be absent (an evidence item needs its "id"); absent
// fields are left out, a null reads as absent, nothing is defaulted, unknown keys are ignored.
// Image names ("imageFilename", "activeWindowFramePath", preview names) are relative to the
// history item's folder.

#include "backend/QAPointCodable.h"
#include "backend/QuickAnswerStreamRecords.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace ostrel {

// Where in an open paper a referent lies.
struct QuickAnswerZoteroProvenance {
    std::optional<QString> paperKey{};
    std::optional<QString> sectionPath{};
    std::optional<QString> blockType{}; // "paragraph", "heading", "math", ...
    std::optional<qint64> pageIndex{};
    std::optional<QList<double>> bbox{}; // x1, y1, x2, y2 as the paper lane writes it; any length is kept

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static QuickAnswerZoteroProvenance fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const QuickAnswerZoteroProvenance&, const QuickAnswerZoteroProvenance&) = default;
};

// One piece of captured evidence shown to the answerer.
struct QuickAnswerEvidenceItem {
    QString id{};
    std::optional<QString> kind{}; // "selected_text", "manual_screenshot", "gaze_frame", "active_window_frame"
    std::optional<QString> label{};
    std::optional<QString> textPreview{};
    std::optional<QString> sourceTitle{};
    std::optional<QString> sourceURL{};
    std::optional<QString> frameId{};
    std::optional<QString> imageFilename{};
    std::optional<QAPointCodable> gazePoint{};
    std::optional<QString> provenance{}; // "selected_text", "manual_screenshot", "gaze_crop", ...
    std::optional<bool> isUsed{};
    std::optional<QString> sourceProcessName{};

    // A material's text as it is kept: trimmed, cut to its first 8000 characters for
    // "selected_text" and 4000 for any other kind, none when blank. A large selection must
    // not grow the history index and the memory without bound.
    static std::optional<QString> textPreviewOf(const std::optional<QString>& text, const std::optional<QString>& kind);
    static constexpr qsizetype selectedTextPreviewLimit = 8000;
    static constexpr qsizetype otherTextPreviewLimit = 4000;

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Requires "id".
    static QuickAnswerEvidenceItem fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const QuickAnswerEvidenceItem&, const QuickAnswerEvidenceItem&) = default;
};

struct QuickAnswerContextEnvelope {
    std::optional<qint64> schemaVersion{}; // any version is taken as stored
    std::optional<QString> sessionId{};
    std::optional<QString> conversationGroupId{};
    std::optional<QString> turnId{};
    std::optional<QString> rawQuestion{};
    std::optional<QString> refinedQuestion{};
    std::optional<QString> answerModel{};
    std::optional<QList<QString>> usedMaterialIds{};
    std::optional<QList<QuickAnswerEvidenceItem>> evidenceItems{};
    std::optional<QList<QuickAnswerRenderingDirective>> rendering{};
    std::optional<QList<QuickAnswerResolvedReference>> references{};
    std::optional<QMap<QString, QString>> referencePreviewFilenames{};
    std::optional<QString> activeWindowFramePath{};
    std::optional<QAPointCodable> gazePointAtQuestion{};
    std::optional<QString> selectedText{};
    std::optional<QuickAnswerZoteroProvenance> zoteroProvenance{};
    std::optional<QList<QuickAnswerZoteroProvenance>> zoteroReferents{};
    std::optional<QString> sourceProcessName{};
    std::optional<QString> sourceWindowTitle{};
    std::optional<QString> sourceBrowserURL{};
    std::optional<QString> sourceDocumentURL{};
    std::optional<QString> questionLanguage{};

    // Throws EncodingError for a number that is not finite.
    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static QuickAnswerContextEnvelope fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const QuickAnswerContextEnvelope&, const QuickAnswerContextEnvelope&) = default;
};

} // namespace ostrel
