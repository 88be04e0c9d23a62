#pragma once
// Records a Quick Answer turn exchanges besides the turn request: the "meta" and
// "reference_previews" stream events, the re-answer body and the older single-shot body.
// The history envelope stores the rendering directives and references under their field names.

#include "backend/QAPointCodable.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct QuickAnswerRenderingDirective {
    QString type{};
    QString materialId{};
    std::optional<QString> frameId{};
    std::optional<QString> label{};
    std::optional<QString> scale{};
    std::optional<QAPointCodable> centerNorm{};
    std::optional<QString> referenceId{};
    std::optional<QString> phrase{};
    std::optional<QString> gazeId{};
    std::optional<double> gazeSampleTimeSec{};
    std::optional<QString> bindingStatus{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerRenderingDirective fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerRenderingDirective&, const QuickAnswerRenderingDirective&) = default;
};

struct QuickAnswerResolvedReference {
    std::optional<QString> referenceId{};
    std::optional<QString> phrase{};
    std::optional<QString> materialId{};
    std::optional<QString> frameId{};
    std::optional<QString> gazeId{};
    std::optional<QString> probeSource{};
    std::optional<QString> renderType{};
    std::optional<QString> scale{};
    std::optional<double> confidence{};
    std::optional<QAPointCodable> centerNorm{};
    std::optional<double> gazeSampleTimeSec{};
    std::optional<QString> bindingStatus{};
    std::optional<qint64> renderedImageIndex{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerResolvedReference fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerResolvedReference&, const QuickAnswerResolvedReference&) = default;
};

// The data of a "meta" event.
struct QuickAnswerAttentionMeta {
    QList<QString> usedMaterialIds{};
    std::optional<QList<QuickAnswerRenderingDirective>> rendering{}; // absent stays absent
    std::optional<QString> refinedQuestion{};
    std::optional<QList<QuickAnswerResolvedReference>> references{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerAttentionMeta fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerAttentionMeta&, const QuickAnswerAttentionMeta&) = default;
};

struct QuickAnswerReferencePreview {
    std::optional<QString> referenceId{};
    std::optional<qint64> renderedImageIndex{};
    QString imageBase64{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerReferencePreview fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerReferencePreview&, const QuickAnswerReferencePreview&) = default;
};

// The data of a "reference_previews" event. Decoded only.
struct QuickAnswerReferencePreviewsPayload {
    QList<QuickAnswerReferencePreview> previews{};

    static QuickAnswerReferencePreviewsPayload fromJson(const QJsonObject& object,
                                                        KeyCoding coding = KeyCoding::backend);
};

struct QuickAnswerReanswerEvidence {
    std::optional<QString> label{};
    std::optional<QString> text{};
    std::optional<QString> sourceTitle{};
    std::optional<QString> sourceUrl{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerReanswerEvidence fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerReanswerEvidence&, const QuickAnswerReanswerEvidence&) = default;
};

struct QuickAnswerReanswerReference {
    std::optional<QString> phrase{};
    std::optional<QString> materialId{};
    std::optional<qint64> imageIndex{}; // position in the request's images; absent without an image

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerReanswerReference fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerReanswerReference&, const QuickAnswerReanswerReference&) = default;
};

// Body of "/api/quickanswer/attention/answer".
struct QuickAnswerReanswerRequest {
    std::optional<QString> sessionId{};
    std::optional<QString> turnId{};
    QString question{};
    std::optional<QString> refinedQuestion{};
    QList<QuickAnswerReanswerEvidence> textEvidence{};
    QList<QString> images{}; // standard base64
    QList<QuickAnswerReanswerReference> references{};
    std::optional<QString> answerModelTier{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerReanswerRequest fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerReanswerRequest&, const QuickAnswerReanswerRequest&) = default;
};

// Body of "/api/qa/stream". Encoded only.
struct QAHTTPRequest {
    QString question{};
    std::optional<QString> activeWindowImage{}; // standard base64
    std::optional<QString> url{};
    std::optional<QString> selectedText{};
    std::optional<QList<QString>> images{};

    // What the question's context offers the request.
    struct ContextParts {
        std::optional<QString> url{};
        std::optional<QString> selectedText{};
        QList<QString> screenshots{}; // standard base64
        std::optional<QString> activeWindowImage{};
    };
    // Only the question without a context. With one: url and selected text copied, and at most one
    // image field: the screenshots when there are any; none when there are none and the selected
    // text is not empty; else the active-window image when there is one.
    static QAHTTPRequest make(const QString& question, const std::optional<ContextParts>& context);

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
};

} // namespace ostrel
