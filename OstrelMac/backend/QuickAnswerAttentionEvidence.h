#pragma once
// The evidence a Quick Answer question carries: window frames with their window facts, materials,
// gaze samples and the turn's timeline. Times are seconds from the hotkey press ("ptt_start");
// "...Norm" points are fractions of their reference area.

#include "backend/QAPointCodable.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct VisualFrameContext {
    std::optional<QString> windowKey{};
    std::optional<QString> windowTitle{};
    std::optional<QString> processName{};
    std::optional<QString> bundleId{};
    std::optional<QString> browserUrl{};
    std::optional<QARectCodable> windowBounds{}; // screen points
    std::optional<QARectCodable> screenBounds{};
    QString captureMethod{}; // snake_case tag of the capture path

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static VisualFrameContext fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const VisualFrameContext&, const VisualFrameContext&) = default;
};

struct QuickAnswerFrame {
    QString frameId{};     // "frm_" + upper-case UUID
    QString imageBase64{}; // JPEG
    VisualFrameContext context{};
    double capturedAtSec = 0;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerFrame fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerFrame&, const QuickAnswerFrame&) = default;
};

struct GazeHint {
    QAPointCodable centerNorm{};
    std::optional<QAPointCodable> centerScreenNorm{};
    std::optional<QList<QATimedPointCodable>> recentPathNorm{};
    QACoordinateSpace coordinateSpace = QACoordinateSpace::window;
    QString anchorPhrase{};
    double sampleTimeSec = 0;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static GazeHint fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const GazeHint&, const GazeHint&) = default;
};

struct QuickAnswerAttentionMaterial {
    QString id{};
    QuickAnswerAttentionMaterialKind kind = QuickAnswerAttentionMaterialKind::selectedText;
    QString label{};
    std::optional<QString> text{};
    std::optional<QString> frameId{};
    std::optional<VisualFrameContext> context{};
    std::optional<GazeHint> gazeHint{};
    double capturedAtSec = 0;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerAttentionMaterial fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerAttentionMaterial&, const QuickAnswerAttentionMaterial&) = default;
};

struct QuickAnswerGazeSample {
    double t = 0;
    QAPointCodable screenNorm{};
    std::optional<QAPointCodable> windowNorm{};
    std::optional<QString> windowKey{};
    QString status{}; // as the eye-tracking companion reports it ("tracking", ...)

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerGazeSample fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerGazeSample&, const QuickAnswerGazeSample&) = default;
};

struct QuickAnswerTimelineEvent {
    static inline const QString materialCaptured = QStringLiteral("material_captured");
    static inline const QString gazeSample = QStringLiteral("gaze_sample");

    double t = 0;
    QString type{}; // materialCaptured or gazeSample
    std::optional<QString> materialId{};
    std::optional<QString> frameId{};
    std::optional<QString> windowKey{};
    std::optional<QString> label{};

    // One "material_captured" event per material and one "gaze_sample" event per sample, ordered
    // by time, then by type ("gaze_sample" first); events equal in both keep their order.
    static QList<QuickAnswerTimelineEvent> build(const QList<QuickAnswerAttentionMaterial>& materials,
                                                 const QList<QuickAnswerGazeSample>& gazeSamples);

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerTimelineEvent fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerTimelineEvent&, const QuickAnswerTimelineEvent&) = default;
};

} // namespace ostrel
