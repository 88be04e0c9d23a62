#pragma once
// The delivery record of one Quick Answer delivery attempt, as far as the history store reads it:
// its attempt, owner, stage, times, destination and failure. The Quick Answer code owns the
// record; here it travels inside history items, so every stored key survives a load and a save
// (`stored`), including those this record does not read.
//
// Keys are the field names; dates are seconds since 2001-01-01.

#include "history/TurnFailureRecords.h"
#include "runtime/json/RecordCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace ostrel {

struct QuickAnswerDeliveryRecord {
    enum class Stage {
        transcribing,
        preparing,
        connecting,
        submitting,
        accepted,
        answering,
        waitingForApproval,
        completed,
        failed,
        cancelled,
        unconfirmed,
        interrupted,
    };
    enum class Event {
        prepared,
        sessionReady,
        accepted,
        connecting,
        submissionStarted,
        answering,
        waitingForApproval,
        completed,
        cancelled,
        interrupted,
    };

    // Where the question was sent.
    struct Destination {
        QString conversationID{}; // may be blank
        std::optional<QString> conversationGroupID{};
        QJsonObject stored{};

        QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
        static Destination fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
        // Equal when they encode alike, whatever stored keys produced them.
        friend bool operator==(const Destination& a, const Destination& b) { return a.toJson() == b.toJson(); }
    };

    QUuid attemptID{};
    std::optional<QUuid> ownerRuntimeID{};
    Stage stage = Stage::transcribing;
    std::optional<QDateTime> updatedAt{};
    std::optional<QDateTime> submittedAt{};
    std::optional<QDateTime> acceptedAt{};
    std::optional<QDateTime> finishedAt{};
    std::optional<Destination> destination{};
    std::optional<QuickAnswerFailureRecord> failure{};
    QJsonObject stored{}; // the whole stored object

    static bool isFinal(Stage stage);

    // `interrupted` on a record that has not ended: unconfirmed when it was submitted but never
    // accepted, interrupted otherwise; the update and finish times become `at`.
    // The other events move the stage they name (a submission also stamps `submittedAt`, an
    // acceptance `acceptedAt`, the ends `finishedAt`). An ended record never moves again.
    void apply(Event event, const QDateTime& at);
    // A failure: unconfirmed when it may have reached its destination (`mayHaveReached`) after a
    // submission that was never accepted, failed otherwise; the failure is kept.
    void applyFailure(const QuickAnswerFailureRecord& failure, bool mayHaveReached, const QDateTime& at);

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Requires "attemptID" and "stage".
    static QuickAnswerDeliveryRecord fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    // Equal when they encode alike, whatever stored keys produced them.
    friend bool operator==(const QuickAnswerDeliveryRecord& a, const QuickAnswerDeliveryRecord& b) {
        return a.toJson() == b.toJson();
    }
};

constexpr auto enumText(QuickAnswerDeliveryRecord::Stage) {
    using enum QuickAnswerDeliveryRecord::Stage;
    return std::to_array<EnumCase<QuickAnswerDeliveryRecord::Stage>>({
        {transcribing, "transcribing"},
        {preparing, "preparing"},
        {connecting, "connecting"},
        {submitting, "submitting"},
        {accepted, "accepted"},
        {answering, "answering"},
        {waitingForApproval, "waitingForApproval"},
        {completed, "completed"},
        {failed, "failed"},
        {cancelled, "cancelled"},
        {unconfirmed, "unconfirmed"},
        {interrupted, "interrupted"},
    });
}

// One earlier delivery attempt of a question.
struct QuickAnswerDeliveryAttempt {
    QuickAnswerDeliveryRecord delivery{};
    std::optional<QString> partialAnswer{};
    QString question{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static QuickAnswerDeliveryAttempt fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const QuickAnswerDeliveryAttempt&, const QuickAnswerDeliveryAttempt&) = default;
};

// Made once per process run; every delivery record of this run carries it as its owner.
const QUuid& deliveryRuntimeID();

} // namespace ostrel
