#pragma once
// What is known of a failed backend reply. Made by BackendErrorParsing, carried inside the
// server case of the backend clients' errors and mapped to what the user is told.

#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace ostrel {

// The usage-quota detail in the "data" object of a quota refusal; keys exactly as on the wire.
struct QuotaExceededDetail {
    std::optional<QString> errorCode;     // "error"
    std::optional<QString> status;        // "status"
    std::optional<qint64> remaining;      // "remaining"
    std::optional<QString> weeklyResetAt; // "weekly_reset_at", an ISO 8601 date-time as sent

    bool operator==(const QuotaExceededDetail&) const = default;

    // Each field may be absent or null; one of another JSON type throws DecodingError.
    static QuotaExceededDetail fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
};

struct BackendFailureContext {
    QString endpoint; // the API path as the caller names it, e.g. "/api/transcribe"
    qint64 httpStatus = 0;
    std::optional<qint64> responseCode;     // the error envelope's "code"
    std::optional<QString> responseMessage; // the envelope's message, else the body text
    std::optional<QString> requestID;       // "X-Request-ID", else a "(ref: …)" in the message
    std::optional<double> retryAfter;       // seconds from "Retry-After"
    std::optional<QuotaExceededDetail> quotaDetail;

    bool operator==(const BackendFailureContext&) const = default;
};

} // namespace ostrel
