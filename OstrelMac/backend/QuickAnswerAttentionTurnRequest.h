#pragma once
// The two bodies of a Quick Answer question: the turn request (audio; the backend transcribes it)
// and the bundle (already transcribed text with word timings). Both declare their snake_case keys;
// the keys of the frames map are frame identifiers and travel as they are.

#include "backend/DictalineContext.h"
#include "backend/QuickAnswerAttentionEvidence.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace ostrel {

struct QuickAnswerAttentionAudioPayload {
    QString format = QStringLiteral("wav");
    QString base64{};       // the whole WAV file
    double durationSec = 0; // 0 when the recorder reported no length
    double turnStartOffsetSec = 0;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerAttentionAudioPayload fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerAttentionAudioPayload&, const QuickAnswerAttentionAudioPayload&) = default;
};

struct QuickAnswerAttentionCapturePayload {
    static constexpr qsizetype maxGazeSamples = 180;

    QString timeOrigin = QStringLiteral("ptt_start");
    QList<QuickAnswerGazeSample> gazeSamples{};
    QList<QuickAnswerTimelineEvent> timeline{};
    QMap<QString, QuickAnswerFrame> frames{}; // by frame identifier
    QList<QuickAnswerAttentionMaterial> materials{};
    QList<QString> activeMaterialIds{};
    bool missingCurrentFrame = false;
    bool staleCurrentFrame = false;

    // Samples in time order, thinned by the step k = ceil(n / limit): every k-th sample from the
    // first, and the last one always. 360 samples give 181 (0, 2, ..., 358 and 359).
    static QList<QuickAnswerGazeSample> thinnedGazeSamples(const QList<QuickAnswerGazeSample>& samples,
                                                           qsizetype limit = maxGazeSamples);

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerAttentionCapturePayload fromJson(const QJsonObject& object,
                                                       KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerAttentionCapturePayload&,
                           const QuickAnswerAttentionCapturePayload&) = default;
};

struct QuickAnswerAttentionDictalineMaterialPayload {
    std::optional<QList<QString>> currentTurnIds{};
    std::optional<QList<QString>> activeIds{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerAttentionDictalineMaterialPayload fromJson(const QJsonObject& object,
                                                                 KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerAttentionDictalineMaterialPayload&,
                           const QuickAnswerAttentionDictalineMaterialPayload&) = default;
};

struct QAAttentionHistoryMessage {
    QString role{}; // "user" or "assistant"
    QString content{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QAAttentionHistoryMessage fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QAAttentionHistoryMessage&, const QAAttentionHistoryMessage&) = default;
};

struct QAAttentionWord {
    QString word{};
    double start = 0; // seconds from the start of the audio
    double end = 0;

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QAAttentionWord fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QAAttentionWord&, const QAAttentionWord&) = default;
};

// Body of "/api/quickanswer/attention/turn/stream".
struct QuickAnswerAttentionTurnRequest {
    static inline const QString currentSchemaVersion = QStringLiteral("quickanswer.turn_capture.v3");

    QString schemaVersion = currentSchemaVersion;
    QString sessionId{};
    QString turnId{}; // upper-case UUID
    QuickAnswerAttentionAudioPayload audio{};
    QList<QAAttentionHistoryMessage> history{}; // oldest first
    QuickAnswerAttentionCapturePayload capture{};
    QuickAnswerAttentionDictalineMaterialPayload dictalineMaterial{};
    std::optional<DictalineContext> transcriptionContext{};
    std::optional<QString> answerModelTier{}; // "balanced"
    std::optional<UserProfileSnapshot> userProfile{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerAttentionTurnRequest fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerAttentionTurnRequest&, const QuickAnswerAttentionTurnRequest&) = default;
};

// Body of "/api/quickanswer/attention/stream": the capture payload's fields flat, without
// "time_origin", with the transcription in place of the audio.
struct QuickAnswerAttentionBundle {
    static inline const QString currentSchemaVersion = QStringLiteral("quickanswer.turn.v2");

    QString schemaVersion = currentSchemaVersion;
    QString sessionId{};
    QString turnId{};
    QString transcript{};
    QList<QAAttentionWord> words{};
    QList<QAAttentionHistoryMessage> history{};
    QList<QuickAnswerGazeSample> gazeSamples{};
    QList<QuickAnswerTimelineEvent> timeline{};
    QList<QString> activeMaterialIds{};
    QMap<QString, QuickAnswerFrame> frames{};
    QList<QuickAnswerAttentionMaterial> materials{};
    bool missingCurrentFrame = false;
    bool staleCurrentFrame = false;
    std::optional<QList<QString>> currentTurnDictalineMaterialIds{};
    std::optional<QList<QString>> activeDictalineMaterialIds{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static QuickAnswerAttentionBundle fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const QuickAnswerAttentionBundle&, const QuickAnswerAttentionBundle&) = default;
};

} // namespace ostrel
