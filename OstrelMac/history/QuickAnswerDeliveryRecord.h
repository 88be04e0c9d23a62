#pragma once
// The delivery record of one Quick Answer question: where it was routed, how far its delivery
// got, when each milestone happened, which provider session and turn took it, which model really
// answered and why it failed. A plain value stored inside the question's history item; it changes
// only through `apply`, and once it reaches a terminal stage it never changes again.
//
//   {"attemptID": "5B0E...", "ownerRuntimeID": "9C3A...", "turnID": "t1", "startedAt": 724512345.5,
//    "destination": {"providerID": "codex", "conversationID": "c1", ...}, "stage": "answering",
//    "lastActiveStage": "answering", "updatedAt": 724512347.25, "submittedAt": 724512346.0, ...}
//
// Keys are the field names; dates are seconds since 2001-01-01; absent optionals are left out and
// a null reads as absent; unknown keys are ignored. A stage word this build does not know reads
// as `interrupted`.

#include "history/QuickAnswerModelSelection.h"
#include "history/QuickAnswerProviderID.h"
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
    static bool isTerminal(Stage stage);

    // Where the question goes.
    struct Destination {
        QuickAnswerProviderID providerID = QuickAnswerProviderID::ostrelBackend;
        std::optional<QuickAnswerModelSelection> selection{};
        QString conversationID{};
        std::optional<QString> conversationGroupID{};
        std::optional<QString> title{};
        std::optional<QString> workspacePath{};
        std::optional<QString> existingSessionID{};

        QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
        // Requires "providerID" (a known provider) and "conversationID".
        static Destination fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
        friend bool operator==(const Destination&, const Destination&) = default;
    };

    // The inputs of the reducer.
    struct Event {
        enum class Kind {
            prepared,
            connecting,
            sessionReady,
            submissionStarted,
            accepted,
            modelResolved,
            answering,
            waitingForApproval,
            completed,
            failed,
            cancelled,
            interrupted,
        };
        Kind kind = Kind::interrupted;
        std::optional<Destination> destination{};         // prepared
        std::optional<QString> sessionID{};               // sessionReady (always set), accepted
        std::optional<QString> turnID{};                  // accepted
        std::optional<QuickAnswerModelSelection> model{}; // modelResolved
        std::optional<QuickAnswerFailureRecord> failure{};
        bool deliveryUncertain = false; // failed: whether the question may have reached the answerer

        static Event prepared(Destination destination);
        static Event connecting() { return {Kind::connecting}; }
        static Event sessionReady(QString sessionID);
        static Event submissionStarted() { return {Kind::submissionStarted}; }
        static Event accepted(std::optional<QString> sessionID = std::nullopt,
                              std::optional<QString> turnID = std::nullopt);
        static Event modelResolved(QuickAnswerModelSelection selection);
        static Event answering() { return {Kind::answering}; }
        static Event waitingForApproval() { return {Kind::waitingForApproval}; }
        static Event completed() { return {Kind::completed}; }
        static Event failed(QuickAnswerFailureRecord failure, bool deliveryUncertain);
        static Event cancelled() { return {Kind::cancelled}; }
        static Event interrupted() { return {Kind::interrupted}; }
    };

    QUuid attemptID{};
    std::optional<QUuid> ownerRuntimeID{};
    QString turnID{};
    QDateTime startedAt{};
    Destination destination{};
    Stage stage = Stage::transcribing;
    // The stage after the last event that left the record active: how far a finished delivery got.
    Stage lastActiveStage = Stage::transcribing;
    QDateTime updatedAt{};
    std::optional<QDateTime> submittedAt{};
    std::optional<QDateTime> acceptedAt{};
    std::optional<QDateTime> finishedAt{};
    std::optional<QString> providerSessionID{};
    std::optional<QString> providerTurnID{};
    std::optional<QuickAnswerModelSelection> actualSelection{};
    std::optional<QuickAnswerFailureRecord> failure{};

    // A new record of this process run, in `transcribing`, started and updated `now`.
    static QuickAnswerDeliveryRecord make(QString turnID, Destination destination, const QDateTime& now);

    // Made once per process run, on first use (thread-safe); new records carry it as their owner.
    static const QUuid& currentRuntimeID();

    // The reducer. An event it ignores leaves the record exactly as it was, `updatedAt` included.
    void apply(const Event& event, const QDateTime& at);

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Throws DecodingError for a missing required key, a value of the wrong type, a malformed
    // UUID, an unknown provider or an unreadable selection or failure.
    static QuickAnswerDeliveryRecord fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const QuickAnswerDeliveryRecord&, const QuickAnswerDeliveryRecord&) = default;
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

// One earlier delivery attempt of a question, archived when the question was asked again.
struct QuickAnswerDeliveryAttempt {
    QuickAnswerDeliveryRecord delivery{};
    std::optional<QString> partialAnswer{};
    std::optional<QString> question{};

    // Requires "delivery".
    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static QuickAnswerDeliveryAttempt fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const QuickAnswerDeliveryAttempt&, const QuickAnswerDeliveryAttempt&) = default;
};

} // namespace ostrel
