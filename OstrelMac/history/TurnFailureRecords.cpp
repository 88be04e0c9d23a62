#include "history/TurnFailureRecords.h"

#include "foundation/Loc.h"
#include "foundation/UserFacingError.h"
#include "history/HistoryCoding.h"
#include "runtime/json/Json.h"

namespace ostrel {

using namespace historycoding;

TranscriptFailureRecord TranscriptFailureRecord::make(const MappedUserFacingError& mapped, const QDateTime& now,
                                                      const Loc& loc) {
    TranscriptFailureRecord record;
    record.reason = mapped.error.code();
    record.title = loc.t(mapped.error.titleKey());
    record.message = mapped.error.messageText(mapped.supportID, loc);
    record.endpoint = mapped.endpoint;
    record.httpStatus = mapped.httpStatus;
    record.supportID = mapped.supportID;
    record.occurredAt = now;
    return record;
}

QJsonObject TranscriptFailureRecord::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("reason"), reason);
    json::putOptional(o, QStringLiteral("title"), title);
    json::putOptional(o, QStringLiteral("message"), message);
    json::putOptional(o, QStringLiteral("endpoint"), endpoint);
    json::putOptional(o, QStringLiteral("httpStatus"), httpStatus);
    json::putOptional(o, QStringLiteral("supportID"), supportID);
    o.insert(QStringLiteral("occurredAt"), dateValue(occurredAt, QStringLiteral("occurredAt")));
    return o;
}

TranscriptFailureRecord TranscriptFailureRecord::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    TranscriptFailureRecord record;
    record.reason = r.string(u"reason");
    record.title = r.optString(u"title");
    record.message = r.optString(u"message");
    record.endpoint = r.optString(u"endpoint");
    record.httpStatus = r.optInt64(u"httpStatus");
    record.supportID = r.optString(u"supportID");
    record.occurredAt = readDate(r, u"occurredAt");
    return record;
}

QuickAnswerFailureRecord QuickAnswerFailureRecord::make(const std::exception_ptr& error,
                                                        const std::optional<QString>& displayText,
                                                        const QDateTime& now) {
    QuickAnswerFailureRecord record;
    const QString description = describe(error);
    record.message = displayText ? *displayText : description;
    record.technicalMessage = description;
    if (const auto mapped = MappedUserFacingError::fromError(error)) {
        record.endpoint = mapped->endpoint;
        record.httpStatus = mapped->httpStatus;
        record.supportID = mapped->supportID;
    }
    record.occurredAt = now;
    return record;
}

QJsonObject QuickAnswerFailureRecord::toJson() const {
    QJsonObject o;
    json::putOptional(o, QStringLiteral("message"), message);
    json::putOptional(o, QStringLiteral("technicalMessage"), technicalMessage);
    json::putOptional(o, QStringLiteral("endpoint"), endpoint);
    json::putOptional(o, QStringLiteral("httpStatus"), httpStatus);
    json::putOptional(o, QStringLiteral("supportID"), supportID);
    putDate(o, QStringLiteral("occurredAt"), occurredAt);
    json::putOptional(o, QStringLiteral("operation"), operation);
    return o;
}

QuickAnswerFailureRecord QuickAnswerFailureRecord::fromJson(const QJsonObject& object) {
    const json::ObjectReader r(object);
    QuickAnswerFailureRecord record;
    record.message = r.optString(u"message");
    record.technicalMessage = r.optString(u"technicalMessage");
    record.endpoint = r.optString(u"endpoint");
    record.httpStatus = r.optInt64(u"httpStatus");
    record.supportID = r.optString(u"supportID");
    record.occurredAt = optDate(r, u"occurredAt");
    record.operation = r.optString(u"operation");
    return record;
}

} // namespace ostrel
