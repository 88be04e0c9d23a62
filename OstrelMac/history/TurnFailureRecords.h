#pragma once
// Why a dictation or a Quick Answer turn failed, kept on its history item (and, for Quick Answer,
// inside the delivery record) so the history page can show the cause, the endpoint, the HTTP
// status and the support ID.
//
//   {"reason": "no_speech", "title": "...", "httpStatus": 422, "occurredAt": 788918400.5}
//
// Keys are the field names; dates are seconds since 2001-01-01; absent fields are left out and a
// null reads as absent; unknown keys are ignored.

#include "runtime/json/RecordCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <exception>
#include <optional>

namespace ostrel {

class Loc;
struct MappedUserFacingError;

struct TranscriptFailureRecord {
    QString reason{}; // the user-facing error's snake_case code
    std::optional<QString> title{};
    std::optional<QString> message{};
    std::optional<QString> endpoint{};
    std::optional<qint64> httpStatus{};
    std::optional<QString> supportID{};
    QDateTime occurredAt{};

    // The record of a dictation that gave up with `mapped`, in the interface language of `loc`.
    static TranscriptFailureRecord make(const MappedUserFacingError& mapped, const QDateTime& now, const Loc& loc);

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Requires "reason" and "occurredAt"; throws DecodingError.
    static TranscriptFailureRecord fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const TranscriptFailureRecord&, const TranscriptFailureRecord&) = default;
};

struct QuickAnswerFailureRecord {
    std::optional<QString> message{};
    std::optional<QString> technicalMessage{};
    std::optional<QString> endpoint{};
    std::optional<qint64> httpStatus{};
    std::optional<QString> supportID{};
    std::optional<QDateTime> occurredAt{};
    std::optional<QString> operation{}; // the local-agent request that got no answer

    // The record of a failed turn: the display text (else the error's description) as message,
    // the description as technical message, and endpoint, status and support ID of the mapped
    // error (absent for a cancellation). `operation` is for the agent bridges to fill.
    static QuickAnswerFailureRecord make(const std::exception_ptr& error, const std::optional<QString>& displayText,
                                         const QDateTime& now);

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Fails only on a value of the wrong type.
    static QuickAnswerFailureRecord fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const QuickAnswerFailureRecord&, const QuickAnswerFailureRecord&) = default;
};

} // namespace ostrel
