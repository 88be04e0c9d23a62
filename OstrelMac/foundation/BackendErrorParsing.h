#pragma once
// Turns a failed backend reply (status, headers, body) into a BackendFailureContext. Parsing
// never fails: whatever cannot be read is simply absent from the context.

#include "foundation/BackendFailureContext.h"
#include "foundation/HTTPResponse.h"
#include "runtime/json/RecordCoding.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace ostrel {

// The backend's error envelope: both keys required, "code" a whole number, "message" a string.
struct BackendErrorEnvelope {
    qint64 code = 0;
    QString message;

    // Throws DecodingError.
    static BackendErrorEnvelope fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
};

class BackendErrorParsing {
public:
    // Only decoded to reach the quota detail; a missing or null "data" gives none.
    struct Envelope {
        std::optional<QuotaExceededDetail> data;
        // Throws DecodingError.
        static Envelope fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    };

    static BackendFailureContext failureContext(const QString& endpoint, const HTTPResponse& response,
                                                const std::optional<QByteArray>& data);

    // The first header field named `name` in any letter case whose trimmed value is not empty;
    // of a field Qt joined from repeats ("a, b"), the first value.
    static std::optional<QString> headerValue(const QString& name, const HTTPResponse& response);

    // The reference in a "(ref: …)" of the message, in any letter case.
    static std::optional<QString> supportID(const std::optional<QString>& message);

    // The envelope's non-empty message as sent, else the whole body as trimmed UTF-8 text.
    static std::optional<QString> responseMessage(const QByteArray& data);

    static std::optional<QuotaExceededDetail> quotaDetail(const QByteArray& data);

    // The "Retry-After" delay: a finite, non-negative number of seconds. HTTP dates, units,
    // negative, infinite and not-a-number values give nothing.
    static std::optional<double> retryAfter(const HTTPResponse& response);
    static std::optional<double> parseRetryAfter(const QString& value);

    static std::optional<BackendErrorEnvelope> decodeEnvelope(const QByteArray& data);
};

} // namespace ostrel
