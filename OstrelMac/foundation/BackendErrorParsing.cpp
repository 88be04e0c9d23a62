#include "foundation/BackendErrorParsing.h"

#include "runtime/Text.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>
#include <charconv>
#include <cmath>

namespace ostrel {

namespace {

std::optional<QJsonObject> parseObject(const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

std::optional<QString> decodeUtf8Strict(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

const QRegularExpression& supportIDRegex() {
    // Thread-safe one-time initialisation; only read afterwards.
    static const QRegularExpression regex(QStringLiteral(R"(\(ref:\s*([A-Za-z0-9\-]+)\))"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::UseUnicodePropertiesOption);
    return regex;
}

} // namespace

QuotaExceededDetail QuotaExceededDetail::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    QuotaExceededDetail detail;
    detail.errorCode = r.optional<QString>(u"error");
    detail.status = r.optional<QString>(u"status");
    detail.remaining = r.optional<qint64>(u"remaining");
    detail.weeklyResetAt = r.optional<QString>(u"weekly_reset_at");
    return detail;
}

BackendErrorEnvelope BackendErrorEnvelope::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return BackendErrorEnvelope{r.required<qint64>(u"code"), r.required<QString>(u"message")};
}

BackendErrorParsing::Envelope BackendErrorParsing::Envelope::fromJson(const QJsonObject& object, KeyCoding coding) {
    const RecordReader r(object, coding);
    return Envelope{r.optional<QuotaExceededDetail>(u"data")};
}

std::optional<BackendErrorEnvelope> BackendErrorParsing::decodeEnvelope(const QByteArray& data) {
    const auto object = parseObject(data);
    if (!object) return std::nullopt;
    try {
        return BackendErrorEnvelope::fromJson(*object);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

BackendFailureContext BackendErrorParsing::failureContext(const QString& endpoint, const HTTPResponse& response,
                                                          const std::optional<QByteArray>& data) {
    const std::optional<BackendErrorEnvelope> envelope = data ? decodeEnvelope(*data) : std::nullopt;

    BackendFailureContext context;
    context.endpoint = endpoint;
    context.httpStatus = response.statusCode;
    if (envelope) context.responseCode = envelope->code;
    if (data) context.responseMessage = responseMessage(*data);
    context.requestID = headerValue(QStringLiteral("X-Request-ID"), response);
    // Only the envelope's message is searched; a plain body used as the message is not.
    if (!context.requestID && envelope) context.requestID = supportID(envelope->message);
    context.retryAfter = retryAfter(response);
    if (data) context.quotaDetail = quotaDetail(*data);
    return context;
}

std::optional<QString> BackendErrorParsing::headerValue(const QString& name, const HTTPResponse& response) {
    const QByteArray wanted = name.toUtf8();
    for (const auto& [fieldName, fieldValue] : response.headers) {
        if (fieldName.compare(wanted, Qt::CaseInsensitive) != 0) continue;
        // Header bytes are UTF-8 in practice; anything else is read as Latin-1 rather than lost.
        const QString text = decodeUtf8Strict(fieldValue).value_or(QString::fromLatin1(fieldValue));
        // Qt joins a field that came more than once as "a, b"; the fields read here hold one
        // value each, so the first one sent is the piece before the first ", ". A bare comma
        // ("3,5") is part of a value, not a join.
        for (const QString& piece : text.split(QStringLiteral(", "))) {
            QString trimmed = trimmedWhitespaceAndNewlines(piece);
            if (!trimmed.isEmpty()) return trimmed;
        }
    }
    return std::nullopt;
}

std::optional<QString> BackendErrorParsing::supportID(const std::optional<QString>& message) {
    if (!message || message->isEmpty()) return std::nullopt;
    const QRegularExpressionMatch match = supportIDRegex().match(*message);
    if (!match.hasMatch()) return std::nullopt;
    QString id = trimmedWhitespaceAndNewlines(match.capturedView(1));
    if (id.isEmpty()) return std::nullopt;
    return id;
}

std::optional<QString> BackendErrorParsing::responseMessage(const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;
    if (auto envelope = decodeEnvelope(data); envelope && !envelope->message.isEmpty()) return envelope->message;
    const auto text = decodeUtf8Strict(data);
    if (!text) return std::nullopt;
    QString trimmed = trimmedWhitespaceAndNewlines(*text);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

std::optional<QuotaExceededDetail> BackendErrorParsing::quotaDetail(const QByteArray& data) {
    const auto object = parseObject(data);
    if (!object) return std::nullopt;
    try {
        return Envelope::fromJson(*object).data;
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<double> BackendErrorParsing::retryAfter(const HTTPResponse& response) {
    const auto value = headerValue(QStringLiteral("Retry-After"), response);
    if (!value) return std::nullopt;
    return parseRetryAfter(*value);
}

std::optional<double> BackendErrorParsing::parseRetryAfter(const QString& value) {
    const QString trimmed = trimmedWhitespaceAndNewlines(value);
    for (QChar c : trimmed)
        if (c.unicode() > 0x7F) return std::nullopt;
    QByteArray text = trimmed.toLatin1();
    if (text.startsWith('+')) text.remove(0, 1);
    if (text.isEmpty()) return std::nullopt;
    double seconds = 0;
    const char* end = text.constData() + text.size();
    const auto [ptr, ec] = std::from_chars(text.constData(), end, seconds, std::chars_format::general);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    // A delay is a finite number of seconds from now: "inf", "nan" and negatives are not.
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    return seconds + 0.0; // -0 becomes 0
}

} // namespace ostrel
