#pragma once
// One history record: a dictation (transcript), a Quick Answer question or a prompt, with its
// texts, where the user was, the media kept in the item's folder (<history>/<UPPER-CASE id>),
// the dictation context needed for a retry, the Quick Answer context, and status, failure and
// delivery records.
//
//   {"id": "7D1E...", "type": "qa", "text": "why?", "timestamp": 724512345.25, "answer": "...", ...}
//
// Keys are the field names. "id", "type", "text" and "timestamp" (seconds since 2001-01-01) are
// required; every other key may be missing or null (absent) and is left out when absent. A value
// of the wrong type fails the item; "transcriptStatus" reads every word but "failed" as
// completed, "quickAnswerStatus" every unknown word as interrupted. Keys this build does not know
// are kept (`storedFields`) and written back, so a load and a save lose nothing.

#include "account/RawHistoryItem.h"
#include "backend/DictalineContext.h"
#include "backend/DictalineMaterialEvent.h"
#include "history/DictalineContextEnvelope.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "history/QuickAnswerDeliveryRecord.h"
#include "history/SerializedDLMaterial.h"
#include "history/SharedOptional.h"
#include "history/TurnFailureRecords.h"
#include "runtime/json/RecordCoding.h"

#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace ostrel {

class Calendar;
class HistoryStore;
class Loc;

enum class TranscriptHistoryStatus { completed, failed };
enum class QuickAnswerHistoryStatus { inProgress, completed, failed, cancelled, unconfirmed, interrupted };

// One image of a dictation item loaded back from disk (never stored).
struct TranscriptImageAttachment {
    QString id{}; // the material's id, else "<kind>-<filePath>"
    QImage image{};
    std::optional<QString> fileURL{}; // the file read
    QString fileName{};
};

struct HistoryItem {
    enum class ItemType { transcript, qa, prompt };

    QUuid id{};
    ItemType type = ItemType::transcript;
    QString text{};
    QDateTime timestamp{};
    // The large records that most items lack are shared optionals (see SharedOptional.h).
    std::optional<double> duration{};
    std::optional<QString> answer{};
    std::optional<QString> selectedText{};
    std::optional<QString> url{};
    std::optional<QString> windowTitle{};
    std::optional<QString> roiImagePath{};
    std::optional<QString> windowScreenshotPath{};
    std::optional<QString> audioFilePath{};          // relative to the item's folder
    std::optional<QList<QString>> screenshotPaths{}; // relative to the item's folder
    std::optional<QList<QString>> imageFilePaths{};  // absolute
    std::optional<QString> releaseTargetBundleID{};
    std::optional<QList<SerializedDLMaterial>> serializedMaterials{};
    std::optional<QString> deliveryText{};
    SharedOptional<DictalineContext> dictalineContext{};
    std::optional<QList<DictalineMaterialEventRequest>> dictalineMaterialEvents{};
    std::optional<QList<QString>> dictalineActiveMaterialIDs{};
    std::optional<QList<DictalineRecentSpeechContext>> dictalineRecentSpeechContext{};
    std::optional<DictalineReplaySnapshot> dictalineReplaySnapshot{};
    std::optional<DictalineContextEnvelope> dictalineContextEnvelope{};
    SharedOptional<QuickAnswerContextEnvelope> quickAnswerContextEnvelope{};
    std::optional<QuickAnswerHistoryStatus> quickAnswerStatus{};
    SharedOptional<QuickAnswerFailureRecord> quickAnswerFailure{};
    SharedOptional<QuickAnswerDeliveryRecord> quickAnswerDelivery{};
    std::optional<QList<QuickAnswerDeliveryAttempt>> quickAnswerDeliveryAttempts{};
    std::optional<TranscriptHistoryStatus> transcriptStatus{};
    SharedOptional<TranscriptFailureRecord> transcriptFailure{};
    std::optional<TranscriptImageSettlement> transcriptImageSettlement{};
    QJsonObject
        storedFields{}; // of the object it was read from: its stored timestamp and the keys this build does not know

    // A new item with a fresh random id.
    static HistoryItem make(ItemType type, QString text, QDateTime timestamp);

    // Throws DecodingError with the path of the first bad value.
    static HistoryItem fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    static HistoryItem fromRaw(const RawHistoryItem& raw) { return fromJson(raw.json); }
    // An unchanged timestamp keeps its full stored precision. Throws EncodingError for a number
    // that is not finite.
    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // The stored number while it still stands for `timestamp`, so ordering loses no precision.
    double timestampSeconds() const;

    // ---- derived values (no state, no files unless stated) ----
    // A Quick Answer without status whose answer starts with one of the old error texts.
    bool hasLegacyFailedAnswerText() const;
    bool isFailedQuickAnswer() const;
    QString displayQuestion(const Loc& loc) const;
    QString displayQuestion() const;
    QString questionSearchText() const;
    bool hasDictationMaterials() const;
    bool canRetryTranscript() const;
    // "2 images, 1 text" (fixed English); absent without materials.
    std::optional<QString> materialsSummary() const;
    // Reads and decodes the screenshots (from the item's folder of `store`, skipped without one)
    // and the attached image files; unreadable files and non-images are left out.
    QList<TranscriptImageAttachment> transcriptImageAttachments(const HistoryStore* store) const;
    // The same from the item's folder given as a path (none: no screenshots); needs no store, so
    // it can run on a worker thread.
    QList<TranscriptImageAttachment> transcriptImageAttachments(const std::optional<QString>& itemFolder) const;
    QList<QImage> transcriptImages(const HistoryStore* store) const;
    // "just now", "5m ago", "3h ago", "Yesterday", "4 days ago", else "Mar 5" / "Mar 5, 2025".
    QString relativeDateLabel(const QDateTime& now, const Calendar& calendar) const;

    // The key of the Quick Answer conversation the item belongs to; never empty.
    QString quickAnswerConversationKey() const;
    // Where the question was asked: url, window title, or the first evidence source.
    std::optional<QString> quickAnswerContextIdentity() const;
    // The stored Quick Answer envelope, else one rebuilt from the delivery record (its
    // conversation and turn, the item's id as the turn without one, the item's text as the
    // question); none without either.
    std::optional<QuickAnswerContextEnvelope> quickAnswerEnvelope() const;
    // The delivery record's turn, else the envelope's, else the item id.
    QString quickAnswerTurnID() const;
    // The delivery record's provider, else the provider of the envelope's answer model.
    std::optional<QuickAnswerProviderID> quickAnswerProviderID() const;
    // Quick Answer items only: the record's stage, else the stored status, else judged from the
    // answer (failed, completed, or interrupted without one).
    std::optional<QuickAnswerHistoryStatus> quickAnswerDeliveryStatus() const;
    // "qa.delivery.<stage>" of the record (none once completed), else the key of the status.
    std::optional<QString> quickAnswerDeliveryStatusKey() const;

    // No operator==: comparing whole histories on every change of the published list would cost
    // more than announcing the change.
};

constexpr auto enumText(HistoryItem::ItemType) {
    using enum HistoryItem::ItemType;
    return std::to_array<EnumCase<HistoryItem::ItemType>>({{transcript, "transcript"}, {qa, "qa"}, {prompt, "prompt"}});
}
constexpr auto enumText(TranscriptHistoryStatus) {
    using enum TranscriptHistoryStatus;
    return std::to_array<EnumCase<TranscriptHistoryStatus>>({{completed, "completed"}, {failed, "failed"}});
}
constexpr auto enumText(QuickAnswerHistoryStatus) {
    using enum QuickAnswerHistoryStatus;
    return std::to_array<EnumCase<QuickAnswerHistoryStatus>>({
        {inProgress, "inProgress"},
        {completed, "completed"},
        {failed, "failed"},
        {cancelled, "cancelled"},
        {unconfirmed, "unconfirmed"},
        {interrupted, "interrupted"},
    });
}

// The Quick Answer status that follows a delivery record's stage.
QuickAnswerHistoryStatus quickAnswerStatus(QuickAnswerDeliveryRecord::Stage stage);

} // namespace ostrel
